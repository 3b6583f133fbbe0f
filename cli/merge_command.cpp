#include "cli/merge_command.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/common.h"
#include "cli/status.h"
#include "replay/eval_report.h"
#include "replay/scoring.h"

namespace tv::cli {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

[[noreturn]] void refuse(int status, const std::string& message) {
  throw MergeError(status, message);
}

// Corpus order: the order of the walk, path order element by element ("a/b.wav" before "a.wav").
bool inCorpusOrder(const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); }

// Sorts `items` into corpus order by `name` and refuses a name found twice: the same shard given
// twice, or reports of overlapping runs.
template <typename Item, typename Name>
void sortIntoCorpusOrder(std::vector<Item>& items, const Name& name) {
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    return inCorpusOrder(name(a).first, name(b).first);
  });
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (name(items[i - 1]).first == name(items[i]).first) {
      refuse(kExitUsage, name(items[i - 1]).second + " and " + name(items[i]).second +
                             " both hold " + name(items[i]).first +
                             " (the same shard given twice?)");
    }
  }
}

// ---- JSON documents ----------------------------------------------------------------------------

struct JsonInput {
  std::string source;
  json doc;
};

// Members of the inputs' top-level objects, except `own` (merged by the caller): `identity`
// members must agree; a boolean is true when any input has it true; another member keeps the
// first input's value.
json mergedMembers(const std::vector<JsonInput>& inputs, const std::set<std::string>& own,
                   const std::set<std::string>& identity) {
  json merged = json::object();
  for (const JsonInput& input : inputs) {
    for (const auto& [name, value] : input.doc.items()) {
      if (own.count(name) != 0) continue;
      if (!merged.contains(name)) {
        merged[name] = value;
      } else if (identity.count(name) != 0 && merged[name] != value) {
        refuse(kExitUsage, inputs.front().source + " and " + input.source +
                               " come from different runs: \"" + name + "\" differs");
      } else if (value.is_boolean() && merged[name].is_boolean()) {
        merged[name] = merged[name].get<bool>() || value.get<bool>();
      }
    }
  }
  for (const std::string& name : identity) {
    for (const JsonInput& input : inputs) {
      if (merged.contains(name) && !input.doc.contains(name)) {
        refuse(kExitUsage, input.source + " has no \"" + name + "\"");
      }
    }
  }
  return merged;
}

// `total` + `count`, refused (kExitBadInput, naming `what`) when the sum does not fit 64 bits.
std::int64_t summedCount(std::int64_t total, std::int64_t count, const std::string& what) {
  const bool fits = count >= 0 ? total <= std::numeric_limits<std::int64_t>::max() - count
                               : total >= std::numeric_limits<std::int64_t>::min() - count;
  if (!fits) {
    refuse(kExitBadInput,
           what + ": a count is out of range: the sum of the inputs' counts does not fit 64 bits");
  }
  return total + count;
}

// The summaries' members: counts summed, booleans true when any is, others from the first.
json mergedSummary(const std::vector<JsonInput>& inputs) {
  json merged = json::object();
  for (const JsonInput& input : inputs) {
    for (const auto& [name, value] : input.doc["summary"].items()) {
      if (!merged.contains(name)) {
        merged[name] = value;
      } else if (value.is_number_integer() && merged[name].is_number_integer()) {
        merged[name] = summedCount(merged[name].get<std::int64_t>(), value.get<std::int64_t>(),
                                   input.source + ": summary \"" + name + "\"");
      } else if (value.is_boolean() && merged[name].is_boolean()) {
        merged[name] = merged[name].get<bool>() || value.get<bool>();
      }
    }
  }
  return merged;
}

// Each input's file objects with the input's name, in corpus order by `member`.
std::vector<std::pair<json, std::string>> filesInCorpusOrder(const std::vector<JsonInput>& inputs,
                                                             const std::string& member) {
  std::vector<std::pair<json, std::string>> files;
  for (const JsonInput& input : inputs) {
    std::size_t index = 0;
    for (const json& file : input.doc["files"]) {
      if (!file.is_object() || !file.contains(member) || !file[member].is_string()) {
        refuse(kExitBadInput, input.source + ": files[" + std::to_string(index) + "] has no \"" +
                                  member + "\" text");
      }
      files.emplace_back(file, input.source);
      ++index;
    }
  }
  sortIntoCorpusOrder(files, [&](const std::pair<json, std::string>& file) {
    return std::pair<std::string, std::string>(file.first[member].get<std::string>(), file.second);
  });
  return files;
}

