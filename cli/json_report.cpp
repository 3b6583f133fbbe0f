#include "cli/json_report.h"

#include <fstream>
#include <string>

#include "cli/interrupt.h"
#include "eval/names.h"
#include "replay/report_json.h"

namespace tv::cli {
namespace {

using nlohmann::json;

// Every string of `value` (keys are the report's own) in its output form.
void makeStringsUtf8(json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (!isUtf8(text)) value = outputText(text);
    return;
  }
  if (!value.is_structured()) return;  // a number iterates as itself
  for (json& member : value) makeStringsUtf8(member);
}

void addRawNames(json& files) {
  for (json& file : files) {
    const std::string& wav = file["wav"].get_ref<const std::string&>();
    if (!isUtf8(wav)) file["wav_bytes"] = escapedBytes(wav);
  }
}

// The members of a run that stopped before its last file: by a signal, or for `stopped_by`.
void markIncomplete(json& doc, int interrupted_by, const std::optional<std::string>& stopped_by) {
  if (interrupted_by != 0) {
    doc["incomplete"] = true;
    doc["interrupted_by"] = signalName(interrupted_by);
  }
  if (stopped_by) {
    doc["incomplete"] = true;
    doc["stopped_by"] = *stopped_by;
  }
}

bool writeReport(const std::filesystem::path& path, json doc, int interrupted_by) {
  addRawNames(doc["files"]);
  makeStringsUtf8(doc);
  markIncomplete(doc, interrupted_by, std::nullopt);
  return writeJsonFile(path, doc);
}

// The file object of `result` as the report shows it, its triggers made one at a time.
void writeFileJson(std::ostream& out, const ReplayResult& result, int depth) {
  json file = resultJsonWithoutTriggers(result);
  const std::string& wav = file["wav"].get_ref<const std::string&>();
  if (!isUtf8(wav)) file["wav_bytes"] = escapedBytes(wav);
  makeStringsUtf8(file);
  writeJsonWithItems(
      out, file, depth, "triggers", result.triggers.size(),
      [&](std::ostream& item_out, std::size_t i, int item_depth) {
        json trigger = triggerToJson(result.triggers[i]);
        makeStringsUtf8(trigger);
        writeJsonAt(item_out, trigger, item_depth, json::error_handler_t::strict);
      },
      json::error_handler_t::strict);
}

}  // namespace

// The files and their triggers are written one at a time: the report's text equals the whole
// document's, but its tree (several hundred bytes per trigger) is never whole in memory. Every
// string is made UTF-8 first, so the strict encoder cannot throw once the file is opened.
bool writeRunReport(const std::filesystem::path& path, const ReplayConfig& cfg,
                    const ReplaySummary& summary, int interrupted_by, const json& shard,
                    const std::optional<std::string>& stopped_by) {
  const ReplaySummary counts{{}, summary.total, summary.passed, summary.failed};
  json doc = corpusReportJson(cfg, counts);
  if (!shard.is_null()) doc["shard"] = shard;
  makeStringsUtf8(doc);
  markIncomplete(doc, interrupted_by, stopped_by);
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out.is_open()) return false;
  writeJsonWithItems(
      out, doc, 0, "files", summary.results.size(),
      [&](std::ostream& item_out, std::size_t i, int depth) {
        writeFileJson(item_out, summary.results[i], depth);
      },
      json::error_handler_t::strict);
  out.close();  // a failure to flush the last bytes (a full disk) must count too
  return !out.fail();
}

bool writeCheckReport(const std::filesystem::path& path, const std::vector<ReplayResult>& results,
                      int interrupted_by) {
  return writeReport(path, listReportJson(results), interrupted_by);
}

}  // namespace tv::cli
