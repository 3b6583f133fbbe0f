// What `--segment-check` prints about the seams of files replayed as segments.
#pragma once

#include <string>
#include <vector>

#include "run/run.h"

namespace tv::cli {

// For a file replayed as segments: "SEAM  <path>  t=<t>s  differs: ending <state>, starting
// <state>" for each seam whose states differ, then, unless `quiet`, "SEAMS  <path>  checked=N
// differing=M". Nothing for a file replayed whole or one that failed.
std::string seamLines(const FileRecord& record, bool quiet);

// 1 (an expectation missed) when a seam of any file differs, else 0.
int seamStatus(const std::vector<FileRecord>& records);

}  // namespace tv::cli