json filesArray(const std::vector<std::pair<json, std::string>>& files) {
  json array = json::array();
  for (const auto& file : files) array.push_back(file.first);
  return array;
}

// The JSON report (corpus form); the layout of writeJsonFile: indent 2, no final newline.
std::string mergeRunReports(const std::vector<JsonInput>& inputs) {
  json merged = mergedMembers(inputs, {"files", "summary"}, {"config_path", "profile_path"});
  merged["files"] = filesArray(filesInCorpusOrder(inputs, "wav"));
  merged["summary"] = mergedSummary(inputs);
  return merged.dump(2, ' ', false, json::error_handler_t::strict);
}

// ---- Evaluation reports ------------------------------------------------------------------------

// The per-file rows of sweep row `row` of every input, in corpus order.
std::vector<SweepFileRow> sweepFiles(const std::vector<EvalReport>& reports,
                                     const std::vector<JsonInput>& inputs, std::size_t row) {
  std::vector<std::pair<SweepFileRow, std::string>> files;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    for (const SweepFileRow& file : reports[i].sweep[row].files) {
      files.emplace_back(file, inputs[i].source);
    }
  }
  sortIntoCorpusOrder(files, [](const std::pair<SweepFileRow, std::string>& file) {
    return std::pair<std::string, std::string>(file.first.key, file.second);
  });
  std::vector<SweepFileRow> rows;
  for (auto& file : files) rows.push_back(std::move(file.first));
  return rows;
}

// The evaluation report's recomputed parts (metrics, sweep, operating point) for `files` in
// corpus order, as the writer lays them out.
json recomputedEvaluation(const std::vector<EvalReport>& reports,
                          const std::vector<JsonInput>& inputs,
                          const std::vector<EvalFile>& files) {
  EvalReport merged = reports.front();
  std::vector<FileScore> scores;
  for (const EvalFile& file : files) {
    if (file.scored) scores.push_back(file.score);
  }
  merged.metrics = corpusMetrics(scores);
  for (std::size_t row = 0; row < merged.sweep.size(); ++row) {
    merged.sweep[row] = makeSweepRow(merged.sweep[row].threshold, sweepFiles(reports, inputs, row));
  }
  if (merged.operating_point) {
    merged.operating_point->row =
        operatingPoint(merged.sweep, merged.operating_point->target_false_accepts_per_hour);
  }
  merged.files.clear();  // the files are carried as the inputs hold them
  return json::parse(evalReportJson(merged));
}

std::vector<double> thresholdsOf(const EvalReport& report) {
  std::vector<double> thresholds;
  for (const SweepRow& row : report.sweep) thresholds.push_back(row.threshold);
  return thresholds;
}

std::optional<double> targetOf(const EvalReport& report) {
  if (!report.operating_point) return std::nullopt;
  return report.operating_point->target_false_accepts_per_hour;
}

std::string mergeEvalReports(const std::vector<JsonInput>& inputs,
                             const std::vector<std::string>& texts) {
  std::vector<EvalReport> reports;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    try {
      reports.push_back(parseEvalReport(texts[i], inputs[i].source));
    } catch (const EvalReportError& e) {
      refuse(kExitBadInput, e.what());
    }
    if (thresholdsOf(reports[i]) != thresholdsOf(reports.front()) ||
        targetOf(reports[i]) != targetOf(reports.front())) {
      refuse(kExitUsage, inputs.front().source + " and " + inputs[i].source +
                             " come from different runs: the sweeps differ");
    }
  }
  const std::set<std::string> recomputed = {"files", "metrics", "sweep", "operating_point"};
  json merged = mergedMembers(inputs, recomputed,
                              {"schema_version", "tool_version", "settings", "corpus_root",
                               "target_rate", "match", "trigger_time", "trigger_resolution_s"});
  const std::vector<std::pair<json, std::string>> files = filesInCorpusOrder(inputs, "key");
  std::vector<std::pair<EvalFile, std::string>> typed;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    for (const EvalFile& file : reports[i].files) typed.emplace_back(file, inputs[i].source);
  }
  sortIntoCorpusOrder(typed, [](const std::pair<EvalFile, std::string>& file) {
    return std::pair<std::string, std::string>(file.first.key, file.second);
  });
  std::vector<EvalFile> typed_files;
  for (auto& file : typed) typed_files.push_back(std::move(file.first));

  const json evaluation = recomputedEvaluation(reports, inputs, typed_files);
  merged["files"] = filesArray(files);
  for (const std::string& name : recomputed) {
    if (name != "files" && evaluation.contains(name)) merged[name] = evaluation[name];
  }
  return merged.dump(2) + "\n";
}

