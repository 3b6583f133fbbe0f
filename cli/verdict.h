// How the tool judges one file's result: whether it failed to load, the exit status it calls for,
// and the verdict text that the console lines and the JUnit file share.
#pragma once

#include <string>
#include <vector>

#include "replay/records.h"

namespace tv::cli {

// True when `r` is a file that could not be loaded: it was never replayed and has no verdict.
bool failedToLoad(const ReplayResult& r);

// kExitLoadFailed for a file that failed to load, kExitExpectationMissed for one that loaded but
// did not pass, else kExitOk.
int fileStatus(const ReplayResult& r);

// The most severe fileStatus of `results`; kExitOk for none.
int worstStatus(const std::vector<ReplayResult>& results);

// "observed=N expected=M (tolerance +/-T)", with "n/a" for a missing M.
std::string verdictText(const ReplayResult& r);

// The console line of a replayed file: "PASS  <path>  <verdictText>\n", FAIL when it did not pass.
// The same line as the library's own replay prints, kept byte-stable: scripts and CI jobs parse it.
std::string verdictLine(const ReplayResult& r);

}  // namespace tv::cli
