// Exit statuses of tv-replay. When several apply, the most severe wins, and the most severe is the
// largest number: an I/O or library error outranks a load failure, which outranks a missed
// expectation. Usage and input errors stop the tool before anything is replayed.
#pragma once

namespace tv::cli {

constexpr int kExitOk = 0;
constexpr int kExitExpectationMissed = 1;  // a file's trigger count missed its expectation
constexpr int kExitLoadFailed = 2;         // a file failed to load
constexpr int kExitUsage = 64;             // bad command line
constexpr int kExitBadInput = 66;          // a path or the manifest cannot be found, read or parsed
// An output (report, JUnit file, demo corpus) cannot be written, or the library raised an
// exception (a path a report cannot hold).
constexpr int kExitIoOrLibraryError = 74;

}  // namespace tv::cli