// ---- JUnit XML ---------------------------------------------------------------------------------

// A JUnit document as cli/junit.cpp lays it out: the header (declaration, <testsuites>,
// <testsuite> and anything before the first testcase), one block of lines per testcase, and the
// closing lines.
struct JunitDocument {
  std::string source;
  std::string header;
  std::vector<std::pair<std::string, std::string>> cases;  // (name, block)
  std::string trailer;
};

constexpr const char* kCaseStart = "    <testcase";
constexpr const char* kSuiteEnd = "  </testsuite>\n";

bool startsWith(const std::string& text, std::size_t at, const std::string& prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

// The text xmlEscape encoded (U+FFFD replacements stay as they are).
std::string xmlUnescape(const std::string& text) {
  static const std::pair<const char*, char> kReferences[] = {
      {"&amp;", '&'},   {"&lt;", '<'},  {"&gt;", '>'},   {"&quot;", '"'},
      {"&apos;", '\''}, {"&#9;", '\t'}, {"&#10;", '\n'}, {"&#13;", '\r'}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto* match =
        std::find_if(std::begin(kReferences), std::end(kReferences),
                     [&](const auto& ref) { return startsWith(text, i, ref.first); });
    if (match != std::end(kReferences)) {
      out += match->second;
      i += std::string(match->first).size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string caseName(const std::string& block, const std::string& source) {
  static const std::regex kName(" name=\"([^\"]*)\"");
  std::smatch match;
  const std::string first_line = block.substr(0, block.find('\n'));
  if (!std::regex_search(first_line, match, kName)) {
    refuse(kExitBadInput, source + ": a testcase has no name: " + first_line);
  }
  return xmlUnescape(match[1].str());
}

JunitDocument parseJunit(const std::string& text, const std::string& source) {
  JunitDocument document{source, "", {}, ""};
  std::size_t at = text.find(std::string("\n") + kCaseStart);
  const std::size_t suite_end = text.rfind(std::string("\n") + kSuiteEnd);
  if (suite_end == std::string::npos) {
    refuse(kExitBadInput, source + ": not a JUnit file of tv-replay (no </testsuite>)");
  }
  if (at == std::string::npos || at > suite_end) at = suite_end;
  document.header = text.substr(0, at + 1);
  document.trailer = text.substr(suite_end + 1);
  for (std::size_t start = at + 1; start < suite_end + 1;) {
    std::size_t next = text.find(std::string("\n") + kCaseStart, start);
    if (next == std::string::npos || next > suite_end) next = suite_end;
    const std::string block = text.substr(start, next + 1 - start);
    document.cases.emplace_back(caseName(block, source), block);
    start = next + 1;
  }
  return document;
}

// The counting attributes of a JUnit header: tests, failures, errors, skipped on <testsuites> and
// <testsuite>.
const std::regex& countAttribute() {
  static const std::regex kCount(" (tests|failures|errors|skipped)=\"([0-9]+)\"");
  return kCount;
}

// The number of a counting attribute of `source`; refused (kExitBadInput) when it does not fit.
std::int64_t countValue(const std::ssub_match& digits, const std::string& source) {
  const std::string text = digits.str();
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    refuse(kExitBadInput, source + ": a count attribute is out of range: \"" + text + "\"");
  }
  return value;
}

// `header` (of `source`) with its counting attributes' numbers replaced, in order, by `counts` (or
// by nothing when `counts` is empty), and the numbers it held.
std::string replaceCounts(const std::string& header, const std::vector<std::int64_t>& counts,
                          std::vector<std::int64_t>& found, const std::string& source) {
  std::string out;
  std::size_t copied = 0;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), countAttribute());
       it != std::sregex_iterator(); ++it) {
    const auto number_start = static_cast<std::size_t>((*it)[2].first - header.begin());
    out += header.substr(copied, number_start - copied);
    if (found.size() < counts.size()) out += std::to_string(counts[found.size()]);
    found.push_back(countValue((*it)[2], source));
    copied = static_cast<std::size_t>((*it)[2].second - header.begin());
  }
  return out + header.substr(copied);
}

