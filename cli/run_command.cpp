#include "cli/run_command.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "cli/check_detector_command.h"
#include "cli/clips_command.h"
#include "cli/common.h"
#include "cli/detector_choice.h"
#include "cli/evaluation.h"
#include "cli/hints.h"
#include "cli/inputs.h"
#include "cli/interrupt.h"
#include "cli/json_report.h"
#include "cli/manifest_lint.h"
#include "cli/plugin_exit.h"
#include "cli/progress.h"
#include "cli/run_journal.h"
#include "cli/seams.h"
#include "cli/shard.h"
#include "cli/shard_units.h"
#include "cli/status.h"
#include "cli/stop_grace.h"
#include "cli/verdict.h"
#include "eval/junit.h"
#include "eval/names.h"
#include "replay/detection.h"
#include "replay/loading.h"
#include "replay/parallel.h"
#include "replay/stream.h"
#include "replay/trace.h"
#include "run/journal.h"
#include "run/plan.h"
#include "run/run.h"
#include "run/split_files.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxListedUnmatched = 20;

// ---- The outputs of a run, each drawn from its results -----------------------------------------

// The line replayCorpus prints, then the tool's own counts; both kept byte-stable: scripts and CI
// jobs parse them.
std::string corpusSummaryLines(const std::vector<FileRecord>& records, std::size_t unmatched) {
  const ReplaySummary summary = summaryOf(records);
  const auto with_status = [&](int status) {
    return std::count_if(records.begin(), records.end(),
                         [status](const FileRecord& r) { return statusOf(r.outcome) == status; });
  };
  return corpusSummaryLine(summary) + "Summary: files=" + std::to_string(summary.total) +
         " passed=" + std::to_string(summary.passed) +
         " missed=" + std::to_string(with_status(kExitExpectationMissed)) +
         " load_errors=" + std::to_string(with_status(kExitLoadFailed)) +
         " unmatched_manifest_entries=" + std::to_string(unmatched) + "\n";
}

OutputFile reportOutput(const RunOptions& options) { return {"--report", options.report}; }
OutputFile junitOutput(const RunOptions& options) { return {"--junit", options.junit}; }

std::vector<OutputFile> outputsOf(const RunOptions& options) {
  std::vector<OutputFile> outputs = {reportOutput(options), junitOutput(options)};
  for (const OutputFile& output : evaluationOutputs(options.evaluation)) outputs.push_back(output);
  outputs.push_back({options.resume.empty() ? "--journal" : "--resume", journalPathFor(options)});
  return outputs;
}

// Each file's JUnit classname (its folder in the corpus), whether its events judged it (then its
// figures and the reason for its verdict), and, with --junit-times, its replay time.
std::vector<JunitCaseInfo> junitCases(const std::vector<FileRecord>& runs, bool with_times) {
  std::vector<JunitCaseInfo> cases;
  for (const FileRecord& run : runs) {
    JunitCaseInfo info;
    info.classname = junitClassname(run.planned.key);
    if (with_times) info.time_s = run.replay_s;
    info.scored = run.evaluation.has_value();
    if (run.evaluation) {
      const FileEvaluation& evaluation = *run.evaluation;
      info.properties = junitScoreProperties(evaluation.score);
      info.failure_message =
          verdictReason(evaluation.score, *run.planned.annotation, evaluation.verdict, run.result);
    }
    cases.push_back(std::move(info));
  }
  return cases;
}

// "PIECES  long.wav  segments 1, 4 of 6 (merge joins them with the other shards')": a file of
// which this shard replayed only some segments; its result is the merge's to make.
std::string splitFileLines(const std::vector<SplitFile>& files) {
  std::string text;
  for (const SplitFile& file : files) {
    text += "PIECES  " + file.planned.wav.string() + "  segments ";
    for (std::size_t i = 0; i < file.parts.size(); ++i) {
      text += (i == 0 ? "" : ", ") + std::to_string(file.parts[i].unit.segment + 1);
    }
    text += " of " + std::to_string(file.parts.front().unit.segments) +
            " (merge joins them with the other shards')\n";
  }
  return text;
}

