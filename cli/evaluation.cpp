#include "cli/evaluation.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "cli/diff_command.h"
#include "cli/html_command.h"
#include "cli/interrupt.h"
#include "cli/reference_detector.h"
#include "cli/status.h"
#include "cli/verdict.h"
#include "replay/version.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

// Points of a timeline: enough for a picture of any file, small in the report.
constexpr std::size_t kTimelinePoints = 1000;

std::string fixed(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

std::string fixedOrNa(const std::optional<double>& value, int decimals) {
  return value ? fixed(*value, decimals) : "n/a";
}

// Milliseconds for latencies: the console's unit, and the gate's.
std::string milliseconds(const std::optional<double>& seconds) {
  return seconds ? fixed(*seconds * 1000.0, 0) + " ms" : "n/a";
}

// Whether the report keeps each file's timeline: asked for, or needed by the page.
bool keepsTimelines(const EvaluationOptions& options) {
  return options.timeline || !options.html.empty();
}

bool wantsEvaluationFigures(const EvaluationOptions& options) {
  const CorpusGates& gates = options.gates;
  return gates.max_miss_rate || gates.max_false_accepts_per_hour || gates.max_latency_p90_ms ||
         !options.sweep.empty();
}

// Reads the manifest's annotations and --events; AnnotationError passes to the caller.
std::optional<Annotations> readAnnotations(const RunOptions& options, bool& from_events_table,
                                           std::string& conflict) {
  std::optional<Annotations> manifest;
  if (!options.manifest.empty()) manifest = readManifestAnnotations(options.manifest);
  const bool manifest_has_events = manifest && !manifest->files.empty();
  if (options.evaluation.events.empty()) {
    if (!manifest_has_events) return std::nullopt;
    return manifest;
  }
  if (manifest_has_events) {
    conflict = "--events " + options.evaluation.events.string() + " and the manifest " +
               options.manifest.string() + " both give events; use one of them";
    return std::nullopt;
  }
  Annotations table = readEventsTable(options.evaluation.events);
  if (manifest) table.match = manifest->match;
  from_events_table = true;
  return table;
}

MatchWindow windowOf(const Annotations& annotations, const EvaluationOptions& options) {
  MatchWindow window = annotations.match;
  if (options.early_s) window.early_s = *options.early_s;
  if (options.late_s) window.late_s = *options.late_s;
  return window;
}

// ---- Console figures -------------------------------------------------------------------------

std::string labelSuffix(const std::string& label) { return label.empty() ? "" : " " + label; }

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ", ") + items[i];
  return text;
}

// "<separator><heading> a, b", or nothing for no items.
std::string listOf(const std::string& separator, const std::string& heading,
                   const std::vector<std::string>& items) {
  return items.empty() ? "" : separator + heading + " " + joined(items);
}

std::vector<std::string> missesOf(const FileScore& score) {
  std::vector<std::string> items;
  for (const Miss& miss : score.misses) items.push_back(describeMiss(miss));
  return items;
}

std::vector<std::string> falseAcceptsOf(const FileScore& score) {
  std::vector<std::string> items;
  for (const FalseAccept& fa : score.false_accepts) items.push_back(describeFalseAccept(fa));
  return items;
}

std::string eventCountsLine(const EventMetrics& m) {
  return "events=" + std::to_string(m.events) + " hits=" + std::to_string(m.hits) +
         " misses=" + std::to_string(m.misses) + " miss_rate=" + fixedOrNa(m.miss_rate, 3) +
         " recall=" + fixedOrNa(m.recall, 3);
}

std::string latencyFigures(const EventMetrics& m) {
  return "median=" + milliseconds(m.latency_median_s) + " p90=" + milliseconds(m.latency_p90_s) +
         " max=" + milliseconds(m.latency_max_s);
}

