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

// resultToJson(result) with an empty "triggers" array, for a writer that adds the triggers one at
// a time (writeJsonWithItems with triggerToJson).
nlohmann::json resultJsonWithoutTriggers(const ReplayResult& result);

// One member of a result's "triggers": "t_s", "confidence" (widened to double) and "state".
nlohmann::json triggerToJson(const TriggerEvent& event);

// Writes `value` as value.dump(2, ' ', false, handler) gives it when it sits `depth` levels deep in
// an enclosing document: every line after the first moved right by 2 * depth spaces. Exceptions
// from serialising pass to the caller.
void writeJsonAt(std::ostream& out, const nlohmann::json& value, int depth,
                 nlohmann::json::error_handler_t handler);

// Writes item `index` of an array, `depth` levels deep, as writeJsonAt writes a value there.
using JsonItemWriter = std::function<void(std::ostream& out, std::size_t index, int depth)>;

// Writes `doc`, `depth` levels deep, exactly as writeJsonAt would once its member `member` (an
// empty array in `doc`, at its top level) held `count` items, item i written by write_item: a
// large array is never a whole tree in memory, only one item's tree at a time (a tree costs several
// hundred bytes per trigger, its text a few dozen). Throws std::invalid_argument when `doc` has no
// such member; exceptions from write_item and from serialising pass to the caller.
void writeJsonWithItems(std::ostream& out, const nlohmann::json& doc, int depth,
                        const std::string& member, std::size_t count,
                        const JsonItemWriter& write_item, nlohmann::json::error_handler_t handler);

}  // namespace tv