// A usage error when a shard would split a file over shards while a report that cannot carry its
// segments is asked for (only the evaluation report holds them for merge), or a journal, which
// holds whole files only.
int refuseSplitWithoutPieces(const RunOptions& options, const std::vector<std::string>& split) {
  if (split.empty()) return kExitOk;
  const std::string spreads = "--shard with --segment spreads " + split.front() + " over shards";
  if (!options.report.empty() || !options.junit.empty()) {
    return failUsage(Command::run, spreads +
                                       ", and only --eval-report carries its segments to merge: "
                                       "leave out --report and --junit, or --segment");
  }
  if (!options.resume.empty() || !options.journal.empty()) {
    return failUsage(Command::run, spreads + ", and a journal holds whole files only: leave out " +
                                       (options.resume.empty() ? "--journal" : "--resume") +
                                       ", or --segment");
  }
  return kExitOk;
}

// The JSON report's "shard" member: the part, and what makes two parts parts of one run.
nlohmann::json shardJson(const RunOptions& options, const DetectorDescription& detector,
                         const ShardPart& shard) {
  return {{"count", shard.count},
          {"index", shard.index},
          {"corpus", options.path.generic_string()},
          {"target_rate", options.cfg.target_rate},
          {"settings", runSettingsJson(detector, options.carry_state, options.cfg.max_duration_s)}};
}

// A --sweep over confidences that take two values at most: every threshold between them gives the
// same triggers, as with an engine that decides by itself (0 or 1 per block); its own setting is
// what can be swept.
void warnTwoLevelSweep(const EvaluationInputs& inputs, const std::vector<FileRecord>& runs) {
  if (inputs.thresholds.empty()) return;
  std::set<float> levels;
  for (const FileRecord& record : runs) {
    levels.insert(record.confidence_levels.begin(), record.confidence_levels.end());
  }
  if (levels.empty() || levels.size() > 2) return;
  std::cerr << "warning: --sweep: the detector's confidences take only " +
                   std::to_string(levels.size()) + (levels.size() == 1 ? " value" : " values") +
                   ", so every threshold between them gives the same triggers; sweep the "
                   "detector's own setting with --sweep-arg\n";
}

// With --timing, says what the detector cost on stderr; with --max-rtf, returns 1 (after saying
// so) when its real-time factor exceeds the limit, else 0.
int detectorCostStatus(const RunOptions& options, const std::vector<FileRecord>& runs) {
  const DetectorCost cost = detectorCostOf(runs);
  if (options.timing) std::cerr << "timing: " + detectorCostText(cost) + "\n";
  if (!options.max_rtf || !(realTimeFactor(cost) > *options.max_rtf)) return kExitOk;
  std::ostringstream limit;
  limit << *options.max_rtf;
  std::cerr << "tv-replay: the detector's " + detectorCostText(cost) + ", above --max-rtf " +
                   limit.str() + "\n";
  return kExitExpectationMissed;
}

// What a run that compared detectors says of each: its name, figures and evaluation-report
// section, in the order given; empty for a run of one detector.
struct Comparison {
  std::vector<std::string> names;
  std::vector<RunFigures> figures;
  std::vector<EvalReport> sections;
};

Comparison compare(const RunOptions& options, const std::vector<ComparedDetector>& compared,
                   const std::optional<ShardPart>& shard, const std::vector<FileRecord>& runs,
                   const EvaluationInputs& inputs, const FigureSettings& wanted,
                   const RunFigures& first, const std::optional<std::string>& stopped_by) {
  Comparison comparison;
  if (compared.size() < 2) return comparison;
  for (std::size_t d = 0; d < compared.size(); ++d) {
    const std::vector<FileRecord> records = variantRecords(runs, d);
    comparison.names.push_back(compared[d].name);
    comparison.figures.push_back(d == 0 ? first : runFigures(records, wanted));
    comparison.sections.push_back(evalReportOf(options, compared[d].description, shard, records,
                                               inputs, comparison.figures.back(), stopped_by));
    comparison.sections.back().name = compared[d].name;
  }
  return comparison;
}

