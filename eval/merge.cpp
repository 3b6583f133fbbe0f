/*
 * Joins the reports of several parts of one run into a single report. mergeReports reads each
 * input, sorts it into a JSON run report, an evaluation report or a JUnit file, refuses a mix of
 * kinds, and hands the group to one merger. Run reports take their top-level members from
 * mergedMembers, their files in corpus order and their summary counts summed. For evaluation
 * reports, the metrics, sweep and operating point are rebuilt from the per-file figures, one
 * detector section at a time. JUnit files go to mergeJunitReports, and every refusal throws
 * MergeError through refuse.
 */
#include "eval/merge.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "eval/eval_report.h"
#include "eval/groups.h"
#include "eval/junit.h"
#include "eval/merge_input.h"
#include "eval/scoring.h"

namespace tv {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

// Being [[noreturn]] lets callers such as kindOf end on a refuse call without a return statement
// after it.
[[noreturn]] void refuse(MergeProblem problem, const std::string& message) {
  throw MergeError(problem, message);
}

// ---- JSON documents ----------------------------------------------------------------------------

struct JsonInput {
  // The input's name, used in every error message and as the tie-break when files from different
  // inputs share a key.
  std::string source;
  json doc;
};

// Members of the inputs' top-level objects, except `own` (merged by the caller): `identity`
// members must agree; a boolean is true when any input has it true; another member keeps the
// first input's value.
json mergedMembers(const std::vector<JsonInput>& inputs, const std::set<std::string>& own,
                   const std::set<std::string>& identity) {
  // The inputs are walked in order, and the first value seen for a name is kept. A later value
  // that differs is refused for an identity member and ORed in for two booleans. Any other
  // differing value is dropped silently, so a number or string always comes from the earliest
  // input that has it.
  json merged = json::object();
  for (const JsonInput& input : inputs) {
    for (const auto& [name, value] : input.doc.items()) {
      if (own.count(name) != 0) continue;
      if (!merged.contains(name)) {
        merged[name] = value;
      } else if (identity.count(name) != 0 && merged[name] != value) {
        refuse(MergeProblem::kMismatch, inputs.front().source + " and " + input.source +
                                            " come from different runs: \"" + name + "\" differs");
      } else if (value.is_boolean() && merged[name].is_boolean()) {
        merged[name] = merged[name].get<bool>() || value.get<bool>();
      }
    }
  }
  // The first loop only catches values that differ, not a missing member. This pass refuses an
  // identity member that some inputs hold and another lacks. A member absent from every input
  // passes.
  for (const std::string& name : identity) {
    for (const JsonInput& input : inputs) {
      if (merged.contains(name) && !input.doc.contains(name)) {
        refuse(MergeProblem::kMismatch, input.source + " has no \"" + name + "\"");
      }
    }
  }
  return merged;
}

// The inputs' "shard" members, when they are shard reports: all of one run (every member but the
// index agrees), each index once and within the count. Reports without the member (whole runs,
// or reports of earlier versions) merge as before, but not mixed with shard reports.
void checkShardParts(const std::vector<JsonInput>& inputs) {
  const JsonInput& first = inputs.front();
  // The first input decides whether this is a shard merge, and every other input must match it.
  // Two whole-run reports merge, but a whole run mixed with a shard is refused.
  const bool sharded = first.doc.contains("shard");
  std::set<std::size_t> indices;
  for (const JsonInput& input : inputs) {
    if (input.doc.contains("shard") != sharded) {
      refuse(MergeProblem::kMismatch, (sharded ? first.source : input.source) +
                                          " is a shard's report but " +
                                          (sharded ? input.source : first.source) +
                                          " is not: they are not parts of one run");
    }
    if (!sharded) continue;
    const json& part = input.doc["shard"];
    // nlohmann parses a non-negative JSON integer as unsigned, so a negative or fractional index
    // or count fails here as bad input.
    if (!part.is_object() || !part.contains("index") || !part["index"].is_number_unsigned() ||
        !part.contains("count") || !part["count"].is_number_unsigned()) {
      refuse(MergeProblem::kBadInput, input.source + ": \"shard\" is not a shard's part");
    }
    // Each shard member except the index, count included, is compared with the first input's
    // shard. value(name, json()) gives null when the first lacks the member, so an extra member in
    // a later shard counts as a mismatch.
    for (const auto& [name, value] : part.items()) {
      if (name != "index" && first.doc["shard"].value(name, json()) != value) {
        refuse(MergeProblem::kMismatch, first.source + " and " + input.source +
                                            " are not parts of one run: their shards' \"" + name +
                                            "\" differ");
      }
    }
    const auto index = part["index"].get<std::size_t>();
    // Indices are 1-based: with count 3, only 1, 2 and 3 are accepted. The set refuses a second
    // input claiming the same index, such as two copies of shard 2/3.
    if (index < 1 || index > part["count"].get<std::size_t>() || !indices.insert(index).second) {
      refuse(MergeProblem::kMismatch, input.source + " is shard " + std::to_string(index) + "/" +
                                          part["count"].dump() +
                                          ": given twice, or not a part of the run");
    }
  }
}

// The summaries' members: counts summed, booleans true when any is, others from the first.
json mergedSummary(const std::vector<JsonInput>& inputs) {
  // Integer members are added through summedCount, with the source and member name for its
  // message. Booleans are ORed. Values of any other type, or of mismatched types, keep the first
  // input's value.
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
  // Every file must be an object with a string `member`. The position counter only names the
  // offending entry in the message, for example "files[4]".
  std::vector<std::pair<json, std::string>> files;
  for (const JsonInput& input : inputs) {
    std::size_t index = 0;
    for (const json& file : input.doc["files"]) {
      if (!file.is_object() || !file.contains(member) || !file[member].is_string()) {
        refuse(MergeProblem::kBadInput, input.source + ": files[" + std::to_string(index) +
                                            "] has no \"" + member + "\" text");
      }
      files.emplace_back(file, input.source);
      ++index;
    }
  }
  // The sort key is the pair (member, source), so files with the same name from two inputs keep a
  // fixed order given by the inputs' names.
  sortIntoCorpusOrder(files, [&](const std::pair<json, std::string>& file) {
    return std::pair<std::string, std::string>(file.first[member].get<std::string>(), file.second);
  });
  return files;
}

// Drops the source names kept for sorting and leaves only the file objects.
json filesArray(const std::vector<std::pair<json, std::string>>& files) {
  json array = json::array();
  for (const auto& file : files) array.push_back(file.first);
  return array;
}

// The JSON report (corpus form); the layout of writeJsonFile: indent 2, no final newline.
std::string mergeRunReports(const std::vector<JsonInput>& inputs) {
  // Shard checks come first so that a mismatched set is refused before anything is merged. "shard"
  // is excluded from mergedMembers and never set again, so the merged report carries no shard
  // member.
  checkShardParts(inputs);
  json merged =
      mergedMembers(inputs, {"files", "summary", "shard"}, {"config_path", "profile_path"});
  merged["files"] = filesArray(filesInCorpusOrder(inputs, "wav"));
  merged["summary"] = mergedSummary(inputs);
  // The strict error handler makes dump throw on a string that is not valid UTF-8 rather than
  // replace its bytes.
  return merged.dump(2, ' ', false, json::error_handler_t::strict);
}

// ---- Evaluation reports ------------------------------------------------------------------------

// Where merge messages place a file joined from the shards' segments.
constexpr char kJoinedSource[] = "the shards' segments";

// The per-file rows of sweep row `row` of every input and of the joined files, in corpus order.
std::vector<SweepFileRow> sweepFiles(const std::vector<EvalReport>& reports,
                                     const std::vector<JsonInput>& inputs,
                                     const std::vector<JoinedEvalFile>& joined, std::size_t row) {
  // Each report is assumed to have a row `row`; mergeDetector has already required every input to
  // share the first one's thresholds. A joined file adds a row only when it has sweep scores that
  // reach this row.
  std::vector<std::pair<SweepFileRow, std::string>> files;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    for (const SweepFileRow& file : reports[i].sweep[row].files) {
      files.emplace_back(file, inputs[i].source);
    }
  }
  for (const JoinedEvalFile& file : joined) {
    if (file.sweep && row < file.sweep->scores.size()) {
      files.emplace_back(SweepFileRow{file.file.key, file.sweep->scores[row]}, kJoinedSource);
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
                          const std::vector<JoinedEvalFile>& joined,
                          const std::vector<EvalFile>& files) {
  // The first report is copied so that its settings, confidence and sweep thresholds carry over.
  // Only the figures below are replaced.
  EvalReport merged = reports.front();
  std::vector<FileScore> scores;
  std::vector<GroupValues> groups;
  // Only scored files feed the corpus metrics and the group metrics, and their scores and groups
  // stay index-aligned.
  for (const EvalFile& file : files) {
    if (!file.scored) continue;
    scores.push_back(file.score);
    groups.push_back(file.group);
  }
  merged.metrics = corpusMetrics(scores, merged.metrics.confidence);
  // Groups are rebuilt only when the first report was grouped; mergeDetector refuses inputs that
  // differ in this.
  if (merged.groups) merged.groups = groupMetrics(groups, scores, merged.metrics.confidence);
  for (std::size_t row = 0; row < merged.sweep.size(); ++row) {
    merged.sweep[row] =
        makeSweepRow(merged.sweep[row].threshold, sweepFiles(reports, inputs, joined, row));
  }
  // The operating point is chosen again on the rebuilt sweep with the same false-accept target, so
  // it may land on a different row than in any shard.
  if (merged.operating_point) {
    merged.operating_point->row =
        operatingPoint(merged.sweep, merged.operating_point->target_false_accepts_per_hour);
  }
  merged.files.clear();  // the files are carried as the inputs hold them
  // The report is written and parsed back so that the caller can copy out single members in
  // exactly the writer's layout.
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

// The merged report of one detector: `reports` are `inputs` read (the sections of one detector,
// with the members every detector shares), `joined` the files joined from the shards' segments.
json mergeDetector(const std::vector<JsonInput>& inputs, const std::vector<EvalReport>& reports,
                   const std::vector<JoinedEvalFile>& joined) {
  // Every input is checked against the first: argument sweeps are refused outright, while
  // thresholds, target, confidence and grouping must all match. Comparing optionals treats two
  // reports without an operating point as equal.
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (reports[i].arg_sweep) {
      refuse(MergeProblem::kBadInput,
             inputs[i].source +
                 ": the report of an argument sweep cannot be merged: it keeps no "
                 "per-file figures for its values");
    }
    if (thresholdsOf(reports[i]) != thresholdsOf(reports.front()) ||
        targetOf(reports[i]) != targetOf(reports.front())) {
      refuse(MergeProblem::kMismatch, inputs.front().source + " and " + inputs[i].source +
                                          " come from different runs: the sweeps differ");
    }
    if (reports[i].metrics.confidence != reports.front().metrics.confidence ||
        reports[i].groups.has_value() != reports.front().groups.has_value()) {
      refuse(MergeProblem::kMismatch,
             inputs.front().source + " and " + inputs[i].source +
                 " come from different runs: the confidence or the grouping differs");
    }
  }
  // These members are kept out of mergedMembers. "files" is rebuilt below, and the others are
  // taken from the recomputed evaluation where it has them. "shard" is never copied, so it
  // disappears from the merged report.
  const std::set<std::string> recomputed = {"files",  "metrics", "sweep",         "operating_point",
                                            "groups", "shard",   "segment_pieces"};
  json merged = mergedMembers(inputs, recomputed,
                              {"schema_version", "tool_version", "settings", "corpus_root",
                               "target_rate", "match", "trigger_time", "trigger_resolution_s"});
  // The JSON files and the typed EvalFiles are sorted by the same (key, source) pair, so both
  // lists stay in the same corpus order. The JSON list is sorted again only when joined files were
  // appended, because filesInCorpusOrder has already sorted it.
  std::vector<std::pair<json, std::string>> files = filesInCorpusOrder(inputs, "key");
  std::vector<std::pair<EvalFile, std::string>> typed;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    for (const EvalFile& file : reports[i].files) typed.emplace_back(file, inputs[i].source);
  }
  if (!joined.empty()) {
    for (const JoinedEvalFile& file : joined) {
      files.emplace_back(evalFileJson(file.file), kJoinedSource);
      typed.emplace_back(file.file, kJoinedSource);
    }
    sortIntoCorpusOrder(files, [](const std::pair<json, std::string>& file) {
      return std::pair<std::string, std::string>(file.first["key"].get<std::string>(), file.second);
    });
  }
  sortIntoCorpusOrder(typed, [](const std::pair<EvalFile, std::string>& file) {
    return std::pair<std::string, std::string>(file.first.key, file.second);
  });
  std::vector<EvalFile> typed_files;
  for (auto& file : typed) typed_files.push_back(std::move(file.first));

  const json evaluation = recomputedEvaluation(reports, inputs, joined, typed_files);
  merged["files"] = filesArray(files);
  for (const std::string& name : recomputed) {
    // Recomputed members overwrite the merged ones. A member the writer omits, such as an absent
    // operating point, is left as mergedMembers had it, which here means absent.
    if (name != "files" && name != "shard" && evaluation.contains(name)) {
      merged[name] = evaluation[name];
    }
  }
  return merged;
}

// The top-level members of a report of several detectors that every detector shares; the rest of
// a detector's members are in its section.
const std::set<std::string> kSharedMembers = {
    "schema_version",       "tool_version", "corpus_root",    "target_rate", "match",
    "trigger_resolution_s", "incomplete",   "interrupted_by", "stopped_by",  "shard",
    "segment_pieces"};

// Compared across inputs in mergeEvalReports, so each section index d names the same detector in
// every input.
std::vector<std::string> detectorNames(const EvalReport& report) {
  std::vector<std::string> names;
  for (const EvalReport& section : report.detectors) names.push_back(section.name);
  return names;
}

// The inputs' sections of detector `d`, each with the members its report shares with every
// section, as a report of that detector alone would hold them.
std::vector<JsonInput> sectionInputs(const std::vector<JsonInput>& inputs, std::size_t d) {
  // The section's own "name" is removed, and the top-level members every detector shares are
  // copied in. This lets mergeDetector treat the section as a report of one detector and compare
  // those members as identity.
  std::vector<JsonInput> sections;
  for (const JsonInput& input : inputs) {
    json doc = input.doc["detectors"][d];
    doc.erase("name");
    for (const auto& [name, value] : input.doc.items()) {
      if (kSharedMembers.count(name) != 0) doc[name] = value;
    }
    sections.push_back({input.source, std::move(doc)});
  }
  return sections;
}

// Reports of several detectors merge section by section, and only when every input compared the
// same detectors, named alike, in the same order (their settings are compared per section).
json mergeSections(const std::vector<JsonInput>& inputs, const std::vector<EvalReport>& reports) {
  // Only the shared top-level members are merged here. "shard" and "segment_pieces" are excluded
  // and so dropped, and "detectors" is rebuilt section by section.
  json merged = mergedMembers(inputs, {"detectors", "shard", "segment_pieces"},
                              {"schema_version", "tool_version", "corpus_root", "target_rate",
                               "match", "trigger_resolution_s"});
  merged["detectors"] = json::array();
  for (std::size_t d = 0; d < reports.front().detectors.size(); ++d) {
    std::vector<EvalReport> sections;
    for (const EvalReport& report : reports) sections.push_back(report.detectors[d]);
    // Sections are merged without joined files; mergeEvalReports refuses joined files for reports
    // of several detectors.
    json section = mergeDetector(sectionInputs(inputs, d), sections, {});
    // Shared members were copied in only for the merge, so they are removed again; the name is
    // restored after, as the last member written.
    for (const std::string& name : kSharedMembers) section.erase(name);
    section["name"] = reports.front().detectors[d].name;
    merged["detectors"].push_back(std::move(section));
  }
  return merged;
}

std::string mergeEvalReports(const std::vector<JsonInput>& inputs,
                             const std::vector<std::string>& texts,
                             const std::vector<JoinedEvalFile>& joined) {
  // A parse failure of any input becomes a bad-input MergeError carrying the parser's message. The
  // detector names of each input are compared with the first input's names as each is read.
  std::vector<EvalReport> reports;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    try {
      reports.push_back(parseEvalReport(texts[i], inputs[i].source));
    } catch (const EvalReportError& e) {
      refuse(MergeProblem::kBadInput, e.what());
    }
    if (detectorNames(reports[i]) != detectorNames(reports.front())) {
      refuse(MergeProblem::kMismatch, inputs.front().source + " and " + inputs[i].source +
                                          " come from different runs: the detectors differ");
    }
  }
  checkShardParts(inputs);
  // A report with no detector sections is a single-detector report, the only form that can take
  // files joined from segments. Unlike the run report, this output ends with a newline.
  if (reports.front().detectors.empty())
    return mergeDetector(inputs, reports, joined).dump(2) + "\n";
  if (!joined.empty()) {
    refuse(MergeProblem::kBadInput, "a report of several detectors holds no segments to join");
  }
  return mergeSections(inputs, reports).dump(2) + "\n";
}

