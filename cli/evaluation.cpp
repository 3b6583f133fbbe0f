/*
 * Turns a run's replayed file records into what the user sees and keeps: console lines, a CSV
 * table, the JSON evaluation report, an HTML page, clips, a Markdown comparison with a baseline
 * and gate verdicts. readEvaluationInputs gathers the annotations, tags, grouping keys, thresholds
 * and baseline into one EvaluationInputs, and groupPlan tags the planned files with their groups.
 * eventLine, evaluationLines and comparisonLines format the per-file and corpus figures.
 * concludeEvaluation then writes every requested output and checks the gates. Each step that can
 * fail returns an exit status, and steps are combined with std::max, so the highest status of any
 * step is the run's.
 */
#include "cli/evaluation.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "cli/clips_command.h"
#include "cli/diff_command.h"
#include "cli/figures.h"
#include "cli/html_command.h"
#include "cli/interrupt.h"
#include "cli/status.h"
#include "cli/verdict.h"
#include "detectors/reference.h"
#include "eval/groups.h"
#include "eval/junit.h"
#include "replay/version.h"
#include "run/run_inputs.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

// Fixed-point text with a set number of decimals: fixed(0.12345, 3) gives "0.123" and fixed(12.0,
// 1) gives "12.0".
std::string fixed(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

// Rates that are undefined have no value; they print as "n/a" instead of a number, for example a
// miss rate over zero events.
std::string fixedOrNa(const std::optional<double>& value, int decimals) {
  return value ? fixed(*value, decimals) : "n/a";
}

// Milliseconds for latencies: the console's unit, and the gate's.
std::string milliseconds(const std::optional<double>& seconds) {
  // Seconds become whole milliseconds with the unit appended: 0.2346 s prints as "235 ms".
  return seconds ? fixed(*seconds * 1000.0, 0) + " ms" : "n/a";
}

// These are the figures that need annotated events: any gate, a threshold sweep, or grouping.
// readEvaluationInputs refuses them when no annotations were found.
bool wantsEvaluationFigures(const EvaluationOptions& options) {
  const CorpusGates& gates = options.gates;
  return gates.max_miss_rate || gates.max_false_accepts_per_hour || gates.max_latency_p90_ms ||
         !options.sweep.empty() || !options.group_by.empty();
}

// How many nearest misses the console lists.
constexpr std::size_t kNearMissesShown = 5;

// A file's group in the reports: only a scored file has one.
GroupValues groupOfRun(const FileRecord& run) {
  // Unscored files get an empty GroupValues, so they join no group in the group table or the CSV
  // group column.
  return run.evaluation ? run.planned.group : GroupValues{};
}

// Reads the manifest's annotations and --events; AnnotationError passes to the caller.
std::optional<PlanAnnotations> readAnnotations(const RunOptions& options, std::string& conflict) {
  // Only AnnotationConflict is caught here. It becomes a usage message in `conflict` plus nullopt,
  // and the caller turns that into a usage failure; any other AnnotationError reaches the caller's
  // own handler.
  try {
    return readPlanAnnotations(options.manifest, options.evaluation.events);
  } catch (const AnnotationConflict&) {
    conflict = "--events " + options.evaluation.events.string() + " and the manifest " +
               options.manifest.string() + " both give events; use one of them";
    return std::nullopt;
  }
}

// The tags (the manifest's, each file's overridden by --tags) and the grouping keys.
int readConditions(const EvaluationOptions& options, EvaluationInputs& inputs) {
  // The --tags file is checked only when one is named; an unreadable file returns its status
  // before any tags are read.
  if (!options.tags.empty()) {
    if (const int status = checkFilesReadable({options.tags})) return status;
  }
  try {
    // A malformed tags file is bad input, reported with the exception's message.
    inputs.tags = runTags(inputs.annotations, options.tags);
  } catch (const AnnotationError& e) {
    return fail(kExitBadInput, e.what());
  }
  // Without --group-by, grouping stays empty; that later drops the group column from the CSV
  // header and rows alike.
  if (!options.group_by.empty()) inputs.grouping = parseGroupBy(options.group_by);
  return kExitOk;
}

// ---- Console figures -------------------------------------------------------------------------

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  // Items are joined with ", ": {"a", "b", "c"} gives "a, b, c".
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ", ") + items[i];
  return text;
}