// Prints the evaluation's figures, writes the JSON report (the corpus form; for one file it is the
// single form), the JUnit XML and the evaluation outputs that were asked for, and returns the
// run's exit status: 128 + the signal when one stopped it.
int concludeRun(const RunOptions& options, const DetectorDescription& detector,
                const std::vector<ComparedDetector>& compared,
                const std::optional<ShardPart>& shard, const std::vector<FileRecord>& runs,
                const EvaluationInputs& inputs, const std::optional<std::string>& stopped_by,
                const std::vector<SplitFile>& split_files = {}) {
  if (!options.cfg.quiet) std::cout << splitFileLines(split_files);
  const ReplaySummary summary = summaryOf(runs);
  const int interrupted_by = interruptSignal();
  FigureSettings wanted;
  wanted.scored = inputs.annotations.has_value();
  wanted.confidence = options.evaluation.confidence;
  wanted.grouped = !inputs.grouping.empty();
  wanted.thresholds = inputs.thresholds;
  wanted.target_false_accepts_per_hour = options.evaluation.target_false_accepts_per_hour;
  if (const std::optional<ArgValues> swept = sweptArgValues(options)) {
    wanted.arg_name = swept->name;
    wanted.arg_values = swept->values;
  }
  warnTwoLevelSweep(inputs, runs);
  const RunFigures evaluation = runFigures(runs, wanted);
  const Comparison comparison =
      compare(options, compared, shard, runs, inputs, wanted, evaluation, stopped_by);
  if (!options.cfg.quiet) {
    std::cout << (comparison.sections.empty()
                      ? evaluationLines(evaluation, runs, options.cfg.target_rate,
                                        detector.reports_detections)
                      : comparisonLines(comparison.names, comparison.figures));
  }
  const int report = saveOutput(reportOutput(options), [&](const fs::path& path) {
    return writeRunReport(path, options.cfg, summary, interrupted_by,
                          shard ? shardJson(options, detector, *shard) : nullptr, stopped_by);
  });
  const int junit = saveOutput(junitOutput(options), [&](const fs::path& path) {
    const JunitEvaluation extras{metricProperties(evaluation), failureNotes(runs)};
    return writeTextFile(path, junitXml(options.path.string(), summary.results,
                                        junitCases(runs, options.inputs.junit_times), extras));
  });
  const int evaluated = concludeEvaluation(
      options, detector, shard, runs, inputs, evaluation, stopped_by,
      segmentPiecesJson(split_files, options.trigger, keepsTimelines(options.evaluation)),
      comparison.sections);
  const int cost = detectorCostStatus(options, runs);
  if (interrupted_by != 0) return interruptedStatus(interrupted_by);
  const int seams = options.segment_check ? seamStatus(runs) : kExitOk;
  return std::max({worstRecordStatus(runs), report, junit, evaluated, seams, cost});
}

// ---- Replaying ---------------------------------------------------------------------------------

// How the run replays and judges its files, from its options. When `workers` leave a core idle
// (one long file, say), each file is decoded ahead on it.
RunSettings runSettingsFor(const RunOptions& options, const EvaluationInputs& evaluation,
                           std::size_t workers) {
  RunSettings settings;
  settings.cfg = options.cfg;
  settings.stream.max_duration_s = options.cfg.max_duration_s;
  settings.stream.read_to_end = options.read_to_end;
  settings.stream.decode_ahead = workers < std::thread::hardware_concurrency();
  settings.jobs = workers;
  settings.carry_state = options.carry_state;
  settings.fault_limit = kDefaultFaultLimit;
  settings.window = evaluation.window;
  settings.keep_timelines = keepsTimelines(options.evaluation);
  settings.thresholds = evaluation.thresholds;
  settings.sweep_trigger = options.trigger;
  settings.stop_requested = [] { return interruptSignal() != 0; };
  settings.time_detector = options.timing || options.max_rtf.has_value();
  settings.segments = options.segments;
  return settings;
}

