#include "cli/detector_choice.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>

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

ComponentFactory pluginComponents(const DetectorPlugin& plugin, const TriggerSettings& trigger) {
  return [plugin, trigger] {
    DetectorComponents components = plugin.create();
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
    return pluginComponents(DetectorPlugin::load(*source.plugin, source.plugin_args),
                            options.trigger);
  }
  if (source.command) return processComponents(options, *source.command);
  return referenceComponents(options);
}

int makeRunComponents(const RunOptions& options, DetectorComponents& components) {
  try {
    components = detectorComponents(options)();
  } catch (const PluginError& e) {
    return fail(pluginFailureStatus(e), e.what());
  } catch (const std::invalid_argument& e) {
    return failUsage(Command::run, std::string("--detector-cmd: ") + e.what());
  }
  return kExitOk;
}

}  // namespace tv::cli