// ---- Kinds -------------------------------------------------------------------------------------

enum class ReportKind { run_report, eval_report, junit };

// Used only in the message refusing mixed kinds. The final return is reached only by a value
// outside the enum.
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
  // Parsing without exceptions yields a discarded value on bad JSON, so the XML test below can run
  // instead.
  doc = json::parse(input.text, nullptr, false);
  if (doc.is_discarded()) {
    // Text counts as JUnit when it starts with "<?xml" and contains "<testsuites" anywhere;
    // nothing further is parsed here.
    if (input.text.rfind("<?xml", 0) == 0 && input.text.find("<testsuites") != std::string::npos) {
      return ReportKind::junit;
    }
    refuse(MergeProblem::kBadInput,
           input.source + ": neither a JSON report nor JUnit XML of tv-replay");
  }
  // schema_version is tested first, so an evaluation report that also holds files and a summary is
  // never taken for a run report.
  if (doc.is_object() && doc.contains("schema_version")) return ReportKind::eval_report;
  if (doc.is_object() && doc.contains("files") && doc["files"].is_array() &&
      doc.contains("summary") && doc["summary"].is_object()) {
    return ReportKind::run_report;
  }
  refuse(MergeProblem::kBadInput, input.source + ": JSON, but not a report of tv-replay run");
}

}  // namespace

