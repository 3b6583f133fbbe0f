#include "cli/json_report.h"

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

bool writeReport(const std::filesystem::path& path, json doc, int interrupted_by) {
  addRawNames(doc["files"]);
  makeStringsUtf8(doc);
  if (interrupted_by != 0) {
    doc["incomplete"] = true;
    doc["interrupted_by"] = signalName(interrupted_by);
  }
  return writeJsonFile(path, doc);
}

}  // namespace

bool writeRunReport(const std::filesystem::path& path, const ReplayConfig& cfg,
                    const ReplaySummary& summary, int interrupted_by, const json& shard) {
  json doc = corpusReportJson(cfg, summary);
  if (!shard.is_null()) doc["shard"] = shard;
  return writeReport(path, std::move(doc), interrupted_by);
}

bool writeCheckReport(const std::filesystem::path& path, const std::vector<ReplayResult>& results,
                      int interrupted_by) {
  return writeReport(path, listReportJson(results), interrupted_by);
}

}  // namespace tv::cli
