/*
 * Gives Python the library's scoring and report comparison. score_report turns each file's (time,
 * confidence) detections into triggers and its (start, end, label) events into checked
 * annotations, matches them under one early/late window, gathers the per-file scores into corpus
 * metrics at the requested confidence, and returns the report as JSON text. diff_reports parses
 * two report texts, compares them with diffReports and flattens the result into a dict of lists,
 * metric triples and table and markdown renderings. A report that cannot be parsed raises
 * InputError; bad events throw std::invalid_argument, which pybind11 raises as ValueError.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "eval/diff_text.h"
#include "eval/eval_report.h"
#include "eval/scoring.h"
#include "python/src/bindings.h"
#include "python/src/errors.h"
#include "replay/version.h"

namespace py = pybind11;

namespace tv::python {
namespace {

// One file's detections to score: its key, (time, confidence) pairs, (start, end, label) events
// and the audio's length in seconds.
using Detection = std::pair<double, float>;
using Event = std::tuple<double, double, std::string>;
using ScoredFile = std::tuple<std::string, std::vector<Detection>, std::vector<Event>, double>;

// The events of one file as the annotations hold them: sorted by start, checked as an events
// table's are; std::invalid_argument naming the file and the event otherwise.
std::vector<AnnotatedEvent> annotatedEvents(const std::string& key,
                                            const std::vector<Event>& events) {
  std::vector<AnnotatedEvent> annotated;
  for (const auto& [start, end, label] : events) {
    // Written as negations so that NaN, for which every comparison is false, is refused along with
    // a negative start or an end before its start.
    if (!(start >= 0.0) || !(end >= start)) {
      throw std::invalid_argument(key + ": event " + std::to_string(start) + "-" +
                                  std::to_string(end) + " s: needs 0 <= start <= end");
    }
    annotated.push_back({start, end, label});
  }
  // Sorting by start lets each event be checked only against the one before it. For example, with
  // (0, 10), (2, 3), (5, 6) the pair (0, 10), (2, 3) already throws. Events that only touch, such
  // as (0, 2) and (2, 3), pass because 2 < 2 is false.
  std::sort(annotated.begin(), annotated.end(),
            [](const AnnotatedEvent& a, const AnnotatedEvent& b) { return a.start_s < b.start_s; });
  for (std::size_t i = 1; i < annotated.size(); ++i) {
    if (annotated[i].start_s < annotated[i - 1].end_s) {
      throw std::invalid_argument(key + ": events overlap at " +
                                  std::to_string(annotated[i].start_s) + " s");
    }
  }
  return annotated;
}

std::vector<TriggerEvent> triggersOf(const std::vector<Detection>& detections) {
  std::vector<TriggerEvent> triggers;
  // Every detection becomes a trigger with the same "Triggered" label. The stable sort orders them
  // by time and keeps the caller's order among detections at equal times.
  for (const auto& [t, confidence] : detections) triggers.push_back({t, confidence, "Triggered"});
  std::stable_sort(triggers.begin(), triggers.end(),
                   [](const TriggerEvent& a, const TriggerEvent& b) { return a.t_s < b.t_s; });
  return triggers;
}

// Scores detections a caller already has with the run's matching, and gives the result as an
// evaluation report's text: its files with their hits, misses and false accepts, and the metrics
// over them with their intervals.
std::string scoreReport(const std::vector<ScoredFile>& files, double early_s, double late_s,
                        double confidence) {
  EvalReport report;
  report.tool_version = kVersion;
  // Left empty because the detections come from the caller and not from a corpus on disk.
  report.corpus_root = "";
  report.match = MatchWindow{early_s, late_s};
  std::vector<FileScore> scores;
  for (const auto& [key, detections, events, duration_s] : files) {
    EvalFile file;
    file.key = key;
    file.duration_s = duration_s;
    file.triggers = triggersOf(detections);
    file.scored = true;
    // annotatedEvents may throw for any file. The exception leaves the whole call, so no partial
    // report is returned.
    file.score =
        matchTriggers(file.triggers, annotatedEvents(key, events), report.match, duration_s, {}, 1);
    // A copy of each score is kept in input order, so corpusMetrics sees the same files the report
    // lists.
    scores.push_back(file.score);
    report.files.push_back(std::move(file));
  }
  report.metrics = corpusMetrics(scores, confidence);
  return evalReportJson(report);
}

// Turns a parse failure into InputError that carries the parser's message. raise never returns, so
// the catch branch needs no return.
EvalReport parsedReport(const std::string& text, const std::string& source) {
  try {
    return parseEvalReport(text, source);
  } catch (const EvalReportError& e) {
    raise(errorTypes().input, std::string("cannot read evaluation report: ") + e.what());
  }
}

py::dict diffReportsOf(const std::string& base_text, const std::string& base_name,
                       const std::string& new_text, const std::string& new_name,
                       double latency_slack_ms, std::optional<double> alpha) {
  const EvalReport base = parsedReport(base_text, base_name);
  const EvalReport candidate = parsedReport(new_text, new_name);
  const ReportDiff diff =
      diffReports(base, candidate, DiffOptions{latency_slack_ms / 1000.0, alpha});
  py::dict result;
  result["regressions"] = diff.regressions;
  result["not_significant"] = diff.not_significant;
  result["added"] = diff.added;
  result["removed"] = diff.removed;
  std::vector<std::string> changed;
  // Only the keys of the differing files are passed on, not their per-file details.
  for (const FileDiff& file : diff.files) changed.push_back(file.key);
  result["changed"] = changed;
  py::list metrics;
  for (const MetricDelta& delta : diff.metrics) {
    // Each metric becomes a (name, base, candidate) tuple, in the order diffReports gives them.
    metrics.append(py::make_tuple(delta.name, delta.base, delta.candidate));
  }
  result["metrics"] = metrics;
  // Only says whether the two runs' settings differ; the differences themselves are left out of
  // the dict.
  result["settings_differ"] = diff.settings.has_value();
  result["table"] = diffTable(diff);
  result["markdown"] = diffMarkdown(diff, base_name, new_name);
  return result;
}

}  // namespace

void bindEvaluation(py::module_& module) {
  // Each argument is bound by name, so Python calls can pass them as keywords.
  module.def("score_report", &scoreReport, py::arg("files"), py::arg("early_s"), py::arg("late_s"),
             py::arg("confidence"),
             "Scores (key, detections, events, duration_s) tuples with the run's matching; the "
             "result is an evaluation report's text.");
  module.def("diff_reports", &diffReportsOf, py::arg("base"), py::arg("base_name"), py::arg("new"),
             py::arg("new_name"), py::arg("latency_slack_ms"), py::arg("alpha"),
             "Compares two evaluation reports' texts as `tv-replay diff` does.");
}

}  // namespace tv::python