// Every line of one file, written once the files before it were, as one replay in a row writes
// them: for a file that failed, its error line and, when the loader refused it, a hint; else a note
// when it was read in an unusual way, its TRIGGER lines with --verbose, then its verdict line and
// event figures.
std::string fileLines(const RunOptions& options, const FileRecord& run, std::string& err) {
  if (failedToReplay(run)) {
    err = errorLine(run.result.wav, run.result.error.value_or(""));
    if (refusedByLoader(run)) err += refusalHintLine(run.planned.wav);
    return {};
  }
  if (run.note) err = "note: " + run.planned.wav.string() + ": " + *run.note + "\n";
  std::string out;
  if (options.cfg.verbose) {
    for (const TriggerEvent& event : run.result.triggers) out += triggerLine(run.result.wav, event);
  }
  if (!options.cfg.quiet) out += verdictLine(run.result) + eventLine(run);
  if (options.segment_check) out += seamLines(run, options.cfg.quiet);
  return out;
}

void printFileLines(const RunOptions& options, const FileRecord& record) {
  std::string err;
  const std::string out = fileLines(options, record, err);
  writeLocked(std::cerr, err);
  writeLocked(std::cout, out);
}

// "tv-replay: left out: corpus/day.wav: 14 of 60 segments replayed before the stop (its result
// needs every segment)".
std::string leftOutLine(const std::vector<PlannedFile>& files, const RunRecords::LeftOut& file) {
  return "tv-replay: left out: " + files[file.file].wav.string() + ": " +
         std::to_string(file.segments_done) + " of " + std::to_string(file.segments) +
         " segments replayed before the stop (its result needs every segment)\n";
}

// The files delivered so far and the files in flight (started, not yet delivered): shared by the
// delivering thread and a watcher that abandons a stuck run (cli/stop_grace.h).
struct DeliveredFiles {
  std::mutex mutex;
  std::vector<FileRecord> records;
  std::set<std::size_t> in_flight;
};

// The compared detectors with what their processes said of themselves.
std::vector<ComparedDetector> identifiedDetectors(std::vector<ComparedDetector> compared,
                                                  const std::vector<WorkerComponents>& workers) {
  for (std::size_t d = 0; d < compared.size(); ++d) {
    compared[d].description = identifiedDetector(compared[d].description, workers, d);
  }
  return compared;
}

// "tv-replay: not finished within --stop-grace 10 s, left out: corpus/b.wav".
std::string abandonedLine(const RunOptions& options, const std::vector<PlannedFile>& files,
                          const std::set<std::size_t>& in_flight) {
  std::ostringstream text;
  text << "tv-replay: not finished within --stop-grace " << options.stop_grace_s << " s, left out:";
  for (const std::size_t index : in_flight) text << " " << files[index].wav.string();
  text << "\n";
  return text.str();
}

// The identity of the run's journal; an argument sweep's values belong to its detector.
nlohmann::json runJournalIdentity(const RunOptions& options, const RunSettings& settings,
                                  const DetectorDescription& detector,
                                  const std::vector<ComparedDetector>& compared,
                                  const std::optional<ShardPart>& shard,
                                  const std::vector<PlannedFile>& files) {
  nlohmann::json identity =
      journalIdentity(settings, detector, options.path.string(), shard, files);
  if (const std::optional<ArgValues> swept = sweptArgValues(options)) {
    identity["detector"]["arg_sweep"] = {swept->name, swept->values};
  }
  for (const ComparedDetector& named : compared) {
    identity["detector"]["compared"].push_back(
        {named.name, detectorSettingsJson(named.description)});
  }
  return identity;
}

// Writes the reports of the files done; `stopped_by` names a stop that was no signal (the
// detector-fault limit); `split_files` are the files of which this shard replayed some segments.
using RunConclusion = std::function<int(const std::vector<FileRecord>& records,
                                        const std::optional<std::string>& stopped_by,
                                        const std::vector<SplitFile>& split_files)>;

