#include "cli/run_command.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "cli/common.h"
#include "cli/junit.h"
#include "cli/progress.h"
#include "cli/reference_detector.h"
#include "cli/shard.h"
#include "cli/status.h"
#include "cli/verdict.h"
#include "replay/detection.h"
#include "replay/report.h"
#include "replay/trace.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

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
  return {reportOutput(options), junitOutput(options)};
}

// Writes the JSON report (the corpus form; for one file it is the single form) and the JUnit XML
// that were asked for, and returns the run's exit status.
int concludeRun(const RunOptions& options, const std::vector<FileRun>& runs) {
  const ReplaySummary summary = summaryOf(runs);
  const int report = saveOutput(reportOutput(options), [&](const fs::path& path) {
    return writeJsonOutput(path, options.cfg, summary);
  });
  const int junit = saveOutput(junitOutput(options), [&](const fs::path& path) {
    return writeTextFile(path, junitXml(options.path.string(), summary.results));
  });
  return std::max({worstStatus(summary.results), report, junit});
}

// ---- Replaying ---------------------------------------------------------------------------------

// Replays one planned file through `components`. The library prints the load error and, with
// --verbose, the TRIGGER lines; the verdict line is left to the caller.
FileRun replayPlannedFile(const PlannedFile& file, const ReplayConfig& cfg,
                          DetectorComponents& components) {
  ReplayConfig library_cfg = cfg;
  library_cfg.quiet = true;  // the verdict lines are printed by the run, from the results
  const std::optional<std::int32_t> expected =
      file.expectation ? std::optional(file.expectation->expected_triggers) : std::nullopt;
  const std::int32_t tolerance = file.expectation ? file.expectation->tolerance : 0;
  TracedReplay replay = replayFileTraced(file.wav, library_cfg, *components.detector,
                                         *components.state_machine, expected, tolerance, {});
  return {file, std::move(replay.result), std::nullopt, std::move(replay.trace)};
}

// Replays `files` in order through one pair of components, reset before each file unless
// --carry-state, printing each loaded file's verdict line once it is done.
std::vector<FileRun> replayFiles(const RunOptions& options, const std::vector<PlannedFile>& files) {
  DetectorComponents components = referenceComponents(options)();
  RunProgress progress(files.size(),
                       wantsProgress(stderrIsTerminal(), options.cfg.quiet, files.size()));
  std::vector<FileRun> runs;
  runs.reserve(files.size());
  for (const PlannedFile& file : files) {
    if (!options.carry_state) {
      components.detector->reset();
      components.state_machine->reset();
    }
    FileRun run = replayPlannedFile(file, options.cfg, components);
    if (!options.cfg.quiet && !failedToLoad(run.result)) std::cout << verdictLine(run.result);
    progress.fileDone();
    runs.push_back(std::move(run));
  }
  return runs;
}

// Reads the manifest named on the command line, or an empty one when none was named; status
// kExitBadInput, after the message, when it is missing or cannot be read or parsed.
int readNamedManifest(const fs::path& path, Manifest& manifest) {
  if (path.empty()) return kExitOk;
  if (!fs::exists(path)) return fail(kExitBadInput, "manifest not found: " + path.string());
  manifest = readManifest(path);
  if (manifest.error) {
    return fail(kExitBadInput, "cannot read manifest " + path.string() + ": " + *manifest.error);
  }
  return kExitOk;
}

// The files a run reads: the recordings, and the manifest when one was named.
std::vector<fs::path> inputsOf(const RunOptions& options, const CorpusPlan& plan) {
  std::vector<fs::path> inputs;
  for (const PlannedFile& file : plan.files) inputs.push_back(file.wav);
  if (!options.manifest.empty()) inputs.push_back(options.manifest);
  return inputs;
}

int runCorpus(const RunOptions& options) {
  if (options.expect) {
    return failUsage(Command::run, "--expect needs a single file; " + options.path.string() +
                                       " is a directory (use --manifest)");
  }
  const ShardChoice shard =
      options.shard.empty() ? ShardChoice{} : resolveShard(options.shard, processEnvironment());
  if (!shard.error.empty()) return failUsage(Command::run, shard.error);
  Manifest manifest;
  if (const int status = readNamedManifest(options.manifest, manifest)) return status;
  const CorpusPlan plan = planCorpus(manifest, options.path);
  if (const int status = checkOutputs(Command::run, outputsOf(options), inputsOf(options, plan))) {
    return status;
  }
  for (const std::string& key : plan.unmatched_keys) {
    std::cerr << "warning: manifest entry matches no file: " + key + "\n";
  }

  const std::vector<FileRun> runs =
      replayFiles(options, shard.spec ? filesOfShard(plan.files, *shard.spec) : plan.files);
  if (!options.cfg.quiet) {
    std::cout << corpusSummaryLines(summaryOf(runs), plan.unmatched_keys.size());
  }
  return concludeRun(options, runs);
}

int runSingleFile(const RunOptions& options) {
  if (!options.manifest.empty()) {
    return failUsage(Command::run, "--manifest needs a corpus directory; " + options.path.string() +
                                       " is a file (use --expect)");
  }
  if (!options.shard.empty()) {
    return failUsage(Command::run,
                     "--shard needs a corpus directory; " + options.path.string() + " is a file");
  }
  if (const int status = checkOutputs(Command::run, outputsOf(options), {options.path})) {
    return status;
  }
  PlannedFile file{options.path, options.path.filename().generic_string(), std::nullopt};
  if (options.expect) file.expectation = Expectation{*options.expect, options.tolerance};
  return concludeRun(options, replayFiles(options, {file}));
}

}  // namespace

CorpusPlan planCorpus(const Manifest& manifest, const fs::path& corpus_dir) {
  CorpusPlan plan;
  std::set<std::string> matched;
  for (fs::path& wav : collectWavFiles(corpus_dir)) {
    std::optional<ExpectationMatch> match;
    if (!manifest.expectations.empty()) {
      match = findExpectation(manifest.expectations, corpus_dir, wav);
    }
    if (match) matched.insert(match->key);
    std::string key = wav.lexically_relative(corpus_dir).generic_string();
    plan.files.push_back(
        {std::move(wav), std::move(key), match ? std::optional(match->expectation) : std::nullopt});
  }
  for (const std::string& key : manifest.keys) {
    if (matched.count(key) == 0) plan.unmatched_keys.push_back(key);
  }
  return plan;
}

int runReplayCommand(const RunOptions& options) {
  if (const int status = checkInputsExist({options.path})) return status;
  return fs::is_directory(options.path) ? runCorpus(options) : runSingleFile(options);
}

}  // namespace tv::cli
