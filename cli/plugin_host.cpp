#include "cli/plugin_host.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/common.h"
#include "cli/status.h"
#include "cli/verdict.h"
#include "detectors/detector_host.h"
#include "detectors/plugin_loader.h"

extern char** environ;

namespace tv::cli {
namespace {

constexpr const char* kServe = "serve";
constexpr const char* kProbe = "probe";
constexpr const char* kCarry = "carry";
constexpr const char* kReset = "reset";

// This very program, even when its file was replaced or removed since it started.
constexpr const char* kThisProgram = "/proc/self/exe";

std::vector<std::string> hostArgv(const DetectorDescription& detector, bool carry_state,
                                  std::uint32_t sample_rate, const char* mode) {
  return {kThisProgram,
          kPluginHostCommand,
          mode,
          carry_state ? kCarry : kReset,
          std::to_string(sample_rate),
          detector.plugin.string(),
          detector.plugin_args};
}

// The rate argument of the hidden command; 0 for one that is not a rate.
std::uint32_t rateArgument(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return static_cast<std::uint32_t>(std::stoul(text));
}

std::string describeEnding(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// Waits up to `timeout` for `pid`; kills and reaps it after that. The status, or nullopt when it
// was killed for taking too long.
std::optional<int> waitAtMost(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0 && errno != EINTR) return status;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

// Loads the plug-in as the run would and makes one detector for `sample_rate`: its PluginError, or
// the state machine a host cannot run, ends the host with the in-process refusal's line and status.
// A plug-in of the second ABI is served in protocol version 2, so that it hears of files and its
// detections reach the run as in process.
int servePlugin(const std::string& mode, bool carry_state, std::uint32_t sample_rate,
                const std::filesystem::path& path, const std::string& args) {
  try {
    const DetectorPlugin plugin = DetectorPlugin::load(path, args);
    if (plugin.hasTriggerStateMachine()) {
      return fail(kExitUsage, "detector plug-in '" + path.string() +
                                  "': brings its own trigger state machine, which --isolate "
                                  "cannot run (a host process answers confidences only); run it "
                                  "without --isolate");
    }
    DetectorComponents components = plugin.create(sample_rate);
    if (mode == kProbe) return kExitOk;
    DetectorHostOptions options;
    options.reset_per_file = !carry_state;
    options.sample_rate = sample_rate;
    if (plugin.abiVersion() >= 2) {
      options.files = dynamic_cast<FileAwareDetector*>(components.detector.get());
    }
    serveDetector(*components.detector, options, STDIN_FILENO, STDOUT_FILENO);
    return kExitOk;
  } catch (const PluginError& e) {
    return fail(pluginFailureStatus(e), pluginRefusalText(e));
  } catch (const DetectorHostError& e) {
    std::cerr << "host of '" << path.string() << "': " << e.what() << "\n";
  } catch (const PluginFault& e) {
    std::cerr << e.what() << "\n";  // names the plug-in, its function and the exception's text
  } catch (const std::exception& e) {
    std::cerr << "detector plug-in '" << path.string() << "' threw an exception: " << e.what()
              << "\n";
  } catch (...) {
    std::cerr << "detector plug-in '" << path.string() << "' threw an exception\n";
  }
  return kExitIoOrLibraryError;
}

}  // namespace

std::vector<std::string> pluginHostArgv(const DetectorDescription& detector, bool carry_state,
                                        std::uint32_t sample_rate) {
  return hostArgv(detector, carry_state, sample_rate, kServe);
}

int probeIsolatedPlugin(const DetectorDescription& detector, std::uint32_t sample_rate) {
  const std::vector<std::string> argv = hostArgv(detector, false, sample_rate, kProbe);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string plugin = detector.plugin.string();
  pid_t pid = -1;
  if (const int error = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ)) {
    return fail(kExitIoOrLibraryError, "--isolate: cannot start a host process for '" + plugin +
                                           "': " + std::strerror(error));
  }
  const auto timeout = std::chrono::milliseconds(std::llround(detector.timeout_s * 1000.0));
  const std::optional<int> status = waitAtMost(pid, timeout);
  if (!status) {
    std::ostringstream text;
    text << "detector plug-in '" << plugin << "': not loaded within " << detector.timeout_s
         << " s in its host process (--detector-timeout)";
    return fail(kExitBadInput, text.str());
  }
  if (WIFEXITED(*status)) {
    const int code = WEXITSTATUS(*status);
    if (code == kExitOk || code == kExitUsage || code == kExitBadInput) return code;
  }
  return fail(kExitBadInput, "detector plug-in '" + plugin + "': its host process " +
                                 describeEnding(*status) + " while loading it");
}

int runPluginHost(int argc, char** argv) {
  if (argc != 7)
    return fail(kExitUsage, std::string(kPluginHostCommand) + ": 5 arguments expected");
  const std::string mode = argv[2];
  const std::string carry = argv[3];
  const std::uint32_t sample_rate = rateArgument(argv[4]);
  if ((mode != kServe && mode != kProbe) || (carry != kCarry && carry != kReset) ||
      sample_rate == 0) {
    return fail(kExitUsage, std::string(kPluginHostCommand) + ": unknown mode or rate");
  }
  return servePlugin(mode, carry == kCarry, sample_rate, argv[5], argv[6]);
}

}  // namespace tv::cli
