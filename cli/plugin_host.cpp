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
                                  const char* mode) {
  return {kThisProgram,
          kPluginHostCommand,
          mode,
          carry_state ? kCarry : kReset,
          detector.plugin.string(),
          detector.plugin_args};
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

// Loads the plug-in as the run would and makes one detector: its PluginError, or the state machine
// a host cannot run, ends the host with the in-process refusal's line and status.
int servePlugin(const std::string& mode, bool carry_state, const std::filesystem::path& path,
                const std::string& args) {
  try {
    const DetectorPlugin plugin = DetectorPlugin::load(path, args);
    if (plugin.hasTriggerStateMachine()) {
      return fail(kExitUsage, "detector plug-in '" + path.string() +
                                  "': brings its own trigger state machine, which --isolate "
                                  "cannot run (a host process answers confidences only); run it "
                                  "without --isolate");
    }
    DetectorComponents components = plugin.create();
    if (mode == kProbe) return kExitOk;
    DetectorHostOptions options;
    options.reset_per_file = !carry_state;
    serveDetector(*components.detector, options, STDIN_FILENO, STDOUT_FILENO);
    return kExitOk;
  } catch (const PluginError& e) {
    return fail(pluginFailureStatus(e), e.what());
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

std::vector<std::string> pluginHostArgv(const DetectorDescription& detector, bool carry_state) {
  return hostArgv(detector, carry_state, kServe);
}

int probeIsolatedPlugin(const DetectorDescription& detector) {
  const std::vector<std::string> argv = hostArgv(detector, false, kProbe);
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
  if (argc != 6)
    return fail(kExitUsage, std::string(kPluginHostCommand) + ": 4 arguments expected");
  const std::string mode = argv[2];
  const std::string carry = argv[3];
  if ((mode != kServe && mode != kProbe) || (carry != kCarry && carry != kReset)) {
    return fail(kExitUsage, std::string(kPluginHostCommand) + ": unknown mode");
  }
  return servePlugin(mode, carry == kCarry, argv[4], argv[5]);
}

}  // namespace tv::cli
