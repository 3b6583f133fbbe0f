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
#include "cli/reference_detector.h"
#include "cli/status.h"
#include "replay/plugin_loader.h"
#include "replay/process_detector.h"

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

ComponentFactory pluginComponents(const DetectorPlugin& plugin, const RunOptions& options) {
  return [plugin, trigger = options.trigger, rate = options.cfg.target_rate] {
    DetectorComponents components = plugin.create(rate);
    if (!components.state_machine) {
      components.state_machine = std::make_unique<ThresholdTrigger>(trigger);
    }
    return components;
  };
}

ComponentFactory processComponents(const RunOptions& options, const std::string& command) {
  ProcessDetectorOptions process;
  process.argv = splitCommandLine(command);
  if (process.argv.empty()) throw std::invalid_argument("empty command");
  process.name = detectorProcessName(process.argv);
  process.stderr_line = [](const std::string& line) { writeLocked(std::cerr, line + "\n"); };
  process.sample_rate = options.cfg.target_rate;
  process.block_timeout =
      std::chrono::milliseconds(std::llround(options.detector_source.timeout_s * 1000.0));
  return [process, trigger = options.trigger] {
    auto detector = std::make_unique<WatchedProcessDetector>(process);
    return DetectorComponents{std::move(detector), std::make_unique<ThresholdTrigger>(trigger)};
  };
}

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
  if (source.plugin) {
    return pluginComponents(DetectorPlugin::load(*source.plugin, source.plugin_args), options);
  }
  if (source.command) return processComponents(options, *source.command);
  return referenceComponents(options);
}

int makeRunComponents(const RunOptions& options, std::size_t count,
                      std::vector<DetectorComponents>& pairs) {
  try {
    const ComponentFactory factory = detectorComponents(options);
    for (std::size_t i = 0; i < count; ++i) pairs.push_back(factory());
  } catch (const PluginError& e) {
    const bool rate = e.kind() == PluginErrorKind::kRateRefused;
    return fail(pluginFailureStatus(e), e.what() + std::string(rate ? ": see --target-rate" : ""));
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
