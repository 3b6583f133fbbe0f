// How the tool judges one file's result: whether it failed to load, the exit status it calls for,
// and the exit status of a run.
#pragma once

#include <string>
#include <vector>

#include "replay/detection.h"
#include "replay/records.h"

namespace tv::cli {

// True when `r` is a file that could not be loaded: it was never replayed and has no verdict.
bool failedToLoad(const ReplayResult& r);

// kExitLoadFailed for a file that failed to load, kExitExpectationMissed for one that loaded but
// did not pass, else kExitOk.
int fileStatus(const ReplayResult& r);

// The most severe fileStatus of `results`; kExitOk for none.
int worstStatus(const std::vector<ReplayResult>& results);

// The verdict text and line are the library's (tv::verdictText, tv::verdictLine): the console and
// JUnit show the same words as the library's own replay.
using tv::verdictLine;
using tv::verdictText;

}  // namespace tv::cli