// Replays `files` through the pipeline over one worker per element of `workers`, and writes every
// file's lines in file order as it is delivered, so the output is that of one replay in a row.
// Says so when the detector failed on kDefaultFaultLimit files in a row and the run stopped, and
// tells `conclude` so for the reports.
// After SIGINT or SIGTERM no further file starts; the files in flight are finished and delivered
// (see cli/interrupt.h). Hands the files done to `conclude` and returns its status; when the files
// in flight have not finished within --stop-grace of the first signal, `conclude` gets the files
// delivered by then on a watcher thread, and the process ends with its status
// (cli/stop_grace.h).
// Each delivered record is appended to the run's journal (cli/run_journal.h); a resumed run
// delivers the journal's records in their places instead of replaying those files, and the
// journal is removed once the run is complete.
int replayFiles(const RunOptions& options, const DetectorDescription& detector,
                const std::vector<ComparedDetector>& compared,
                const std::optional<ShardPart>& shard, std::vector<WorkerComponents>& workers,
                const std::vector<PlannedFile>& files, const EvaluationInputs& evaluation,
                const RunConclusion& conclude, const ShardUnits* shard_units = nullptr) {
  RunSettings settings = runSettingsFor(options, evaluation, workers.size());
  if (shard_units != nullptr) {
    settings.replays_segment = [shard_units](const std::string& key, std::size_t segment) {
      return shard_units->segments.count({key, segment}) != 0;
    };
  }
  RunJournal journal;
  // A shard holding a file split over shards keeps no journal: a journal holds whole files.
  if (shard_units == nullptr || shard_units->split_keys.empty()) {
    if (const int status = openRunJournal(
            options, runJournalIdentity(options, settings, detector, compared, shard, files),
            files.size(), journal)) {
      return status;
    }
  }
  RunProgress progress(files.size(),
                       wantsProgress(stderrIsTerminal(), options.cfg.quiet, files.size()));
  DeliveredFiles delivered;
  StopGrace grace(std::chrono::duration<double>(options.stop_grace_s), [&] {
    std::vector<FileRecord> done;
    std::string abandoned;
    {
      const std::lock_guard<std::mutex> lock(delivered.mutex);
      done = delivered.records;
      abandoned = abandonedLine(options, files, delivered.in_flight);
    }
    writeLocked(std::cerr, abandoned + interruptionLine(done.size(), files.size()));
    return conclude(done, std::nullopt, {});
  });
  settings.recorded = [&](std::size_t index) -> std::optional<FileRecord> {
    if (index < journal.resumed.size()) return journal.resumed[index];
    return std::nullopt;
  };
  settings.on_start = [&](std::size_t index) {
    const std::lock_guard<std::mutex> lock(delivered.mutex);
    delivered.in_flight.insert(index);
  };
  RunRecords run = runFiles(files, workers, settings, [&](const FileRecord& record) {
    const std::lock_guard<std::mutex> lock(delivered.mutex);
    appendToJournal(journal, delivered.records.size(), record);
    printFileLines(options, record);
    withConsoleLock([&] { progress.fileDone(); });
    delivered.in_flight.erase(delivered.records.size());
    delivered.records.push_back(record);
  });
  std::optional<std::string> stopped_by;
  if (run.stopped_by_faults) {
    writeLocked(std::cerr, "tv-replay: stopping: the detector failed on " +
                               std::to_string(kDefaultFaultLimit) +
                               " files in a row; files not replayed: " +
                               std::to_string(files.size() - run.files.size()) + "\n");
    stopped_by = kStoppedByDetectorFaults;
  }
  grace.claimConclusion();
  if (interruptSignal() != 0) noteInterruption(run.files.size(), files.size());
  if (run.left_out) writeLocked(std::cerr, leftOutLine(files, *run.left_out));
  const int status = conclude(run.files, stopped_by, run.split_files);
  if (interruptSignal() == 0 && status != kExitIoOrLibraryError) removeJournal(journal);
  return status;
}