std::string metricsLines(const CorpusMetrics& m, std::uint32_t target_rate) {
  std::string text = "Events: files=" + std::to_string(m.files) +
                     " negative_files=" + std::to_string(m.negative_files) + " " +
                     eventCountsLine(m.events) + "\n";
  text += "False accepts: " + std::to_string(m.false_accepts) + " (repeats " +
          std::to_string(m.repeats) + "), " + fixedOrNa(m.false_accepts_per_hour_all, 2) +
          "/h over all " + fixed(m.audio_s, 1) + " s of scored audio, " +
          fixedOrNa(m.false_accepts_per_hour_negatives, 2) + "/h over the " +
          fixed(m.negative_audio_s, 1) + " s of negative recordings\n";
  text += "Latency from event end: " + latencyFigures(m.events) + "\n";
  for (const LabelMetrics& label : m.labels) {
    text += "Label " + label.label + ": " + eventCountsLine(label.metrics) + " latency " +
            latencyFigures(label.metrics) + "\n";
  }
  const double block_ms = 1000.0 * static_cast<double>(kReplayBlockFrames) / target_rate;
  text += "Trigger times are block start times: resolution " + fixed(block_ms, 2) + " ms (" +
          std::to_string(kReplayBlockFrames) + " frames at " + std::to_string(target_rate) +
          " Hz)\n";
  return text;
}

std::string sweepLines(const RunEvaluation& evaluation) {
  std::ostringstream out;
  out << "Sweep of --on-threshold (recorded confidences, a fresh state machine per file):\n"
      << std::left << std::setw(12) << "threshold" << std::right << std::setw(12) << "miss_rate"
      << std::setw(12) << "FA/h" << std::setw(16) << "latency_p90"
      << "\n";
  for (const SweepRow& row : evaluation.sweep) {
    out << std::left << std::setw(12) << fixed(row.threshold, 4) << std::right << std::setw(12)
        << fixedOrNa(row.miss_rate, 3) << std::setw(12) << fixedOrNa(row.false_accepts_per_hour, 2)
        << std::setw(16) << milliseconds(row.latency_p90_s) << "\n";
  }
  if (const std::optional<OperatingPoint>& point = evaluation.operating_point) {
    out << "Operating point for FA/h <= " << point->target_false_accepts_per_hour << ": ";
    if (point->row) {
      const SweepRow& row = evaluation.sweep[*point->row];
      out << "threshold " << fixed(row.threshold, 4) << " (miss_rate "
          << fixedOrNa(row.miss_rate, 3) << ", FA/h " << fixedOrNa(row.false_accepts_per_hour, 2)
          << ")\n";
    } else {
      out << "none (no threshold stays within it)\n";
    }
  }
  return out.str();
}

// ---- Sweep -----------------------------------------------------------------------------------

StateMachineFactory referenceStateMachines(const TriggerSettings& settings) {
  return [settings](double threshold) -> std::unique_ptr<TriggerStateMachine> {
    TriggerSettings at = settings;
    at.on_threshold = static_cast<float>(threshold);
    return std::make_unique<ThresholdTrigger>(at);
  };
}

std::vector<SweepRow> sweepRuns(const std::vector<FileRun>& runs,
                                const std::vector<double>& thresholds) {
  std::vector<SweptFile> swept;
  for (const FileRun& run : runs) {
    if (run.sweep) swept.push_back(*run.sweep);
  }
  return sweepRowsOf(thresholds, std::move(swept));
}

// ---- Evaluation report -----------------------------------------------------------------------

nlohmann::json settingsJson(const RunOptions& options) {
  return {{"detector",
           {{"name", "block-energy"},
            {"floor_db", options.energy.floor_db},
            {"ceiling_db", options.energy.ceiling_db}}},
          {"state_machine",
           {{"name", "threshold"},
            {"on_threshold", static_cast<double>(options.trigger.on_threshold)},
            {"min_above_ms", options.trigger.min_above_ms},
            {"release_ms", options.trigger.release_ms}}},
          {"carry_state", options.carry_state},
          {"max_duration_s", options.cfg.max_duration_s}};
}

