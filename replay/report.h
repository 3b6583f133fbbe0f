// JSON report of replay outcomes: a list of results, a corpus, or one result, written to a file.
#pragma once

#include <filesystem>
#include <vector>

#include "replay/records.h"

namespace tv {

// Each form writes one report document to `out_path`, creating or replacing the file; the
// directory must already exist. The document holds "config_path", "files" (one object per result),
// "profile_path" and "summary" ("failed", "passed", "total"). Returns true when the file was
// written and the stream was still good after the write; false when it could not be opened or the
// write failed, and then nothing is printed. Throws nlohmann::json::type_error when a path or an
// error message is not valid UTF-8; an existing file at `out_path` is then left as it was.

// List form: both paths empty; the counts follow from each result's `pass`.
bool writeJsonOutput(const std::filesystem::path& out_path,
                     const std::vector<ReplayResult>& results);

// Corpus form: the paths of `cfg`; the counts exactly as `summary` holds them, not recomputed.
bool writeJsonOutput(const std::filesystem::path& out_path, const ReplayConfig& cfg,
                     const ReplaySummary& summary);

// Single form: the corpus form for a summary of this one result, counted by its `pass`.
bool writeJsonOutput(const std::filesystem::path& out_path, const ReplayConfig& cfg,
                     const ReplayResult& result);

}  // namespace tv
