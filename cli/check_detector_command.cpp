/*
 * Turns SPEC into a detector description and plans the named files, or a demo corpus written into
 * a scratch folder that is removed on return. checkFiles then works in three steps: it replays the
 * files once to name any that cannot be loaded, picks a second sample rate for the rate check, and
 * runs the conformance checks, printing one line per check with its findings. Plug-in,
 * detector-process and invalid-argument errors raised on the way become exit statuses there.
 */
#include "cli/check_detector_command.h"

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "cli/common.h"
#include "cli/demo_corpus.h"
#include "cli/status.h"
#include "detectors/detector_argument.h"
#include "detectors/file_detector.h"
#include "detectors/plugin_loader.h"
#include "run/conformance.h"
#include "run/plan.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

// Turns a real-time factor into seconds of detector time per hour of audio.
constexpr double kSecondsPerHour = 3600.0;

// A scratch folder for the demo corpus, removed with the object.
class ScratchDir {
 public:
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable string; a failure
  // throws rather than leave the object without a folder.
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tv-check-detector-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a scratch folder");
    path_ = pattern;
  }
  // Copying is deleted so that only one object removes the folder.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // Errors from the removal are swallowed, since a throwing destructor would end the program.
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Plain files are planned one by one; each directory becomes the files its corpus plan finds under
// an empty Manifest, in the plan's order.
std::vector<PlannedFile> plannedFiles(const std::vector<fs::path>& paths) {
  std::vector<PlannedFile> files;
  for (const fs::path& path : paths) {
    if (!fs::is_directory(path)) {
      files.push_back(planSingleFile(path, std::nullopt));
      continue;
    }
    for (PlannedFile& file : planCorpus(Manifest{}, path).files) files.push_back(std::move(file));
  }
  return files;
}

// The rate the rate check compares with: another one the detector accepts, or, when it names
// none, 16000 Hz (48000 Hz when the run is at 16000 Hz). Nothing, with the reason, when it accepts
// the run's rate only.
void chooseOtherRate(const WorkerFactory& factory, ConformanceSettings& settings) {
  // A probe worker is built only to read the accepted rates; a detector process is started first
  // when the worker has one.
  const std::uint32_t rate = settings.run.cfg.target_rate;
  WorkerComponents probe = factory();
  if (probe.process != nullptr) probe.process->start();
  const auto* knows = dynamic_cast<const FileAwareDetector*>(probe.pair.detector.get());
  const std::vector<std::uint32_t> rates =
      knows != nullptr ? knows->info().rates : std::vector<std::uint32_t>{};
  // E.g. a run at 16000 Hz whose detector names no rates (or is not file-aware) compares with
  // 48000 Hz; any other run rate compares with 16000 Hz.
  if (rates.empty()) {
    settings.other_rate = rate == 16000 ? 48000 : 16000;
    return;
  }
  // The first listed rate that differs wins: run at 48000 with {48000, 16000} gives 16000, while
  // {48000} alone leaves other_rate unset and records the skip reason.
  for (const std::uint32_t accepted : rates) {
    if (accepted != rate) {
      settings.other_rate = accepted;
      return;
    }
  }
  settings.rate_skip_reason = "the detector accepts " + std::to_string(rate) + " Hz only";
}

std::string findingLine(const ConformanceFinding& finding) {
  std::ostringstream line;
  // A finding with an empty file name applies to the whole run.
  line << "  " << (finding.file.empty() ? "(all files)" : finding.file);
  if (finding.block) {
    line << "  block " << *finding.block << " (t=" << std::fixed << std::setprecision(3)
         << finding.block_start_s << " s)";
  }
  line << ": " << finding.reason << "\n";
  return line.str();
}

std::string reportText(const ConformanceResult& result) {
  std::string text;
  std::size_t failed = 0;
  for (const ConformanceCheck& check : result.checks) {
    if (check.skipped) {
      text += "SKIP  " + check.name + "  " + *check.skipped + "\n";
      continue;
    }
    failed += check.passed ? 0 : 1;
    text += (check.passed ? "PASS  " : "FAIL  ") + check.name;
    // Only the cost check carries the real-time factor on its line.
    text +=
        check.name == "cost" ? "  " + detectorCostText(result.cost) + ", warm-up excluded\n" : "\n";
    for (const ConformanceFinding& finding : result.findings) {
      if (finding.check == check.name) text += findingLine(finding);
    }
  }
  // Skipped checks count with the passed ones: five checks with one failed and one skipped print
  // "4 of 5".
  text += "check-detector: " + std::to_string(result.checks.size() - failed) + " of " +
          std::to_string(result.checks.size()) + " checks passed or skipped\n";
  return text;
}