// The form for inputs with no files joined from shards' segments.
std::string mergeReports(const std::vector<MergeInput>& inputs) { return mergeReports(inputs, {}); }

std::string mergeReports(const std::vector<MergeInput>& inputs,
                         const std::vector<JoinedEvalFile>& joined) {
  // Refusing an empty list here is what makes inputs.front() and *kind valid in everything below.
  if (inputs.empty()) refuse(MergeProblem::kMismatch, "nothing to merge");
  std::vector<JsonInput> documents;
  std::vector<std::string> texts;
  std::optional<ReportKind> kind;
  for (const MergeInput& input : inputs) {
    json doc;
    const ReportKind this_kind = kindOf(input, doc);
    // The first input's kind is the reference; a later input of another kind is refused, naming
    // both kinds.
    if (kind && this_kind != *kind) {
      refuse(MergeProblem::kMismatch, inputs.front().source + " is " + kindName(*kind) + " but " +
                                          input.source + " is " + kindName(this_kind));
    }
    kind = this_kind;
    documents.push_back({input.source, std::move(doc)});
    // The raw texts are kept because the evaluation merger parses each one again into an
    // EvalReport.
    texts.push_back(input.text);
  }
  switch (*kind) {
    case ReportKind::run_report:
      return mergeRunReports(documents);
    case ReportKind::eval_report:
      return mergeEvalReports(documents, texts, joined);
    case ReportKind::junit:
      // The JUnit merger reads the original inputs, since kindOf parsed no document for XML.
      return mergeJunitReports(inputs);
  }
  return "";
}

}  // namespace tv