// "<separator><heading> a, b", or nothing for no items.
std::string listOf(const std::string& separator, const std::string& heading,
                   const std::vector<std::string>& items) {
  // listOf("  ", "missed", {"x", "y"}) gives "  missed x, y". The separator only appears when
  // there is something to list, so an empty list adds no stray spaces.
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
  // Each rate is followed directly by its confidence interval suffix, which depends on the
  // interval being present.
  return "events=" + std::to_string(m.events) + " hits=" + std::to_string(m.hits) +
         " misses=" + std::to_string(m.misses) + " miss_rate=" + fixedOrNa(m.miss_rate, 3) +
         intervalSuffix(m.miss_rate_ci, 3) + " recall=" + fixedOrNa(m.recall, 3) +
         intervalSuffix(m.recall_ci, 3);
}

std::string latencyFigures(const EventMetrics& m, double confidence) {
  // The quantile (0.5 for the median, 0.9 for p90) and the confidence level are passed along so
  // the interval suffix can describe its bound.
  return "median=" + milliseconds(m.latency_median_s) +
         latencyIntervalSuffix(m.latency_median_s_ci, m.latency_median_s, 0.5, confidence) +
         " p90=" + milliseconds(m.latency_p90_s) +
         latencyIntervalSuffix(m.latency_p90_s_ci, m.latency_p90_s, 0.9, confidence) +
         " max=" + milliseconds(m.latency_max_s);
}

// How the triggers were timed; the block clock's line kept byte-stable: scripts and CI jobs parse
// it.
std::string triggerTimeLine(std::uint32_t target_rate, bool detector_times) {
  // A detector that reports its own detections sets its own trigger times, so no block resolution
  // applies.
  if (detector_times) {
    return "Trigger times are the detector's own: it reports its detections (block clock "
           "not used)\n";
  }
  // One block of kReplayBlockFrames frames at target_rate Hz lasts 1000 × frames / rate ms,
  // printed with two decimals. The wording of this line must not change.
  const double block_ms = 1000.0 * static_cast<double>(kReplayBlockFrames) / target_rate;
  return "Trigger times are block start times: resolution " + fixed(block_ms, 2) + " ms (" +
         std::to_string(kReplayBlockFrames) + " frames at " + std::to_string(target_rate) +
         " Hz)\n";
}

std::string metricsLines(const CorpusMetrics& m, std::uint32_t target_rate, bool detector_times) {
  // Lines are built in this order: event counts, false accepts, the zero-false-accepts line,
  // overall latency, one line per label, then how triggers were timed.
  std::string text = "Events: files=" + std::to_string(m.files) +
                     " negative_files=" + std::to_string(m.negative_files) + " " +
                     eventCountsLine(m.events) + "\n";
  // False accepts per hour are given against two denominators: all scored audio, and only the
  // negative recordings, each with its own interval.
  text += "False accepts: " + std::to_string(m.false_accepts) + " (repeats " +
          std::to_string(m.repeats) + "), " + fixedOrNa(m.false_accepts_per_hour_all, 2) + "/h" +
          intervalSuffix(m.false_accepts_per_hour_all_ci, 2) + " over all " + fixed(m.audio_s, 1) +
          " s of scored audio, " + fixedOrNa(m.false_accepts_per_hour_negatives, 2) + "/h" +
          intervalSuffix(m.false_accepts_per_hour_negatives_ci, 2) + " over the " +
          fixed(m.negative_audio_s, 1) + " s of negative recordings\n";
  text += zeroFalseAcceptsLine(m);
  text += "Latency from event end: " + latencyFigures(m.events, m.confidence) + "\n";
  for (const LabelMetrics& label : m.labels) {
    text += "Label " + label.label + ": " + eventCountsLine(label.metrics) + " latency " +
            latencyFigures(label.metrics, m.confidence) + "\n";
  }
  text += triggerTimeLine(target_rate, detector_times);
  return text;
}

