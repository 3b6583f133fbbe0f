// `tv-replay run`: detection replay of a corpus directory, or of one file, through the detector the
// options name.
#pragma once

#include "cli/options.h"

namespace tv::cli {

// Replays `options.path` (a corpus directory against its manifest, or one file against --expect),
// prints a line per file and a summary, warns about manifest entries that match no file, and
// writes the JSON report and the JUnit XML when asked. Returns the exit status.
int runReplayCommand(const RunOptions& options);

}  // namespace tv::cli
