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
                      std::vector<WorkerComponents>& workers) {
  ProcessHooks hooks;
  hooks.stderr_line = [](const std::string& line) { writeLocked(std::cerr, line + "\n"); };
  hooks.make = [](const ProcessDetectorOptions& process) {
    return std::make_unique<WatchedProcessDetector>(process);
  };
  hooks.plugin_host = [carry_state = options.carry_state](const DetectorDescription& plugin) {
    return pluginHostArgv(plugin, carry_state);
  };
  if (detector.isolate) {
    if (const int status = probeIsolatedPlugin(detector)) return status;
  }
  try {
    const WorkerFactory factory = detectorFactory(detector, options.cfg.target_rate, hooks);
    for (std::size_t i = 0; i < count; ++i) workers.push_back(factory());
  } catch (const PluginError& e) {
    return fail(pluginFailureStatus(e), e.what());
  } catch (const std::invalid_argument& e) {
    return failUsage(Command::run, std::string("--detector-cmd: ") + e.what());
  }
  return kExitOk;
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
