// The JSON reports of tv-replay: the library's documents (replay/report_json.h) as they are, with
// two additions. A file whose name is not UTF-8 shows the name as outputName gives it, with its
// exact bytes in "wav_bytes" (cli/names.h), so the report can always be written. A run stopped by
// a signal gets the top-level members "incomplete": true and "interrupted_by": "SIGINT" or
// "SIGTERM", and holds the files done; neither member appears otherwise. A run that stopped early
// for another reason gets "incomplete": true and "stopped_by" with the reason.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "replay/records.h"

namespace tv::cli {

// The corpus form of `run` (writeJsonOutput's corpus form plus the additions); `interrupted_by` is
// the signal that stopped the run, 0 when it ran to its end. True when the file was written.
// `shard`, when not null, is added as the member "shard": which part of a sharded run the report
// holds and what identifies that run, for merge. `stopped_by`: why the run stopped early otherwise
// (kStoppedByDetectorFaults), if it did.
bool writeRunReport(const std::filesystem::path& path, const ReplayConfig& cfg,
                    const ReplaySummary& summary, int interrupted_by,
                    const nlohmann::json& shard = nullptr,
                    const std::optional<std::string>& stopped_by = std::nullopt);

// The list form of `check`, likewise.
bool writeCheckReport(const std::filesystem::path& path, const std::vector<ReplayResult>& results,
                      int interrupted_by);

}  // namespace tv::cli
