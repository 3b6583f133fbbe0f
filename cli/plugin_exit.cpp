#include "cli/plugin_exit.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cli/status.h"

namespace tv::cli {
namespace {

std::atomic<bool> g_armed{false};
// The line, written before arming. A plain array: a static std::string would be destroyed by
// exit() before the hook runs, its destructor being registered after the hook.
char g_line[4096];
std::size_t g_line_size = 0;

// Runs inside exit() or quick_exit(), on the thread that called it; registered after everything
// the tool set up at start, so it runs before their clean-up.
extern "C" void onExitDuringReplay() {
  if (!g_armed.load()) return;
  std::size_t done = 0;
  while (done < g_line_size) {
    const ssize_t written = ::write(STDERR_FILENO, g_line + done, g_line_size - done);
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  ::_exit(kExitIoOrLibraryError);
}

void registerHooksOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(onExitDuringReplay);
    std::at_quick_exit(onExitDuringReplay);
  });
}

}  // namespace

PluginExitGuard::PluginExitGuard(const std::string& plugin_path) {
  registerHooksOnce();
  const std::string line = "tv-replay: detector plug-in '" + plugin_path +
                           "' ended the process (exit) during the replay; no reports were written "
                           "(--isolate runs it in a process of its own)\n";
  g_line_size = std::min(line.size(), sizeof g_line);
  std::memcpy(g_line, line.data(), g_line_size);
  g_armed.store(true);
}

PluginExitGuard::~PluginExitGuard() { g_armed.store(false); }

}  // namespace tv::cli