EvalFile evalFileOf(const FileRun& run) {
  EvalFile file;
  file.key = run.planned.key;
  if (run.source) file.source = sourceFormatOf(*run.source);
  file.duration_s = run.result.duration_s;
  file.error = run.result.error;
  file.triggers = run.result.triggers;
  file.expected_triggers = run.result.expected_triggers;
  file.tolerance = run.result.tolerance;
  file.count_pass = run.evaluation ? run.evaluation->count_pass : run.result.pass;
  if (run.evaluation) {
    file.scored = true;
    file.score = run.evaluation->score;
    file.verdict = run.evaluation->verdict;
  }
  file.timeline = run.timeline;
  return file;
}

// ---- CSV -------------------------------------------------------------------------------------

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string statusWord(const ReplayResult& r) {
  if (failedToLoad(r)) return "ERROR";
  return r.pass ? "PASS" : "FAIL";
}

std::string csvRow(const FileRun& run) {
  const ReplayResult& r = run.result;
  std::vector<std::string> fields = {
      run.planned.key,
      statusWord(r),
      fixed(r.duration_s, 6),
      std::to_string(run.result.triggers.size()),
      r.expected_triggers ? std::to_string(*r.expected_triggers) : "",
      std::to_string(r.tolerance),
      run.evaluation ? "yes" : "no"};
  if (run.evaluation) {
    const FileScore& score = run.evaluation->score;
    const CorpusMetrics m = corpusMetrics({score});
    fields.insert(fields.end(), {std::to_string(m.events.events), std::to_string(m.events.hits),
                                 std::to_string(m.events.misses), std::to_string(m.false_accepts),
                                 std::to_string(m.repeats),
                                 m.events.latency_max_s ? fixed(*m.events.latency_max_s, 3) : ""});
  } else {
    fields.insert(fields.end(), 6, "");
  }
  fields.push_back(r.error.value_or(""));
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? "" : ",") + csvField(fields[i]);
  return line + "\n";
}

}  // namespace

int readEvaluationInputs(const RunOptions& options, EvaluationInputs& inputs) {
  if (!options.evaluation.events.empty()) {
    if (const int status = checkFilesReadable({options.evaluation.events})) return status;
  }
  std::string conflict;
  try {
    inputs.annotations = readAnnotations(options, inputs.from_events_table, conflict);
  } catch (const AnnotationError& e) {
    return fail(kExitBadInput, e.what());
  }
  if (!conflict.empty()) return failUsage(Command::run, conflict);
  if (!inputs.annotations && wantsEvaluationFigures(options.evaluation)) {
    return failUsage(Command::run,
                     "gates and --sweep need annotated events (\"events\" in the manifest, or "
                     "--events)");
  }
  if (inputs.annotations) inputs.window = windowOf(*inputs.annotations, options.evaluation);
  if (!options.evaluation.sweep.empty())
    inputs.thresholds = parseThresholds(options.evaluation.sweep);
  if (!options.evaluation.baseline.empty()) {
    EvalReport baseline;
    if (const int status = checkFilesReadable({options.evaluation.baseline})) return status;
    if (const int status = readReportFile(options.evaluation.baseline, baseline)) return status;
    inputs.baseline = std::move(baseline);
  }
  return kExitOk;
}

void annotatePlan(const EvaluationInputs& inputs, std::vector<PlannedFile>& files) {
  if (!inputs.annotations) return;
  for (PlannedFile& file : files) {
    const FileAnnotation* found = findAnnotation(*inputs.annotations, file.key);
    if (!found) continue;
    file.annotation = *found;
    if (inputs.from_events_table) {
      file.annotation->has_expected_triggers = file.expectation.has_value();
    } else if (!found->has_expected_triggers) {
      file.expectation.reset();  // the manifest reader's default count of 0 was never asked for
    }
  }
}

TraceOptions traceOptionsFor(const EvaluationOptions& options) {
  TraceOptions trace;
  trace.keep_confidences = !options.sweep.empty() || keepsTimelines(options);
  trace.keep_levels = keepsTimelines(options);
  return trace;
}

void scoreRun(FileRun& run, const MatchWindow& window) {
  if (!run.planned.annotation) return;
  FileEvaluation evaluation;
  evaluation.score = scoreFile(run.trace, *run.planned.annotation, window);
  evaluation.verdict = judgeFile(evaluation.score, *run.planned.annotation, run.result);
  evaluation.count_pass = run.result.pass;
  if (!failedToLoad(run.result)) {
    run.result.pass = evaluation.verdict.pass;
    run.result.exit_code = run.result.pass ? kExitOk : kExitExpectationMissed;
  }
  run.evaluation = std::move(evaluation);
}

