#include "replay/report.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "replay/report_json.h"

namespace tv {

using nlohmann::json;

namespace {

// Paths go into the report in their native narrow form, exactly as the caller wrote them.
std::string reportPath(const std::filesystem::path& path) { return path.string(); }

json summaryJson(std::int32_t total, std::int32_t passed, std::int32_t failed) {
  json summary;
  summary["total"] = total;
  summary["passed"] = passed;
  summary["failed"] = failed;
  return summary;
}

// "config_path", "profile_path" and an empty "files" array; the caller adds the files and summary.
json documentStart(const std::string& config_path, const std::string& profile_path) {
  json doc;
  doc["config_path"] = config_path;
  doc["profile_path"] = profile_path;
  doc["files"] = json::array();
  return doc;
}

}  // namespace

json triggerToJson(const TriggerEvent& event) {
  json tev;
  tev["t_s"] = event.t_s;
  tev["confidence"] = static_cast<double>(event.confidence);
  tev["state"] = event.state;
  return tev;
}

json resultJsonWithoutTriggers(const ReplayResult& result) {
  json f;
  f["wav"] = reportPath(result.wav);
  f["duration_s"] = result.duration_s;
  f["sample_rate"] = result.sample_rate;
  f["channels"] = result.channels;
  f["expected_triggers"] =
      result.expected_triggers ? json(*result.expected_triggers) : json(nullptr);
  f["observed_triggers"] = result.observed_triggers;
  f["tolerance"] = result.tolerance;
  f["pass"] = result.pass;
  f["frames_out"] = result.frames_out;
  f["triggers"] = json::array();
  if (result.error) f["error"] = *result.error;
  return f;
}

json resultToJson(const ReplayResult& result) {
  json f = resultJsonWithoutTriggers(result);
  for (const TriggerEvent& event : result.triggers) f["triggers"].push_back(triggerToJson(event));
  return f;
}

bool writeJsonFile(const std::filesystem::path& path, const json& doc) {
  // Serialised before the file is opened: a string the encoder refuses throws here, while an
  // existing report is still intact. The layout (indent 2, no final newline) is kept as is:
  // existing tools and logs depend on it.
  const std::string text = doc.dump(2, ' ', false, json::error_handler_t::strict);
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out.is_open()) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();  // a failure to flush the last bytes (a full disk) must count too
  return !out.fail();
}

namespace {

// text[begin, end) with every line after its first moved right by `indent`.
void writeIndented(std::ostream& out, const std::string& text, std::size_t begin, std::size_t end,
                   const std::string& indent) {
  std::size_t start = begin;
  for (std::size_t line_end = text.find('\n', start); line_end < end;
       line_end = text.find('\n', start)) {
    out.write(text.data() + start, static_cast<std::streamsize>(line_end + 1 - start));
    out << indent;
    start = line_end + 1;
  }
  out.write(text.data() + start, static_cast<std::streamsize>(end - start));
}

std::string indentOf(int depth) { return std::string(2 * static_cast<std::size_t>(depth), ' '); }

}  // namespace

void writeJsonAt(std::ostream& out, const json& value, int depth, json::error_handler_t handler) {
  const std::string text = value.dump(2, ' ', false, handler);
  writeIndented(out, text, 0, text.size(), indentOf(depth));
}

void writeJsonWithItems(std::ostream& out, const json& doc, int depth, const std::string& member,
                        std::size_t count, const JsonItemWriter& write_item,
                        json::error_handler_t handler) {
  const std::string text = doc.dump(2, ' ', false, handler);
  // A top-level member starts a line after two spaces (a deeper one after more); no string holds a
  // raw line end, so this is the member and nothing inside a string.
  const std::string empty = "\n  " + json(member).dump() + ": []";
  const std::size_t at = text.find(empty);
  if (at == std::string::npos) {
    throw std::invalid_argument("writeJsonWithItems: no empty top-level array \"" + member + "\"");
  }
  const std::string indent = indentOf(depth);
  if (count == 0) {
    writeIndented(out, text, 0, text.size(), indent);
    return;
  }
  const std::size_t after_bracket = at + empty.size() - 1;  // the closing ']' is ours to write
  writeIndented(out, text, 0, after_bracket, indent);
  for (std::size_t i = 0; i < count; ++i) {
    out << '\n' << indent << "    ";
    write_item(out, i, depth + 2);
    if (i + 1 < count) out << ',';
  }
  out << '\n' << indent << "  ]";
  writeIndented(out, text, at + empty.size(), text.size(), indent);
}

json listReportJson(const std::vector<ReplayResult>& results) {
  json doc = documentStart("", "");
  std::int32_t passed = 0;
  std::int32_t failed = 0;
  for (const ReplayResult& result : results) {
    doc["files"].push_back(resultToJson(result));
    ++(result.pass ? passed : failed);
  }
  doc["summary"] = summaryJson(static_cast<std::int32_t>(results.size()), passed, failed);
  return doc;
}

json corpusReportJson(const ReplayConfig& cfg, const ReplaySummary& summary) {
  json doc = documentStart(reportPath(cfg.config_path), reportPath(cfg.profile_path));
  for (const ReplayResult& result : summary.results) doc["files"].push_back(resultToJson(result));
  doc["summary"] = summaryJson(summary.total, summary.passed, summary.failed);
  return doc;
}

bool writeJsonOutput(const std::filesystem::path& out_path,
                     const std::vector<ReplayResult>& results) {
  return writeJsonFile(out_path, listReportJson(results));
}

bool writeJsonOutput(const std::filesystem::path& out_path, const ReplayConfig& cfg,
                     const ReplaySummary& summary) {
  return writeJsonFile(out_path, corpusReportJson(cfg, summary));
}

bool writeJsonOutput(const std::filesystem::path& out_path, const ReplayConfig& cfg,
                     const ReplayResult& result) {
  ReplaySummary wrap;
  wrap.results.push_back(result);
  wrap.total = 1;
  wrap.passed = result.pass ? 1 : 0;
  wrap.failed = result.pass ? 0 : 1;
  return writeJsonOutput(out_path, cfg, wrap);
}

}  // namespace tv