std::string sweepLines(const RunFigures& evaluation) {
  std::ostringstream out;
  // Column widths are 12, 12, 12 and 16 characters. The threshold column is left-aligned and the
  // figures are right-aligned, so the header and the rows line up.
  out << "Sweep of --on-threshold (recorded confidences, a fresh state machine per file):\n"
      << std::left << std::setw(12) << "threshold" << std::right << std::setw(12) << "miss_rate"
      << std::setw(12) << "FA/h" << std::setw(16) << "latency_p90"
      << "\n";
  for (const SweepRow& row : evaluation.sweep) {
    out << std::left << std::setw(12) << fixed(row.threshold, 4) << std::right << std::setw(12)
        << fixedOrNa(row.miss_rate, 3) << std::setw(12) << fixedOrNa(row.false_accepts_per_hour, 2)
        << std::setw(16) << milliseconds(row.latency_p90_s) << "\n";
  }
  // An operating point whose row is empty means no swept threshold kept FA/h within the target.
  // Otherwise row is an index into evaluation.sweep.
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

std::string argSweepLines(const ArgSweepFigures& sweep) {
  std::ostringstream out;
  // Laid out like the threshold sweep, except that the value column is 16 wide and prints each
  // value as its text.
  out << "Sweep of --sweep-arg " << sweep.name
      << " (one detector per value, each file decoded once):\n"
      << std::left << std::setw(16) << "value" << std::right << std::setw(12) << "miss_rate"
      << std::setw(12) << "FA/h" << std::setw(16) << "latency_p90"
      << "\n";
  for (const ArgSweepRow& row : sweep.rows) {
    out << std::left << std::setw(16) << row.value << std::right << std::setw(12)
        << fixedOrNa(row.miss_rate, 3) << std::setw(12) << fixedOrNa(row.false_accepts_per_hour, 2)
        << std::setw(16) << milliseconds(row.latency_p90_s) << "\n";
  }
  if (const std::optional<OperatingPoint>& point = sweep.operating_point) {
    out << "Operating point for FA/h <= " << point->target_false_accepts_per_hour << ": ";
    if (point->row) {
      // The operating point's row is an index into sweep.rows, the same list printed above.
      const ArgSweepRow& row = sweep.rows[*point->row];
      out << sweep.name << " " << row.value << " (miss_rate " << fixedOrNa(row.miss_rate, 3)
          << ", FA/h " << fixedOrNa(row.false_accepts_per_hour, 2) << ")\n";
    } else {
      out << "none (no value stays within it)\n";
    }
  }
  return out.str();
}

// ---- CSV -------------------------------------------------------------------------------------

std::string csvField(const std::string& text) {
  // Fields with a comma, a quote, CR or LF are wrapped in quotes, with inner quotes doubled: a"b
  // becomes "a""b". Any other field passes unchanged.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string statusWord(const FileRecord& record) {
  // A failed replay is reported as ERROR whatever its outcome; only a file that replayed can PASS
  // or FAIL.
  if (failedToReplay(record)) return "ERROR";
  return record.outcome == FileOutcome::kPassed ? "PASS" : "FAIL";
}

// The interval columns of a file's row: miss rate and FA/h with their limits (empty where
// undefined).
std::vector<std::string> csvIntervalFields(const CorpusMetrics& m) {
  // Values use six decimals and are empty where undefined. The five columns are miss-rate
  // low/high, FA/h, FA/h low/high, matching the last five names of csvTable's header.
  const auto number = [](const std::optional<double>& value) {
    return value ? fixed(*value, 6) : std::string();
  };
  const auto low = [&](const std::optional<Interval>& ci) {
    return number(ci ? std::optional<double>(ci->low) : std::nullopt);
  };
  const auto high = [&](const std::optional<Interval>& ci) {
    return number(ci ? std::optional<double>(ci->high) : std::nullopt);
  };
  return {low(m.events.miss_rate_ci), high(m.events.miss_rate_ci),
          number(m.false_accepts_per_hour_all), low(m.false_accepts_per_hour_all_ci),
          high(m.false_accepts_per_hour_all_ci)};
}

std::string csvRow(const FileRecord& run, const EvaluationInputs& inputs, double confidence) {
  const ReplayResult& r = run.result;
  // The first seven columns. expected_triggers is empty for a file without an expectation.
  std::vector<std::string> fields = {
      run.planned.key,
      statusWord(run),
      fixed(r.duration_s, 6),
      std::to_string(run.result.triggers.size()),
      r.expected_triggers ? std::to_string(*r.expected_triggers) : "",
      std::to_string(r.tolerance),
      run.evaluation ? "yes" : "no"};
  // The per-file figures come from corpusMetrics over this single file's score. Unscored files get
  // six empty fields so every row keeps the header's column count.
  if (run.evaluation) {
    const FileScore& score = run.evaluation->score;
    const CorpusMetrics m = corpusMetrics({score}, confidence);
    fields.insert(fields.end(), {std::to_string(m.events.events), std::to_string(m.events.hits),
                                 std::to_string(m.events.misses), std::to_string(m.false_accepts),
                                 std::to_string(m.repeats),
                                 m.events.latency_max_s ? fixed(*m.events.latency_max_s, 3) : ""});
  } else {
    fields.insert(fields.end(), 6, "");
  }
  // The error column stays empty for a file that replayed.
  fields.push_back(r.error.value_or(""));
  if (run.evaluation) {
    // The single-file metrics are computed again here to get the interval columns; unscored rows
    // get five empty fields in their place.
    const std::vector<std::string> intervals =
        csvIntervalFields(corpusMetrics({run.evaluation->score}, confidence));
    fields.insert(fields.end(), intervals.begin(), intervals.end());
  } else {
    fields.insert(fields.end(), 5, "");
  }
  // The group column is appended only when grouping is set, matching the ",group" header column.
  if (!inputs.grouping.empty()) fields.push_back(describeGroup(groupOfRun(run)));
  std::string line;
  // Fields are joined with commas, each passed through csvField.
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? "" : ",") + csvField(fields[i]);
  return line + "\n";
}

}  // namespace