void condenseRun(FileRun& run, const RunOptions& options, const EvaluationInputs& inputs) {
  if (keepsTimelines(options.evaluation) && !failedToLoad(run.result)) {
    run.timeline = makeTimeline(run.trace, kTimelinePoints);
  }
  if (!inputs.thresholds.empty() && run.planned.annotation) {
    run.sweep =
        sweepFile(AnnotatedTrace{run.planned.key, run.trace, *run.planned.annotation},
                  inputs.window, inputs.thresholds, referenceStateMachines(options.trigger));
  }
  std::vector<float>().swap(run.trace.confidences);  // their memory too, not only their values
  std::vector<LevelRange>().swap(run.trace.levels);
  // The triggers are kept once, in the result, without spare capacity: the trace's and the
  // result's comparison copy hold the same events.
  std::vector<TriggerEvent>().swap(run.trace.triggers);
  std::vector<TriggerEvent>().swap(run.result.trigger_output);
  run.result.triggers.shrink_to_fit();
}

std::string describeMiss(const Miss& miss) {
  return fixed(miss.event.start_s, 3) + "-" + fixed(miss.event.end_s, 3) + " s" +
         labelSuffix(miss.event.label);
}

std::string describeFalseAccept(const FalseAccept& fa) {
  return fixed(fa.trigger.t_s, 3) + " s" + (fa.repeat ? " (repeat)" : "");
}

std::string eventLine(const FileRun& run) {
  if (!run.evaluation || failedToLoad(run.result)) return "";
  const FileScore& score = run.evaluation->score;
  const std::size_t events = score.hits.size() + score.misses.size();
  if (events == 0) {
    return "    negative recording: false_accepts=" + std::to_string(score.false_accepts.size()) +
           listOf("  ", "false accepts at", falseAcceptsOf(score)) + "\n";
  }
  return "    events=" + std::to_string(events) + " hits=" + std::to_string(score.hits.size()) +
         " misses=" + std::to_string(score.misses.size()) +
         " false_accepts=" + std::to_string(score.false_accepts.size()) +
         listOf("  ", "missed", missesOf(score)) +
         listOf("  ", "false accepts at", falseAcceptsOf(score)) + "\n";
}

RunEvaluation evaluateRuns(const RunOptions& options, const std::vector<FileRun>& runs,
                           const EvaluationInputs& inputs) {
  RunEvaluation evaluation;
  std::vector<FileScore> scores;
  for (const FileRun& run : runs) {
    if (run.evaluation) scores.push_back(run.evaluation->score);
  }
  evaluation.scored = inputs.annotations.has_value();
  evaluation.metrics = corpusMetrics(scores);
  if (evaluation.scored && !options.evaluation.sweep.empty()) {
    evaluation.sweep = sweepRuns(runs, inputs.thresholds);
    if (const std::optional<double> target = options.evaluation.target_false_accepts_per_hour) {
      evaluation.operating_point =
          OperatingPoint{*target, operatingPoint(evaluation.sweep, *target)};
    }
  }
  return evaluation;
}

std::string evaluationLines(const RunEvaluation& evaluation, std::uint32_t target_rate) {
  if (!evaluation.scored) return "";
  return metricsLines(evaluation.metrics, target_rate) +
         (evaluation.sweep.empty() ? "" : sweepLines(evaluation));
}

EvalReport evalReportOf(const RunOptions& options, const std::vector<FileRun>& runs,
                        const EvaluationInputs& inputs, const RunEvaluation& evaluation) {
  EvalReport report;
  report.tool_version = kVersion;
  report.settings = settingsJson(options);
  report.corpus_root = options.path.generic_string();
  report.target_rate = options.cfg.target_rate;
  report.match = inputs.window;
  for (const FileRun& run : runs) report.files.push_back(evalFileOf(run));
  report.metrics = evaluation.metrics;
  report.sweep = evaluation.sweep;
  report.operating_point = evaluation.operating_point;
  if (const int signal = interruptSignal()) report.interrupted_by = signalName(signal);
  report.stopped_by = evaluation.stopped_by;
  return report;
}