// Files that could not be read: each named on stderr.
bool reportUnreadable(const std::vector<PlannedFile>& files, const WorkerFactory& factory,
                      const RunSettings& settings) {
  // A single worker replays every file; only the records whose outcome is a load failure are
  // named.
  std::vector<WorkerComponents> workers;
  workers.push_back(factory());
  bool any = false;
  for (const FileRecord& record : runFiles(files, workers, settings).files) {
    if (record.outcome != FileOutcome::kLoadFailed) continue;
    std::cerr << "error: " << record.planned.wav.string() << ": " << *record.result.error << "\n";
    any = true;
  }
  return any;
}

int checkFiles(const CheckDetectorOptions& options, DetectorDescription description,
               const std::vector<PlannedFile>& files) {
  ConformanceSettings settings;
  settings.run.cfg.target_rate = options.target_rate;
  settings.jobs = options.jobs;
  settings.max_rtf = options.max_rtf;
  const FactoryAtRate factory_at = [&description](std::uint32_t rate) {
    return detectorFactory(description, rate);
  };
  try {
    const WorkerFactory factory = factory_at(options.target_rate);
    // Unreadable files stop the command before any conformance check runs.
    if (reportUnreadable(files, factory, settings.run)) return kExitBadInput;
    chooseOtherRate(factory, settings);
    const ConformanceResult result = checkConformance(files, factory_at, settings);
    std::cout << reportText(result);
    // Any finding gives the expectation-missed status, even when every check line says PASS or
    // SKIP.
    if (!result.findings.empty()) return kExitExpectationMissed;
  } catch (const PluginError& e) {
    // A plug-in that cannot be loaded or lacks a symbol counts as bad input; any other plug-in
    // error, such as refused settings, is a usage error.
    const bool missing =
        e.kind() == PluginErrorKind::kCannotLoad || e.kind() == PluginErrorKind::kMissingSymbol;
    return fail(missing ? kExitBadInput : kExitUsage, e.what());
  } catch (const ProcessDetectorError& e) {
    return fail(kExitBadInput, e.what());
  } catch (const std::invalid_argument& e) {
    return failUsage(Command::check_detector, std::string("SPEC: ") + e.what());
  }
  return kExitOk;
}

}  // namespace

std::string detectorCostText(const DetectorCost& cost) {
  std::ostringstream text;
  const double rtf = realTimeFactor(cost);
  // No fixed format here, so both numbers get three significant digits: a factor of 0.0125 prints
  // "0.0125: 45 s".
  text << "real-time factor " << std::setprecision(3) << rtf << ": " << rtf * kSecondsPerHour
       << " s of detector time per hour of audio";
  return text.str();
}

int runCheckDetector(const CheckDetectorOptions& options) {
  DetectorDescription defaults;
  defaults.trigger = options.trigger;
  defaults.timeout_s = options.timeout_s;
  const DetectorSpec spec = parseDetectorSpec(options.spec, defaults);
  // A SPEC that fails to parse is a usage error, reported with the parser's reason.
  if (!spec.description) return failUsage(Command::check_detector, "SPEC: " + spec.error);
  if (!options.paths.empty()) {
    if (const int status = checkInputsReadable(options.paths)) return status;
    const std::vector<PlannedFile> files = plannedFiles(options.paths);
    if (files.empty()) return failEmptyCorpus(options.paths);
    return checkFiles(options, *spec.description, files);
  }
  // Without paths the demo corpus stands in as the input; the scratch object keeps it alive until
  // the checks return.
  const ScratchDir scratch;
  if (const auto problem = writeDemoCorpus(scratch.path())) {
    return fail(kExitIoOrLibraryError, "cannot write the demo corpus: " + *problem);
  }
  return checkFiles(options, *spec.description, plannedFiles({scratch.path()}));
}

}  // namespace tv::cli
