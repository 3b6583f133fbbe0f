// `tv-replay run`: detection replay of a corpus directory, or of one file, through the reference
// detector and trigger state machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
  std::vector<PlannedFile> files;           // collectWavFiles order
  std::vector<std::string> unmatched_keys;  // keys of the manifest no file matched, in its order
};

// Walks `corpus_dir` once (collectWavFiles) and looks each file up once, with findExpectation's
// answer (links alone are resolved for it); an empty manifest needs no lookup. The unmatched keys
// come from the keys alone, in O(entries + files). Throws std::filesystem::filesystem_error as
// collectWavFiles and findExpectation do.
CorpusPlan planCorpus(const Manifest& manifest, const std::filesystem::path& corpus_dir);

}  // namespace tv::cli