std::string csvTable(const std::vector<FileRun>& runs) {
  std::string text =
      "key,status,duration_s,triggers,expected_triggers,tolerance,scored,events,hits,misses,"
      "false_accepts,repeats,latency_max_s,error\n";
  for (const FileRun& run : runs) text += csvRow(run);
  return text;
}

std::vector<std::pair<std::string, std::string>> metricProperties(const RunEvaluation& evaluation) {
  if (!evaluation.scored) return {};
  const CorpusMetrics& m = evaluation.metrics;
  const auto number = [](const std::optional<double>& value) {
    if (!value) return std::string("n/a");
    std::ostringstream text;
    text << std::setprecision(10) << *value;
    return text.str();
  };
  return {{"scored_files", std::to_string(m.files)},
          {"negative_files", std::to_string(m.negative_files)},
          {"events", std::to_string(m.events.events)},
          {"hits", std::to_string(m.events.hits)},
          {"misses", std::to_string(m.events.misses)},
          {"miss_rate", number(m.events.miss_rate)},
          {"recall", number(m.events.recall)},
          {"false_accepts", std::to_string(m.false_accepts)},
          {"false_accepts_per_hour_all", number(m.false_accepts_per_hour_all)},
          {"false_accepts_per_hour_negatives", number(m.false_accepts_per_hour_negatives)},
          {"latency_median_s", number(m.events.latency_median_s)},
          {"latency_p90_s", number(m.events.latency_p90_s)},
          {"latency_max_s", number(m.events.latency_max_s)}};
}

std::vector<std::string> failureNotes(const std::vector<FileRun>& runs) {
  std::vector<std::string> notes;
  for (const FileRun& run : runs) {
    std::string note;
    if (run.evaluation) {
      const FileScore& score = run.evaluation->score;
      note = listOf("\n", "missed events:", missesOf(score)) +
             listOf("\n", "false accepts at", falseAcceptsOf(score));
    }
    notes.push_back(note);
  }
  return notes;
}

std::vector<OutputFile> evaluationOutputs(const EvaluationOptions& options) {
  return {{"--eval-report", options.eval_report},
          {"--html", options.html},
          {"--csv", options.csv},
          {"--markdown", options.markdown}};
}

std::vector<fs::path> evaluationInputPaths(const EvaluationOptions& options) {
  std::vector<fs::path> paths;
  for (const fs::path& path : {options.events, options.baseline}) {
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

int concludeEvaluation(const RunOptions& options, const std::vector<FileRun>& runs,
                       const EvaluationInputs& inputs, const RunEvaluation& evaluation) {
  const EvaluationOptions& wanted = options.evaluation;
  int status = kExitOk;
  if (!wanted.eval_report.empty() || !wanted.html.empty() || inputs.baseline) {
    const EvalReport report = evalReportOf(options, runs, inputs, evaluation);
    status = saveOutput({"--eval-report", wanted.eval_report}, [&](const fs::path& path) {
      return writeTextFile(path, evalReportJson(report));
    });
    std::optional<ReportDiff> diff;
    if (inputs.baseline) diff = diffWithSlack(*inputs.baseline, report, wanted.latency_slack_ms);
    status = std::max(status, saveHtmlPage({"--html", wanted.html}, report, diff));
    if (diff) {
      status = std::max(status, showComparison(*diff, {"--markdown", wanted.markdown},
                                               wanted.baseline.string(), "this run"));
    }
  }
  status = std::max(status, saveOutput({"--csv", wanted.csv}, [&](const fs::path& path) {
                      return writeTextFile(path, csvTable(runs));
                    }));
  for (const GateFailure& failure : checkGates(evaluation.metrics, wanted.gates)) {
    std::cerr << "tv-replay: gate " + describeGateFailure(failure) + "\n";
    status = std::max(status, kExitExpectationMissed);
  }
  return status;
}

}  // namespace tv::cli
