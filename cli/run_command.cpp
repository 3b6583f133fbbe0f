#include "cli/run_command.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "cli/common.h"
#include "cli/junit.h"
#include "cli/progress.h"
#include "cli/reference_detector.h"
#include "cli/status.h"
#include "replay/detection.h"
#include "replay/report.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

int worstExitCode(const std::vector<ReplayResult>& results) {
  int worst = kExitOk;
  for (const ReplayResult& r : results) worst = std::max(worst, static_cast<int>(r.exit_code));
  return worst;
}

std::string summaryLine(const ReplaySummary& summary, std::size_t unmatched) {
  const auto with_code = [&](std::int32_t code) {
    return std::count_if(summary.results.begin(), summary.results.end(),
                         [code](const ReplayResult& r) { return r.exit_code == code; });
  };
  return "Summary: files=" + std::to_string(summary.total) +
         " passed=" + std::to_string(summary.passed) +
         " missed=" + std::to_string(with_code(kExitMissed)) +
         " load_errors=" + std::to_string(with_code(kExitLoadFailed)) +
         " unmatched_manifest_entries=" + std::to_string(unmatched) + "\n";
}

// Reads the manifest named on the command line, or an empty one when none was named; status
// kExitNoInput, after the message, when it is missing or cannot be read or parsed.
int readNamedManifest(const fs::path& path, Manifest& manifest) {
  if (path.empty()) return kExitOk;
  if (!fs::exists(path)) return fail(kExitNoInput, "manifest not found: " + path.string());
  manifest = readManifest(path);
  if (manifest.error) {
    return fail(kExitNoInput, "cannot read manifest " + path.string() + ": " + *manifest.error);
  }
  return kExitOk;
}

OutputFile reportOutput(const RunOptions& options) { return {"--report", options.report}; }
OutputFile junitOutput(const RunOptions& options) { return {"--junit", options.junit}; }

std::vector<OutputFile> outputsOf(const RunOptions& options) {
  return {reportOutput(options), junitOutput(options)};
}

int saveOutputs(const RunOptions& options, const std::vector<ReplayResult>& results,
                const FileWriter& write_report) {
  const int report = saveOutput(reportOutput(options), write_report);
  const int junit = saveOutput(junitOutput(options), [&](const fs::path& path) {
    return writeTextFile(path, junitXml(options.path.string(), results));
  });
  return std::max(report, junit);
}

ReplaySummary replayWithProgress(const RunOptions& options, const Manifest& manifest,
                                 std::size_t files) {
  BlockEnergyDetector detector(options.energy);
  ThresholdTrigger trigger(options.trigger);
  RunProgress progress(files, wantsProgress(stderrIsTerminal(), options.cfg.quiet, files));
  CorpusObserver observer;
  if (!options.carry_state) {
    observer.before_file = [&](std::size_t, std::size_t, const fs::path&) {
      detector.reset();
      trigger.reset();
    };
  }
  observer.after_file = [&](const ReplayResult&) { progress.fileDone(); };
  return replayCorpus(options.path, options.cfg, detector, trigger, manifest.expectations,
                      observer);
}

int runCorpus(const RunOptions& options) {
  if (options.expect) {
    return failUsage(Command::run, "--expect needs a single file; " + options.path.string() +
                                       " is a directory (use --manifest)");
  }
  Manifest manifest;
  if (const int status = readNamedManifest(options.manifest, manifest)) return status;
  std::vector<fs::path> inputs = collectWavFiles(options.path);
  const std::size_t files = inputs.size();
  const std::vector<std::string> unmatched = unmatchedKeys(manifest, options.path, inputs);
  if (!options.manifest.empty()) inputs.push_back(options.manifest);
  if (const int status = checkOutputs(Command::run, outputsOf(options), inputs)) return status;
  for (const std::string& key : unmatched) {
    std::cerr << "warning: manifest entry matches no file: " + key + "\n";
  }

  const ReplaySummary summary = replayWithProgress(options, manifest, files);
  if (!options.cfg.quiet) std::cout << summaryLine(summary, unmatched.size());
  return std::max(worstExitCode(summary.results),
                  saveOutputs(options, summary.results, [&](const fs::path& path) {
                    return writeJsonOutput(path, options.cfg, summary);
                  }));
}

int runSingleFile(const RunOptions& options) {
  if (!options.manifest.empty()) {
    return failUsage(Command::run, "--manifest needs a corpus directory; " + options.path.string() +
                                       " is a file (use --expect)");
  }
  if (const int status = checkOutputs(Command::run, outputsOf(options), {options.path})) {
    return status;
  }
  BlockEnergyDetector detector(options.energy);
  ThresholdTrigger trigger(options.trigger);
  const ReplayResult result =
      replayFile(options.path, options.cfg, detector, trigger, options.expect, options.tolerance);
  return std::max(static_cast<int>(result.exit_code),
                  saveOutputs(options, {result}, [&](const fs::path& path) {
                    return writeJsonOutput(path, options.cfg, result);
                  }));
}

}  // namespace

std::vector<std::string> unmatchedKeys(const Manifest& manifest, const fs::path& corpus_dir,
                                       const std::vector<fs::path>& wavs) {
  std::set<std::string> used;
  if (!manifest.keys.empty()) {
    for (const fs::path& wav : wavs) {
      if (const auto match = findExpectation(manifest.expectations, corpus_dir, wav)) {
        used.insert(match->key);
      }
    }
  }
  std::vector<std::string> unmatched;
  for (const std::string& key : manifest.keys) {
    if (used.count(key) == 0) unmatched.push_back(key);
  }
  return unmatched;
}

int runReplayCommand(const RunOptions& options) {
  if (const int status = checkInputsExist({options.path})) return status;
  return fs::is_directory(options.path) ? runCorpus(options) : runSingleFile(options);
}

}  // namespace tv::cli
