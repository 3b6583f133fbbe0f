// `tv-replay run`: detection replay of a corpus directory, or of one file, through the reference
// detector and trigger state machine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/options.h"
#include "replay/corpus.h"

namespace tv::cli {

// Replays `options.path` (a corpus directory against its manifest, or one file against --expect),
// prints the library's lines and a summary, warns about manifest entries that match no file, and
// writes the JSON report and the JUnit XML when asked. Returns the exit status.
int runReplayCommand(const RunOptions& options);

// The keys of `manifest`, in manifest order, under which no file of `wavs` (files of `corpus_dir`)
// finds its expectation. Throws std::filesystem::filesystem_error as findExpectation does.
std::vector<std::string> unmatchedKeys(const Manifest& manifest,
                                       const std::filesystem::path& corpus_dir,
                                       const std::vector<std::filesystem::path>& wavs);

}  // namespace tv::cli
