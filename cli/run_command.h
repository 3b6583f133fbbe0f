// `tv-replay run`: detection replay of a corpus directory, or of one file, through the reference
// detector and trigger state machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/corpus_walk.h"
#include "cli/file_run.h"
#include "cli/options.h"
#include "replay/corpus.h"

namespace tv::cli {

// Replays `options.path` (a corpus directory against its manifest, or one file against --expect),
// prints a line per file and a summary, warns about manifest entries that match no file, and
// writes the JSON report and the JUnit XML when asked. Returns the exit status.
int runReplayCommand(const RunOptions& options);

// A corpus run laid out before anything is replayed.
struct CorpusPlan {
  std::vector<PlannedFile> files;           // path order, with the entries the walk could not take
  std::vector<std::string> unmatched_keys;  // keys of the manifest no file matched, in its order
};

// Walks `corpus_dir` once (walkCorpus, the files with one of `extensions`) and looks each file up
// once (findExpectation); an empty manifest needs no lookup, and an entry the walk could not take
// none either. Throws std::filesystem::filesystem_error as findExpectation does.
CorpusPlan planCorpus(const Manifest& manifest, const std::filesystem::path& corpus_dir,
                      const std::vector<std::string>& extensions = kDefaultExtensions);

}  // namespace tv::cli
