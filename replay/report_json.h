// JSON building blocks of the report: one result as a JSON object, a document written to a file.
#pragma once

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "replay/records.h"

namespace tv {

// The file object of `result`: every field except `exit_code` and `trigger_output`. Unsigned fields
// keep the unsigned integer kind, the confidences are widened to double, "expected_triggers" is
// null when no count is expected, and "error" is present only when the result holds a message.
nlohmann::json resultToJson(const ReplayResult& result);

// The documents writeJsonOutput writes (report.h), for callers that add to them before writing.
nlohmann::json listReportJson(const std::vector<ReplayResult>& results);
nlohmann::json corpusReportJson(const ReplayConfig& cfg, const ReplaySummary& summary);

// Serialises `doc` (indent 2, non-ASCII characters unescaped, no final newline) and writes it to
// `path`, creating or truncating the file. Returns true when the file was opened, written and
// closed without error (a full disk fails it, also when only the final flush fails). The text is
// made before the file is opened, so when serialising throws nlohmann::json::type_error (a string
// that is not valid UTF-8) an existing file is left untouched.
bool writeJsonFile(const std::filesystem::path& path, const nlohmann::json& doc);

}  // namespace tv
