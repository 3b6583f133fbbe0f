#include "cli/run_command.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "cli/common.h"
#include "cli/detector_choice.h"
#include "cli/detector_replay.h"
#include "cli/evaluation.h"
#include "cli/hints.h"
#include "cli/inputs.h"
#include "cli/interrupt.h"
#include "cli/json_report.h"
#include "cli/junit.h"
#include "cli/manifest_lint.h"
#include "cli/names.h"
#include "cli/plugin_exit.h"
#include "cli/progress.h"
#include "cli/reference_detector.h"
#include "cli/shard.h"
#include "cli/status.h"
#include "cli/stop_grace.h"
#include "cli/verdict.h"
#include "replay/detection.h"
#include "replay/loading.h"
#include "replay/parallel.h"
#include "replay/stream.h"
#include "replay/trace.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxListedUnmatched = 20;

// ---- The outputs of a run, each drawn from its results -----------------------------------------

// The line replayCorpus prints, then the tool's own counts; both kept byte-stable: scripts and CI
// jobs parse them.
std::string corpusSummaryLines(const ReplaySummary& summary, std::size_t unmatched) {
  const auto with_status = [&](int status) {
    return std::count_if(summary.results.begin(), summary.results.end(),
                         [status](const ReplayResult& r) { return fileStatus(r) == status; });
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
  return outputs;
}

// Each file's JUnit classname (its folder in the corpus), whether its events judged it, and, with
// --junit-times, its replay time.
std::vector<JunitCaseInfo> junitCases(const std::vector<FileRun>& runs, bool with_times) {
  std::vector<JunitCaseInfo> cases;
  for (const FileRun& run : runs) {
    cases.push_back({junitClassname(run.planned.key),
                     with_times ? std::optional(run.replay_s) : std::nullopt,
                     run.evaluation.has_value()});
  }
  return cases;
}

// Prints the evaluation's figures, writes the JSON report (the corpus form; for one file it is the
// single form), the JUnit XML and the evaluation outputs that were asked for, and returns the
// run's exit status: 128 + the signal when one stopped it.
int concludeRun(const RunOptions& options, const std::vector<FileRun>& runs,
                const EvaluationInputs& inputs) {
  const ReplaySummary summary = summaryOf(runs);
  const int interrupted_by = interruptSignal();
  const RunEvaluation evaluation = evaluateRuns(options, runs, inputs);
  if (!options.cfg.quiet) std::cout << evaluationLines(evaluation, options.cfg.target_rate);
  const int report = saveOutput(reportOutput(options), [&](const fs::path& path) {
    return writeRunReport(path, options.cfg, summary, interrupted_by);
  });
  const int junit = saveOutput(junitOutput(options), [&](const fs::path& path) {
    const JunitEvaluation extras{metricProperties(evaluation), failureNotes(runs)};
    return writeTextFile(path, junitXml(options.path.string(), summary.results,
                                        junitCases(runs, options.inputs.junit_times), extras));
  });
  const int evaluated = concludeEvaluation(options, runs, inputs, evaluation);
  if (interrupted_by != 0) return interruptedStatus(interrupted_by);
  return std::max({worstStatus(summary.results), report, junit, evaluated});
}

// ---- Replaying ---------------------------------------------------------------------------------

// How every file of the run is streamed: the duration limit (0: none), reading an unfinalised
// header to its end, and what the evaluation keeps; silently, as the run writes every line itself.
// When `workers` leave a core idle (one long file, say), each file is decoded ahead on it.
StreamOptions streamOptionsFor(const RunOptions& options, std::size_t workers) {
  StreamOptions stream;
  stream.max_duration_s = options.cfg.max_duration_s;
  stream.read_to_end = options.read_to_end;
  stream.decode_ahead = workers < std::thread::hardware_concurrency();
  stream.silent = true;
  stream.trace = traceOptionsFor(options.evaluation);
  return stream;
}

// Replays one planned file through `components` (reset first unless --carry-state), scores it and
// condenses its per-block data; prints nothing.
DetectorFileRun replayAndScore(const PlannedFile& file, const RunOptions& options,
                               const StreamOptions& stream, DetectorComponents& components,
                               const EvaluationInputs& evaluation) {
  if (!options.carry_state) {
    components.detector->reset();
    components.state_machine->reset();
  }
  const auto start = std::chrono::steady_clock::now();
  DetectorFileRun done = replayThroughDetector(file, options.cfg, stream, components);
  done.run.replay_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  scoreRun(done.run, evaluation.window);
  condenseRun(done.run, options, evaluation);
  return done;
}

// Every line of one file, written once the files before it were, as one replay in a row writes
// them: for a file that failed, its error line and, when the loader refused it, a hint; else a note
// when it was read in an unusual way, its TRIGGER lines with --verbose, then its verdict line and
// event figures.
std::string fileLines(const RunOptions& options, const DetectorFileRun& done, std::string& err) {
  const FileRun& run = done.run;
  if (failedToLoad(run.result)) {
    err = errorLine(run.result.wav, run.result.error.value_or(""));
    if (done.outcome == DetectorOutcome::kNotAsked && !run.planned.walk_error) {
      err += refusalHintLine(run.planned.wav);
    }
    return {};
  }
  if (run.note) err = "note: " + run.planned.wav.string() + ": " + *run.note + "\n";
  std::string out;
  if (options.cfg.verbose) {
    for (const TriggerEvent& event : run.result.triggers) out += triggerLine(run.result.wav, event);
  }
  if (!options.cfg.quiet) out += verdictLine(run.result) + eventLine(run);
  return out;
}

// The files done when a run is concluded, and the files in flight (started, not yet delivered):
// shared by the delivering thread and a watcher that abandons a stuck run (cli/stop_grace.h).
struct RunProgressRecord {
  std::mutex mutex;
  std::vector<FileRun> runs;
  std::set<std::size_t> in_flight;
};

// "tv-replay: not finished within --stop-grace 10 s, left out: corpus/b.wav".
std::string abandonedLine(const RunOptions& options, const std::vector<PlannedFile>& files,
                          const std::set<std::size_t>& in_flight) {
  std::ostringstream text;
  text << "tv-replay: not finished within --stop-grace " << options.stop_grace_s << " s, left out:";
  for (const std::size_t index : in_flight) text << " " << files[index].wav.string();
  text << "\n";
  return text.str();
}

// Replays `files` over one worker per pair in `pairs` (one pair: in order on this thread), each
// file through its worker's pair, and writes every file's lines in file order as it is delivered,
// so the output is that of one replay in a row. Stops early, with a message, when the detector
// process failed on kDetectorFaultLimit files in a row (in file order). After SIGINT or SIGTERM no
// further file starts; the files in flight are finished and delivered (see cli/interrupt.h). Hands
// the files done to `conclude` and returns its status; when the files in flight have not finished
// within --stop-grace of the first signal, `conclude` gets the files delivered by then on a watcher
// thread, and the process ends with its status (cli/stop_grace.h).
int replayFiles(const RunOptions& options, std::vector<DetectorComponents>& pairs,
                const std::vector<PlannedFile>& files, const EvaluationInputs& evaluation,
                const std::function<int(const std::vector<FileRun>&)>& conclude) {
  RunProgress progress(files.size(),
                       wantsProgress(stderrIsTerminal(), options.cfg.quiet, files.size()));
  const StreamOptions stream = streamOptionsFor(options, pairs.size());
  RunProgressRecord record;
  record.runs.reserve(files.size());
  StopGrace grace(std::chrono::duration<double>(options.stop_grace_s), [&] {
    std::vector<FileRun> done;
    std::string abandoned;
    {
      const std::lock_guard<std::mutex> lock(record.mutex);
      done = record.runs;
      abandoned = abandonedLine(options, files, record.in_flight);
    }
    writeLocked(std::cerr, abandoned + interruptionLine(done.size(), files.size()));
    return conclude(done);
  });
  int detector_faults = 0;
  runInOrder<std::optional<DetectorFileRun>>(
      files.size(), pairs.size(),
      [&](std::size_t index, std::size_t worker) -> std::optional<DetectorFileRun> {
        if (interruptSignal() != 0) return std::nullopt;
        {
          const std::lock_guard<std::mutex> lock(record.mutex);
          record.in_flight.insert(index);
        }
        return replayAndScore(files[index], options, stream, pairs[worker], evaluation);
      },
      [&](std::size_t index, std::optional<DetectorFileRun> done) {
        if (!done) return false;
        std::string err;
        const std::string out = fileLines(options, *done, err);
        const std::lock_guard<std::mutex> lock(record.mutex);
        writeLocked(std::cerr, err);
        writeLocked(std::cout, out);
        withConsoleLock([&] { progress.fileDone(); });
        record.runs.push_back(std::move(done->run));
        record.in_flight.erase(index);
        detector_faults = faultsInARow(detector_faults, done->outcome);
        if (detector_faults == kDetectorFaultLimit && record.runs.size() < files.size()) {
          writeLocked(std::cerr, "tv-replay: stopping: the detector failed on " +
                                     std::to_string(kDetectorFaultLimit) +
                                     " files in a row; files not replayed: " +
                                     std::to_string(files.size() - record.runs.size()) + "\n");
          return false;
        }
        return true;
      });
  grace.claimConclusion();
  if (interruptSignal() != 0) noteInterruption(record.runs.size(), files.size());
  return conclude(record.runs);
}

// findExpectation's answer for a file the walk reached as `corpus_dir`/`key`. The walk enters real
// directories only, so for a file that is not a link `key` already is the canonical relative path
// findExpectation would compute: only links are resolved (as replayCorpus does), which spares the
// file-system queries of two canonical paths per file.
std::optional<ExpectationMatch> walkedExpectation(const ExpectationTable& expectations,
                                                  const fs::path& corpus_dir, const fs::path& wav,
                                                  const std::string& key) {
  if (fs::is_symlink(wav)) return findExpectation(expectations, corpus_dir, wav);
  for (const std::string& candidate : {key, wav.filename().string()}) {
    const auto found = expectations.find(candidate);
    if (found != expectations.end()) return ExpectationMatch{found->first, found->second};
  }
  return std::nullopt;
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

int runCorpus(const RunOptions& options, std::vector<DetectorComponents>& pairs) {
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
  annotatePlan(evaluation, plan.files);
  if (const int status = checkOutputs(Command::run, outputsOf(options), inputsOf(options, plan))) {
    return status;
  }
  warnUnmatched(plan.unmatched_keys);
  if (const int status = reportManifestProblems(options, manifest, lint, plan)) return status;
  warnAboutNonUtf8Names(inputsOf(options, plan));

  return replayFiles(
      options, pairs, shard.spec ? filesOfShard(plan.files, *shard.spec) : plan.files, evaluation,
      [&](const std::vector<FileRun>& runs) {
        if (!options.cfg.quiet) {
          std::cout << corpusSummaryLines(summaryOf(runs), plan.unmatched_keys.size());
        }
        return concludeRun(options, runs, evaluation);
      });
}

int runSingleFile(const RunOptions& options, std::vector<DetectorComponents>& pairs) {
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
  warnAboutNonUtf8Names({options.path});
  PlannedFile file{
      options.path, options.path.filename().generic_string(), std::nullopt, {}, std::nullopt};
  if (options.expect) file.expectation = Expectation{*options.expect, options.tolerance};
  std::vector<PlannedFile> files = {file};
  annotatePlan(evaluation, files);
  return replayFiles(options, pairs, files, evaluation, [&](const std::vector<FileRun>& runs) {
    return concludeRun(options, runs, evaluation);
  });
}

}  // namespace

CorpusPlan planCorpus(const Manifest& manifest, const fs::path& corpus_dir,
                      const std::vector<std::string>& extensions) {
  CorpusPlan plan;
  std::set<std::string> matched;
  for (WalkedEntry& entry : walkCorpus(corpus_dir, extensions)) {
    fs::path& wav = entry.path;
    std::string key = wav.lexically_relative(corpus_dir).generic_string();
    std::optional<ExpectationMatch> match;
    if (!manifest.expectations.empty() && !entry.walk_error) {
      match = walkedExpectation(manifest.expectations, corpus_dir, wav, key);
    }
    if (match) matched.insert(match->key);
    plan.files.push_back({std::move(wav), std::move(key),
                          match ? std::optional(match->expectation) : std::nullopt, std::nullopt,
                          std::move(entry.walk_error)});
  }
  for (const std::string& key : manifest.keys) {
    if (matched.count(key) == 0) plan.unmatched_keys.push_back(key);
  }
  return plan;
}

int runReplayCommand(const RunOptions& options) {
  if (const int status = checkInputsReadable({options.path})) return status;
  const DetectorSourceOptions& source = options.detector_source;
  std::optional<PluginExitGuard> exit_guard;  // outlives the components, whose destroy it covers
  if (source.plugin && !source.isolate) exit_guard.emplace(source.plugin->string());
  std::vector<DetectorComponents> pairs;
  if (const int status = makeRunComponents(options, workersFor(options), pairs)) return status;
  return fs::is_directory(options.path) ? runCorpus(options, pairs) : runSingleFile(options, pairs);
}

}  // namespace tv::cli
