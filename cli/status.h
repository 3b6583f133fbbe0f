// Exit statuses of tv-replay. When several apply, the most severe wins, and the most severe is the
// largest number: a report that cannot be written outranks a load failure, which outranks a missed
// expectation. Usage and missing-input errors stop the tool before anything is replayed.
#pragma once

namespace tv::cli {

constexpr int kExitOk = 0;
constexpr int kExitMissed = 1;        // an expectation was missed
constexpr int kExitLoadFailed = 2;    // a file failed to load
constexpr int kExitUsage = 64;        // bad command line
constexpr int kExitNoInput = 66;      // a path or the manifest cannot be found, read or parsed
constexpr int kExitCannotWrite = 74;  // an output cannot be written, or the library threw

}  // namespace tv::cli