std::string mergeJunit(const std::vector<MergeInput>& inputs) {
  std::vector<JunitDocument> documents;
  for (const MergeInput& input : inputs) documents.push_back(parseJunit(input.text, input.source));
  const JunitDocument& first = documents.front();
  std::vector<std::int64_t> totals;
  const std::string first_shape = replaceCounts(first.header, {}, totals, first.source);
  std::fill(totals.begin(), totals.end(), 0);
  std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases;
  for (const JunitDocument& document : documents) {
    std::vector<std::int64_t> counts;
    if (replaceCounts(document.header, {}, counts, document.source) != first_shape ||
        document.trailer != first.trailer) {
      refuse(kExitUsage, first.source + " and " + document.source +
                             " come from different runs: their test suites differ");
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
      totals[i] = summedCount(totals[i], counts[i], document.source);
    }
    for (const auto& test_case : document.cases) cases.emplace_back(test_case, document.source);
  }
  sortIntoCorpusOrder(cases, [](const auto& test_case) {
    return std::pair<std::string, std::string>(test_case.first.first, test_case.second);
  });
  std::vector<std::int64_t> unused;
  std::string text = replaceCounts(first.header, totals, unused, first.source);
  for (const auto& test_case : cases) text += test_case.first.second;
  return text + first.trailer;
}

// ---- Kinds -------------------------------------------------------------------------------------

enum class ReportKind { run_report, eval_report, junit };

const char* kindName(ReportKind kind) {
  switch (kind) {
    case ReportKind::run_report:
      return "a JSON report";
    case ReportKind::eval_report:
      return "an evaluation report";
    case ReportKind::junit:
      return "a JUnit file";
  }
  return "";
}

ReportKind kindOf(const MergeInput& input, json& doc) {
  doc = json::parse(input.text, nullptr, false);
  if (doc.is_discarded()) {
    if (startsWith(input.text, 0, "<?xml") && input.text.find("<testsuites") != std::string::npos) {
      return ReportKind::junit;
    }
    refuse(kExitBadInput, input.source + ": neither a JSON report nor JUnit XML of tv-replay");
  }
  if (doc.is_object() && doc.contains("schema_version")) return ReportKind::eval_report;
  if (doc.is_object() && doc.contains("files") && doc["files"].is_array() &&
      doc.contains("summary") && doc["summary"].is_object()) {
    return ReportKind::run_report;
  }
  refuse(kExitBadInput, input.source + ": JSON, but not a report of tv-replay run");
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.is_open() || in.bad() || fs::is_directory(path)) {
    refuse(kExitBadInput, "cannot read " + path.string());
  }
  return text.str();
}

}  // namespace

std::string mergeReports(const std::vector<MergeInput>& inputs) {
  if (inputs.empty()) refuse(kExitUsage, "nothing to merge");
  std::vector<JsonInput> documents;
  std::vector<std::string> texts;
  std::optional<ReportKind> kind;
  for (const MergeInput& input : inputs) {
    json doc;
    const ReportKind this_kind = kindOf(input, doc);
    if (kind && this_kind != *kind) {
      refuse(kExitUsage, inputs.front().source + " is " + kindName(*kind) + " but " + input.source +
                             " is " + kindName(this_kind));
    }
    kind = this_kind;
    documents.push_back({input.source, std::move(doc)});
    texts.push_back(input.text);
  }
  switch (*kind) {
    case ReportKind::run_report:
      return mergeRunReports(documents);
    case ReportKind::eval_report:
      return mergeEvalReports(documents, texts);
    case ReportKind::junit:
      return mergeJunit(inputs);
  }
  return "";
}

int runMerge(const MergeOptions& options) {
  if (const int status = checkOutputs(Command::merge, {{"OUT", options.out}}, options.reports)) {
    return status;
  }
  if (const int status = checkFilesReadable(options.reports)) return status;
  if (options.shards && *options.shards != options.reports.size()) {
    return failUsage(Command::merge, std::to_string(options.reports.size()) +
                                         " reports given for --shards " +
                                         std::to_string(*options.shards) +
                                         ": a shard's report is missing or extra");
  }
  std::string merged;
  try {
    std::vector<MergeInput> inputs;
    for (const fs::path& report : options.reports) {
      inputs.push_back({report.string(), readWhole(report)});
    }
    merged = mergeReports(inputs);
  } catch (const MergeError& e) {
    return e.status() == kExitUsage ? failUsage(Command::merge, e.what())
                                    : fail(e.status(), e.what());
  }
  return saveOutput({"OUT", options.out},
                    [&](const fs::path& path) { return writeTextFile(path, merged); });
}

}  // namespace tv::cli