// Reading goes in order: the events file's readability, annotations, the conflict check, the
// features that need annotations, the match window, thresholds, tags and grouping, then the
// baseline. The first non-zero status is returned.
int readEvaluationInputs(const RunOptions& options, EvaluationInputs& inputs) {
  if (!options.evaluation.events.empty()) {
    if (const int status = checkFilesReadable({options.evaluation.events})) return status;
  }
  std::string conflict;
  try {
    inputs.annotations = readAnnotations(options, conflict);
  } catch (const AnnotationError& e) {
    return fail(kExitBadInput, e.what());
  }
  // Events given both by --events and the manifest are a usage error, not bad input.
  if (!conflict.empty()) return failUsage(Command::run, conflict);
  if (!inputs.annotations && wantsEvaluationFigures(options.evaluation)) {
    return failUsage(Command::run,
                     "gates and --sweep need annotated events (\"events\" in the manifest, or "
                     "--events)");
  }
  // --sweep-arg is refused without annotations, since its rows are miss rates and FA/h that need
  // scored files.
  if (!inputs.annotations && !options.detector_source.sweep_arg.empty()) {
    return failUsage(
        Command::run,
        "--sweep-arg needs annotated events (\"events\" in the manifest, or --events)");
  }
  if (inputs.annotations) {
    // The match window exists only with annotations. It comes from the annotations and the early
    // and late slack options.
    inputs.window = matchWindowOf(inputs.annotations->annotations, options.evaluation.early_s,
                                  options.evaluation.late_s);
  }
  if (!options.evaluation.sweep.empty())
    inputs.thresholds = parseThresholds(options.evaluation.sweep);
  if (const int status = readConditions(options.evaluation, inputs)) return status;
  // The baseline is checked readable and parsed; it is stored in inputs only when both steps
  // succeed.
  if (!options.evaluation.baseline.empty()) {
    EvalReport baseline;
    if (const int status = checkFilesReadable({options.evaluation.baseline})) return status;
    if (const int status = readReportFile(options.evaluation.baseline, baseline)) return status;
    inputs.baseline = std::move(baseline);
  }
  return kExitOk;
}

void groupPlan(const EvaluationInputs& inputs, std::vector<PlannedFile>& files) {
  // Forwards to the library grouping, with the tags and grouping keys read by
  // readEvaluationInputs.
  tv::groupPlan(inputs.tags, inputs.grouping, files);
}

bool keepsTimelines(const EvaluationOptions& options) {
  // Timelines are kept for --timeline and also for an HTML page, which draws them.
  return options.timeline || !options.html.empty();
}

