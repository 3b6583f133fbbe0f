#include "cli/detector_choice.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "cli/common.h"
#include "cli/interrupt.h"
#include "cli/status.h"
#include "detectors/plugin_loader.h"
#include "detectors/reference.h"

namespace tv::cli {
namespace {

// A detector process that an interrupted run stops (cli/interrupt.h) while it lives. The child is
// restarted after a fault, so the handler gets no pid to signal (a stale one could name another
// process by then); the run's own stop after the first signal ends whichever child is current.
class WatchedProcessDetector : public ProcessDetector {
 public:
  explicit WatchedProcessDetector(ProcessDetectorOptions options)
      : ProcessDetector(std::move(options)), registration_(0, [this] { stop(); }) {}

 private:
  RegisteredChild registration_;
};

int pluginFailureStatus(const PluginError& error) {
  switch (error.kind()) {
    case PluginErrorKind::kCannotLoad:
    case PluginErrorKind::kMissingSymbol:
      return kExitBadInput;
    case PluginErrorKind::kAbiMismatch:
    case PluginErrorKind::kCreateFailed:
    case PluginErrorKind::kRateRefused:
      break;
  }
  return kExitUsage;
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
  } else if (source.command) {
    description.kind = DetectorKind::kProcess;
    description.command = *source.command;
    description.timeout_s = source.timeout_s;
  }
  return description;
}

int makeRunComponents(const RunOptions& options, DetectorDescription& detector, std::size_t count,
                      std::vector<WorkerComponents>& workers) {
  ProcessHooks hooks;
  hooks.stderr_line = [](const std::string& line) { writeLocked(std::cerr, line + "\n"); };
  hooks.make = [](const ProcessDetectorOptions& process) {
    return std::make_unique<WatchedProcessDetector>(process);
  };
  try {
    const std::optional<ArgValues> swept = sweptArgValues(options);
    std::vector<WorkerFactory> others;
    for (std::size_t v = 1; swept && v < swept->values.size(); ++v) {
      DetectorDescription value = withArgValue(detector, swept->name, swept->values[v]);
      others.push_back(detectorFactory(value, options.cfg.target_rate, hooks));
    }
    DetectorDescription first =
        swept ? withArgValue(detector, swept->name, swept->values.front()) : detector;
    const WorkerFactory factory = detectorFactory(first, options.cfg.target_rate, hooks);
    first.plugin_args = detector.plugin_args;  // the report names the swept argument as given
    first.command = detector.command;
    detector = first;
    for (std::size_t i = 0; i < count; ++i) {
      workers.push_back(factory());
      for (const WorkerFactory& other : others) workers.back().other_values.push_back(other());
    }
  } catch (const PluginError& e) {
    const bool rate = e.kind() == PluginErrorKind::kRateRefused;
    return fail(pluginFailureStatus(e), e.what() + std::string(rate ? ": see --target-rate" : ""));
  } catch (const ArgSweepError& e) {
    return failUsage(Command::run, e.what());
  } catch (const std::invalid_argument& e) {
    return failUsage(Command::run, std::string("--detector-cmd: ") + e.what());
  }
  return kExitOk;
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
