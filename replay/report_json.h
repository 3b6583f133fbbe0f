// JSON building blocks of the report: one result as a JSON object, a document written to a file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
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

// Writes `doc` to `out` exactly as doc.dump(2, ' ', false, handler) would once its top-level
// member `member`, an empty array in `doc`, held `count` items, item(i) giving the i-th: each
// item's tree is made, written and dropped in turn, where a whole document's tree costs several
// hundred bytes per trigger. Throws std::invalid_argument when `doc` has no such member;
// exceptions from `item` and from serialising pass to the caller.
void writeJsonWithItems(std::ostream& out, const nlohmann::json& doc, const std::string& member,
                        std::size_t count, const std::function<nlohmann::json(std::size_t)>& item,
                        nlohmann::json::error_handler_t handler);

}  // namespace tv
