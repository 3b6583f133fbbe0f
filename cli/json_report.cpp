#include "cli/json_report.h"

#include <fstream>
#include <string>

#include "cli/interrupt.h"
#include "cli/names.h"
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

// The file object of `result` as the report shows it.
json fileJson(const ReplayResult& result) {
  json file = resultToJson(result);
  const std::string& wav = file["wav"].get_ref<const std::string&>();
  if (!isUtf8(wav)) file["wav_bytes"] = escapedBytes(wav);
  makeStringsUtf8(file);
  return file;
}

}  // namespace

// The files are written one at a time: a run's report never holds its whole tree (a few hundred
// bytes per trigger).
bool writeRunReport(const std::filesystem::path& path, const ReplayConfig& cfg,
                    const ReplaySummary& summary, int interrupted_by,
                    const std::optional<std::string>& stopped_by) {
  const ReplaySummary counts{{}, summary.total, summary.passed, summary.failed};
  json doc = corpusReportJson(cfg, counts);
  makeStringsUtf8(doc);
  markIncomplete(doc, interrupted_by, stopped_by);
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out.is_open()) return false;
  writeJsonWithItems(
      out, doc, "files", summary.results.size(),
      [&](std::size_t i) { return fileJson(summary.results[i]); }, json::error_handler_t::strict);
  out.close();  // a failure to flush the last bytes (a full disk) must count too
  return !out.fail();
}

bool writeCheckReport(const std::filesystem::path& path, const std::vector<ReplayResult>& results,
                      int interrupted_by) {
  return writeReport(path, listReportJson(results), interrupted_by);
}

}  // namespace tv::cli