// One warning per manifest entry that matches no file, the first kMaxListedUnmatched of them, and
// a count of the rest: a manifest far larger than its corpus must not bury the run's output.
void warnUnmatched(const std::vector<std::string>& unmatched_keys) {
  const std::size_t listed = std::min(unmatched_keys.size(), kMaxListedUnmatched);
  std::string text;
  for (std::size_t i = 0; i < listed; ++i) {
    text += "warning: manifest entry matches no file: " + unmatched_keys[i] + "\n";
  }
  if (unmatched_keys.size() > listed) {
    text += "warning: ... and " + std::to_string(unmatched_keys.size() - listed) +
            " more manifest entries match no file\n";
  }
  std::cerr << text;
}

// One warning per file an events table names that matches no file of the corpus: its events would
// be lost without a word, and the file meant scores as a negative recording.
void warnUnplannedEvents(const std::vector<std::string>& files) {
  std::string text;
  for (const std::string& file : files) {
    text += "warning: events table names a file that matches no recording: " + file + "\n";
  }
  std::cerr << text;
}

// Reads and lints the manifest named on the command line, or an empty one when none was named;
// status kExitBadInput, after the message, when it is missing or cannot be read or parsed. A type
// error names the entry before the reader's own text.
int readNamedManifest(const fs::path& path, Manifest& manifest, ManifestLint& lint) {
  if (path.empty()) return kExitOk;
  const InputCheck input = examineInput(path, true);
  if (input.state == InputState::missing) {
    return fail(kExitBadInput, "manifest not found: " + path.string());
  }
  if (input.state == InputState::unreadable) {
    return fail(kExitBadInput, "cannot read manifest " + path.string() + ": " + input.reason);
  }
  manifest = readManifest(path);
  lint = lintManifest(manifestText(path).value_or(""));
  if (manifest.error) {
    const bool type_error = manifest.error->rfind("[json.exception.type_error", 0) == 0;
    const std::string why = type_error && lint.type_error
                                ? *lint.type_error + " (" + *manifest.error + ")"
                                : *manifest.error;
    return fail(kExitBadInput, "cannot read manifest " + path.string() + ": " + why);
  }
  return kExitOk;
}

// The files a run reads: the recordings, and the manifest when one was named.
std::vector<fs::path> inputsOf(const RunOptions& options, const CorpusPlan& plan) {
  std::vector<fs::path> inputs;
  for (const PlannedFile& file : plan.files) inputs.push_back(file.wav);
  if (!options.manifest.empty()) inputs.push_back(options.manifest);
  for (fs::path& path : evaluationInputPaths(options.evaluation)) inputs.push_back(std::move(path));
  return inputs;
}

int runCorpus(const RunOptions& options, const DetectorDescription& detector,
              const std::vector<ComparedDetector>& compared,
              std::vector<WorkerComponents>& workers) {
  if (options.expect) {
    return failUsage(Command::run, "--expect needs a single file; " + options.path.string() +
                                       " is a directory (use --manifest)");
  }
  const ShardChoice shard =
      options.shard.empty() ? ShardChoice{} : resolveShard(options.shard, processEnvironment());
  if (!shard.error.empty()) return failUsage(Command::run, shard.error);
  Manifest manifest;
  ManifestLint lint;
  if (const int status = readNamedManifest(options.manifest, manifest, lint)) return status;
  EvaluationInputs evaluation;
  if (const int status = readEvaluationInputs(options, evaluation)) return status;
  CorpusPlan plan = planCorpus(manifest, options.path, options.inputs.extensions);
  if (plan.files.empty() && !options.allow_empty) return failEmptyCorpus({options.path});
  if (evaluation.annotations) annotatePlan(*evaluation.annotations, plan.files);
  groupPlan(evaluation, plan.files);
  if (const int status = checkOutputs(Command::run, outputsOf(options), inputsOf(options, plan))) {
    return status;
  }
  warnUnmatched(plan.unmatched_keys);
  if (evaluation.annotations && evaluation.annotations->from_events_table) {
    warnUnplannedEvents(unplannedAnnotations(evaluation.annotations->annotations, plan.files));
  }
  if (const int status = reportManifestProblems(options, manifest, lint, plan)) return status;
  std::cerr << nonUtf8NameWarnings(inputsOf(options, plan));

  std::optional<ShardPart> part;
  if (shard.spec) part = ShardPart{shard.spec->index, shard.spec->count};
  std::optional<ShardUnits> units;
  if (shard.spec && options.segments.segment_s > 0.0) {
    units = unitsOfShard(plan.files, *shard.spec, options.segments, options.cfg.target_rate);
    if (const int status = refuseSplitWithoutPieces(options, units->split_keys)) return status;
  }
  return replayFiles(
      options, detector, compared, part, workers,
      units        ? units->files
      : shard.spec ? filesOfShard(plan.files, *shard.spec)
                   : plan.files,
      evaluation,
      [&](const std::vector<FileRecord>& runs, const std::optional<std::string>& stopped_by,
          const std::vector<SplitFile>& split_files) {
        if (!options.cfg.quiet) std::cout << corpusSummaryLines(runs, plan.unmatched_keys.size());
        return concludeRun(options, identifiedDetector(detector, workers),
                           identifiedDetectors(compared, workers), part, runs, evaluation,
                           stopped_by, split_files);
      },
      units ? &*units : nullptr);
}