std::string eventLine(const FileRecord& run) {
  // Unscored files and files that failed to replay get no event line.
  if (!run.evaluation || failedToReplay(run)) return "";
  const FileScore& score = run.evaluation->score;
  const std::size_t events = score.hits.size() + score.misses.size();
  // A file with neither hits nor misses had no events; it is shown as a negative recording with
  // only its false accepts.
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

std::string evaluationLines(const RunFigures& evaluation, const std::vector<FileRecord>& records,
                            std::uint32_t target_rate, bool detector_times) {
  if (!evaluation.scored) return "";
  // Misses from every scored file are gathered, tagged with their file key; nearestMisses keeps
  // the kNearMissesShown (5) closest for the console.
  std::vector<NearMiss> misses;
  for (const FileRecord& record : records) {
    if (!record.evaluation) continue;
    for (const Miss& miss : record.evaluation->score.misses) {
      misses.push_back({record.planned.key, miss});
    }
  }
  // Sections are appended in order: metrics, near misses, the group table, the threshold sweep,
  // then the argument sweep. Each optional section is left out when absent.
  return metricsLines(evaluation.metrics, target_rate, detector_times) +
         nearMissLines(nearestMisses(std::move(misses), kNearMissesShown)) +
         (evaluation.groups ? groupTable(*evaluation.groups) : "") +
         (evaluation.sweep.empty() ? "" : sweepLines(evaluation)) +
         (evaluation.arg_sweep ? argSweepLines(*evaluation.arg_sweep) : "");
}

std::string comparisonLines(const std::vector<std::string>& names,
                            const std::vector<RunFigures>& figures) {
  // Nothing is printed when there are no figures or the first detector's figures were not scored.
  if (figures.empty() || !figures.front().scored) return "";
  // The name column is at least 10 wide, or the longest name plus 2. For names "ref" and
  // "candidate-long" (14 characters) it is 16.
  std::size_t width = 10;
  for (const std::string& name : names) width = std::max(width, name.size() + 2);
  // The confidence level is taken from the first detector's figures and printed once for the whole
  // table.
  const double confidence = figures.front().metrics.confidence;
  std::ostringstream out;
  out << "Detectors compared (each file decoded once and fed to every one; intervals at "
      << fixed(confidence * 100.0, 0) << "%; the file lines above are " << names.front() << "'s):\n"
      << std::left << std::setw(static_cast<int>(width)) << "detector" << std::right << std::setw(7)
      << "events" << std::setw(8) << "misses" << std::setw(24) << "miss_rate" << std::setw(6)
      << "FAs" << std::setw(26) << "FA/h"
      << "  " << std::left << "latency_p90\n";
  for (std::size_t d = 0; d < figures.size(); ++d) {
    const CorpusMetrics& m = figures[d].metrics;
    out << std::left << std::setw(static_cast<int>(width)) << names[d] << std::right << std::setw(7)
        << m.events.events << std::setw(8) << m.events.misses << std::setw(24)
        << fixedOrNa(m.events.miss_rate, 3) + intervalSuffix(m.events.miss_rate_ci, 3)
        << std::setw(6) << m.false_accepts << std::setw(26)
        << fixedOrNa(m.false_accepts_per_hour_all, 2) +
               intervalSuffix(m.false_accepts_per_hour_all_ci, 2)
        << "  "
        << milliseconds(m.events.latency_p90_s) + latencyIntervalSuffix(m.events.latency_p90_s_ci,
                                                                        m.events.latency_p90_s, 0.9,
                                                                        confidence)
        << "\n";
  }
  // Each detector's own threshold sweep follows the table, headed by its name; detectors without a
  // sweep print nothing.
  for (std::size_t d = 0; d < figures.size(); ++d) {
    if (!figures[d].sweep.empty()) out << "Detector " << names[d] << ": " << sweepLines(figures[d]);
  }
  return out.str();
}

EvalReport evalReportOf(const RunOptions& options, const DetectorDescription& detector,
                        const std::optional<ShardPart>& shard,
                        const std::vector<FileRecord>& records, const EvaluationInputs& inputs,
                        const RunFigures& figures, const std::optional<std::string>& stopped_by) {
  RunIdentity identity;
  // The identity records the detector settings, corpus root, target rate, whether trigger times
  // are the detector's own, the match window, any stop reason and the shard.
  identity.settings = runSettingsJson(detector, options.carry_state, options.cfg.max_duration_s);
  identity.corpus_root = options.path.generic_string();
  identity.target_rate = options.cfg.target_rate;
  identity.detector_times = detector.reports_detections;
  identity.match = inputs.window;
  // A non-zero interruptSignal means a signal stopped the run; its name is recorded.
  if (const int signal = interruptSignal()) identity.interrupted_by = signalName(signal);
  identity.stopped_by = stopped_by;
  identity.shard = shard;
  return evalReportOf(records, figures, identity);
}

std::string csvTable(const std::vector<FileRecord>& runs, const EvaluationInputs& inputs,
                     double confidence) {
  // The header has 19 columns, matching csvRow's fields, with a trailing group column only when
  // grouping is set.
  std::string text =
      "key,status,duration_s,triggers,expected_triggers,tolerance,scored,events,hits,misses,"
      "false_accepts,repeats,latency_max_s,error,miss_rate_ci_low,miss_rate_ci_high,"
      "false_accepts_per_hour,false_accepts_per_hour_ci_low,false_accepts_per_hour_ci_high";
  text += inputs.grouping.empty() ? "\n" : ",group\n";
  for (const FileRecord& run : runs) text += csvRow(run, inputs, confidence);
  return text;
}

namespace {

// An argument sweep's table: one row per value, the sweep rows' figures.
std::string argSweepCsv(const ArgSweepFigures& sweep) {
  const auto number = [](const std::optional<double>& value) {
    return value ? fixed(*value, 6) : std::string();
  };
  // With --sweep-arg this table replaces the per-file CSV. Undefined figures are empty and numbers
  // use six decimals.
  std::string text = "arg,value,miss_rate,false_accepts_per_hour,latency_p90_s\n";
  for (const ArgSweepRow& row : sweep.rows) {
    text += csvField(sweep.name) + "," + csvField(row.value) + "," + number(row.miss_rate) + "," +
            number(row.false_accepts_per_hour) + "," + number(row.latency_p90_s) + "\n";
  }
  return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> metricProperties(const RunFigures& evaluation) {
  // JUnit metric properties come only from scored figures; unscored runs get none.
  if (!evaluation.scored) return {};
  return junitMetricProperties(evaluation.metrics);
}

// One note per run, in the same order as runs, so notes match records by index. Unscored runs get
// an empty note.
std::vector<std::string> failureNotes(const std::vector<FileRecord>& runs) {
  std::vector<std::string> notes;
  for (const FileRecord& run : runs) {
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
  // Only evaluation inputs that were named are listed.
  for (const fs::path& path : {options.events, options.baseline, options.tags}) {
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

int concludeEvaluation(const RunOptions& options, const DetectorDescription& detector,
                       const std::optional<ShardPart>& shard, const std::vector<FileRecord>& runs,
                       const EvaluationInputs& inputs, const RunFigures& evaluation,
                       const std::optional<std::string>& stopped_by,
                       const nlohmann::json& segment_pieces,
                       std::vector<EvalReport> detector_sections) {
  const EvaluationOptions& wanted = options.evaluation;
  int status = kExitOk;
  // The report is built only when something uses it: the JSON file, the HTML page, a baseline
  // comparison or clip export.
  if (!wanted.eval_report.empty() || !wanted.html.empty() || inputs.baseline ||
      !wanted.export_clips.empty()) {
    EvalReport report =
        evalReportOf(options, detector, shard, runs, inputs, evaluation, stopped_by);
    // Segment pieces and the per-detector sections are attached after evalReportOf builds the
    // report, so the written JSON, clips and HTML all see them.
    report.segment_pieces = segment_pieces;
    report.detectors = std::move(detector_sections);
    status = saveOutput({"--eval-report", wanted.eval_report}, [&](const fs::path& path) {
      return writeTextFile(path, evalReportJson(report));
    });
    std::optional<PageClips> page_clips;
    // Clip export may fill page_clips, which the HTML page then links to.
    status = std::max(status, exportRunClips(wanted, report, runs, inputs.tags, page_clips));
    std::optional<ReportDiff> diff;
    if (inputs.baseline) {
      // The baseline comparison uses this run's report as the candidate, with the same latency
      // slack and alpha as `tv-replay diff`.
      diff = diffWithSlack(*inputs.baseline, report, wanted.latency_slack_ms, wanted.alpha);
    }
    status = std::max(status, saveHtmlPage({"--html", wanted.html}, report, diff, page_clips,
                                           inputs.baseline ? &*inputs.baseline : nullptr));
    // The console diff table and Markdown are produced only when there is a baseline; a regression
    // raises the status to kExitExpectationMissed.
    if (diff) {
      status = std::max(status, showComparison(*diff, {"--markdown", wanted.markdown},
                                               wanted.baseline.string(), "this run"));
    }
  }
  // The CSV is written whether or not a report was built. An argument sweep's table replaces the
  // per-file table.
  status = std::max(status, saveOutput({"--csv", wanted.csv}, [&](const fs::path& path) {
                      return writeTextFile(path, evaluation.arg_sweep
                                                     ? argSweepCsv(*evaluation.arg_sweep)
                                                     : csvTable(runs, inputs, wanted.confidence));
                    }));
  // Each failed gate prints one line on stderr and raises the status to at least
  // kExitExpectationMissed. Outputs written above stay in place.
  for (const GateFailure& failure : checkGates(evaluation.metrics, wanted.gates)) {
    std::cerr << "tv-replay: gate " + describeGateFailure(failure) + "\n";
    status = std::max(status, kExitExpectationMissed);
  }
  return status;
}

}  // namespace tv::cli
