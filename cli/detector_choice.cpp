#include "cli/detector_choice.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "cli/common.h"
#include "cli/interrupt.h"
#include "cli/plugin_host.h"
#include "cli/status.h"
#include "cli/verdict.h"
#include "detectors/detector_argument.h"
#include "detectors/plugin_loader.h"
#include "detectors/reference.h"

namespace tv::cli {
namespace {

// A detector process that an interrupted run stops (cli/interrupt.h) while it lives: the run's own
// stop after the first signal ends whichever child is current, and the handler of a second signal
// kills the group of the child running then (the registration follows it through restarts).
class WatchedProcessDetector : public ProcessDetector {
 public:
  explicit WatchedProcessDetector(ProcessDetectorOptions options)
      : ProcessDetector(following(std::move(options), this)),
        registration_(0, [this] { stop(); }) {}

 private:
  static ProcessDetectorOptions following(ProcessDetectorOptions options,
                                          WatchedProcessDetector* self) {
    options.on_child = [self](pid_t pid) { self->registration_.updatePid(pid); };
    return options;
  }

  RegisteredChild registration_;
};

// --segment cannot place a detector's own detections exactly: each segment's detector starts at
// the segment's warm-up, on a clock of its own, and may report a detection after the segment
// ended. A detector that reports them (a plug-in says so at load, a detector process or an
// isolated plug-in's host in its hello, exchanged here with the first worker's) is refused with a
// line: kExitUsage; else 0 (a child that cannot start fails the run's files, as without --segment).
int refuseSegmentedDetections(const DetectorDescription& detector,
                              std::vector<WorkerComponents>& workers) {
  DetectorDescription known = detector;
  if (!workers.empty() && workers.front().process != nullptr) {
    try {
      workers.front().process->start();
    } catch (const ProcessDetectorError&) {
      return kExitOk;
    }
    known = identifiedDetector(detector, workers);
  }
  if (!known.reports_detections) return kExitOk;
  return failUsage(Command::run,
                   "--segment cannot place the detections the detector reports itself (each "
                   "segment's detector starts at its warm-up); run without --segment");
}

}  // namespace

DetectorDescription describeDetector(const RunOptions& options) {
  const DetectorSourceOptions& source = options.detector_source;
  DetectorDescription description;
  description.energy = options.energy;
  description.trigger = options.trigger;
  if (source.plugin) {
    description.kind = DetectorKind::kPlugin;
    description.plugin = *source.plugin;
    description.plugin_args = source.plugin_args;
    description.isolate = source.isolate;
    description.timeout_s = source.timeout_s;
  } else if (source.command) {
    description.kind = DetectorKind::kProcess;
    description.command = *source.command;
    description.timeout_s = source.timeout_s;
  }
  return description;
}

int makeRunComponents(const RunOptions& options, DetectorDescription& detector, std::size_t count,
                      std::vector<WorkerComponents>& workers,
                      std::vector<ComparedDetector>& compared) {
  ProcessHooks hooks;
  hooks.stderr_line = [](const std::string& line) { writeLocked(std::cerr, line + "\n"); };
  hooks.make = [](const ProcessDetectorOptions& process) {
    return std::make_unique<WatchedProcessDetector>(process);
  };
  hooks.plugin_host = [carry_state = options.carry_state](const DetectorDescription& plugin,
                                                          std::uint32_t sample_rate) {
    return pluginHostArgv(plugin, carry_state, sample_rate);
  };
  try {
    const std::optional<ArgValues> swept = sweptArgValues(options);
    // The detector of each swept value, or of each compared detector, or the one.
    std::vector<DetectorDescription> values;
    for (std::size_t v = 0; swept && v < swept->values.size(); ++v) {
      values.push_back(withArgValue(detector, swept->name, swept->values[v]));
    }
    for (const ComparedDetector& named : compared) values.push_back(named.description);
    if (values.empty()) values.push_back(detector);
    for (const DetectorDescription& value : values) {
      if (!value.isolate) continue;
      if (const int status = probeIsolatedPlugin(value, options.cfg.target_rate)) return status;
    }
    std::vector<WorkerFactory> others;
    for (std::size_t v = 1; v < values.size(); ++v) {
      others.push_back(detectorFactory(values[v], options.cfg.target_rate, hooks));
    }
    DetectorDescription first = values.front();
    const WorkerFactory factory = detectorFactory(first, options.cfg.target_rate, hooks);
    if (swept) {  // the report names the swept argument as given
      first.plugin_args = detector.plugin_args;
      first.command = detector.command;
    }
    detector = first;
    if (!compared.empty()) values.front() = first;
    for (std::size_t d = 0; d < compared.size(); ++d) compared[d].description = values[d];
    for (std::size_t i = 0; i < count; ++i) {
      workers.push_back(factory());
      for (const WorkerFactory& other : others) workers.back().other_values.push_back(other());
    }
  } catch (const PluginError& e) {
    return fail(pluginFailureStatus(e), pluginRefusalText(e));
  } catch (const ArgSweepError& e) {
    return failUsage(Command::run, e.what());
  } catch (const std::invalid_argument& e) {
    return failUsage(Command::run, std::string("--detector-cmd: ") + e.what());
  }
  if (options.segments.segment_s > 0.0) return refuseSegmentedDetections(detector, workers);
  return kExitOk;
}

std::vector<ComparedDetector> comparedDetectors(const RunOptions& options) {
  const DetectorDescription defaults = describeDetector(options);
  std::vector<ComparedDetector> compared;
  for (const std::string& given : options.detector_source.compared) {
    const std::size_t equals = given.find('=');
    const std::string name = given.substr(0, std::min(equals, given.size()));
    if (equals == std::string::npos || name.empty()) {
      throw DetectorChoiceError("--detector \"" + given + "\" names no NAME= (NAME=SPEC)");
    }
    for (const ComparedDetector& earlier : compared) {
      if (earlier.name == name) {
        throw DetectorChoiceError("--detector: the name \"" + name + "\" is given twice");
      }
    }
    DetectorSpec spec = parseDetectorSpec(given.substr(equals + 1), defaults);
    if (!spec.description) throw DetectorChoiceError("--detector " + name + ": " + spec.error);
    compared.push_back({name, std::move(*spec.description)});
  }
  return compared;
}

std::optional<ArgValues> sweptArgValues(const RunOptions& options) {
  if (options.detector_source.sweep_arg.empty()) return std::nullopt;
  return parseArgValues(options.detector_source.sweep_arg);
}

std::size_t workersFor(const RunOptions& options) {
  // One file needs one worker, unless its segments share them.
  const bool segmented = options.segments.segment_s > 0.0;
  if (!segmented && !std::filesystem::is_directory(options.path)) return 1;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t jobs = options.jobs.value_or(cores);
  if (options.carry_state) {
    if (jobs > 1 && options.jobs) {
      std::cerr << "tv-replay: note: --carry-state replays the files in one sequence: 1 job, not " +
                       std::to_string(jobs) + "\n";
    }
    return 1;
  }
  return jobs;
}

}  // namespace tv::cli