int runSingleFile(const RunOptions& options, const DetectorDescription& detector,
                  const std::vector<ComparedDetector>& compared,
                  std::vector<WorkerComponents>& workers) {
  if (!options.manifest.empty()) {
    return failUsage(Command::run, "--manifest needs a corpus directory; " + options.path.string() +
                                       " is a file (use --expect)");
  }
  if (!options.shard.empty()) {
    return failUsage(Command::run,
                     "--shard needs a corpus directory; " + options.path.string() + " is a file");
  }
  EvaluationInputs evaluation;
  if (const int status = readEvaluationInputs(options, evaluation)) return status;
  std::vector<fs::path> inputs = evaluationInputPaths(options.evaluation);
  inputs.push_back(options.path);
  if (const int status = checkOutputs(Command::run, outputsOf(options), inputs)) return status;
  std::cerr << nonUtf8NameWarnings({options.path});
  std::optional<Expectation> expectation;
  if (options.expect) expectation = Expectation{*options.expect, options.tolerance};
  std::vector<PlannedFile> files = {planSingleFile(options.path, expectation)};
  if (evaluation.annotations) annotatePlan(*evaluation.annotations, files);
  groupPlan(evaluation, files);
  return replayFiles(
      options, detector, compared, std::nullopt, workers, files, evaluation,
      [&](const std::vector<FileRecord>& runs, const std::optional<std::string>& stopped_by,
          const std::vector<SplitFile>&) {
        return concludeRun(options, identifiedDetector(detector, workers),
                           identifiedDetectors(compared, workers), std::nullopt, runs, evaluation,
                           stopped_by);
      });
}

}  // namespace

int runReplayCommand(const RunOptions& options) {
  if (const int status = checkInputsReadable({options.path})) return status;
  if (!options.evaluation.export_clips.empty()) {
    if (const int status = prepareClipFolder("--export-clips", options.evaluation.export_clips)) {
      return status;
    }
  }
  std::vector<ComparedDetector> compared;
  try {
    compared = comparedDetectors(options);
  } catch (const DetectorChoiceError& e) {
    return failUsage(Command::run, e.what());
  }
  DetectorDescription detector =
      compared.empty() ? describeDetector(options) : compared.front().description;
  std::optional<PluginExitGuard> exit_guard;  // outlives the components, whose destroy it covers
  if (detector.kind == DetectorKind::kPlugin && !detector.isolate) {
    exit_guard.emplace(detector.plugin.string());
  }
  std::vector<WorkerComponents> workers;
  if (const int status =
          makeRunComponents(options, detector, workersFor(options), workers, compared)) {
    return status;
  }
  return fs::is_directory(options.path) ? runCorpus(options, detector, compared, workers)
                                        : runSingleFile(options, detector, compared, workers);
}

}  // namespace tv::cli
