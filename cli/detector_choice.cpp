#include "cli/detector_choice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "cli/common.h"
#include "cli/file_run.h"
#include "cli/interrupt.h"
#include "cli/plugin_host.h"
#include "cli/reference_detector.h"
#include "cli/status.h"
#include "replay/plugin_loader.h"
#include "replay/process_detector.h"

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

std::string fileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Programs that run a script named by an argument, so that the script names the detector.
bool isInterpreter(const std::string& program) {
  for (const char* prefix : {"python", "pypy"}) {  // python3, python3.11, pypy3, ...
    if (program.rfind(prefix, 0) == 0) return true;
  }
  for (const char* name : {"node", "ruby", "perl", "Rscript", "julia", "lua", "sh", "bash"}) {
    if (program == name) return true;
  }
  return false;
}

ComponentFactory pluginComponents(const DetectorPlugin& plugin, const TriggerSettings& trigger) {
  return [plugin, trigger] {
    DetectorComponents components = plugin.create();
    if (!components.state_machine) {
      components.state_machine = std::make_unique<ThresholdTrigger>(trigger);
    }
    return components;
  };
}

// A detector process started from `argv`, named `name`.
ComponentFactory processComponents(const RunOptions& options, std::vector<std::string> argv,
                                   std::string name) {
  ProcessDetectorOptions process;
  process.argv = std::move(argv);
  process.name = std::move(name);
  process.stderr_line = [](const std::string& line) { writeLocked(std::cerr, line + "\n"); };
  process.sample_rate = options.cfg.target_rate;
  process.block_timeout =
      std::chrono::milliseconds(std::llround(options.detector_source.timeout_s * 1000.0));
  return [process, trigger = options.trigger] {
    auto detector = std::make_unique<WatchedProcessDetector>(process);
    return DetectorComponents{std::move(detector), std::make_unique<ThresholdTrigger>(trigger)};
  };
}

}  // namespace

int pluginFailureStatus(const PluginError& error) {
  switch (error.kind()) {
    case PluginErrorKind::kCannotLoad:
    case PluginErrorKind::kMissingSymbol:
      return kExitBadInput;
    case PluginErrorKind::kAbiMismatch:
    case PluginErrorKind::kCreateFailed:
      break;
  }
  return kExitUsage;
}

std::string detectorProcessName(const std::vector<std::string>& argv) {
  const std::string program = fileName(argv[0]);
  if (isInterpreter(program)) {
    for (std::size_t i = 1; i < argv.size() && argv[i] != "-c"; ++i) {  // -c: inline code
      if (!argv[i].empty() && argv[i][0] != '-') return fileName(argv[i]);
    }
  }
  return program;
}

ComponentFactory detectorComponents(const RunOptions& options) {
  const DetectorSourceOptions& source = options.detector_source;
  if (source.plugin && source.isolate) {
    return processComponents(options, pluginHostArgv(options), fileName(source.plugin->string()));
  }
  if (source.plugin) {
    return pluginComponents(DetectorPlugin::load(*source.plugin, source.plugin_args),
                            options.trigger);
  }
  if (source.command) {
    std::vector<std::string> argv = splitCommandLine(*source.command);
    if (argv.empty()) throw std::invalid_argument("empty command");
    std::string name = detectorProcessName(argv);
    return processComponents(options, std::move(argv), std::move(name));
  }
  return referenceComponents(options);
}

int makeRunComponents(const RunOptions& options, std::size_t count,
                      std::vector<DetectorComponents>& pairs) {
  if (options.detector_source.isolate) {
    if (const int status = probeIsolatedPlugin(options)) return status;
  }
  try {
    const ComponentFactory factory = detectorComponents(options);
    for (std::size_t i = 0; i < count; ++i) pairs.push_back(factory());
  } catch (const PluginError& e) {
    return fail(pluginFailureStatus(e), e.what());
  } catch (const std::invalid_argument& e) {
    return failUsage(Command::run, std::string("--detector-cmd: ") + e.what());
  }
  return kExitOk;
}

std::size_t workersFor(const RunOptions& options) {
  if (!std::filesystem::is_directory(options.path)) return 1;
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
