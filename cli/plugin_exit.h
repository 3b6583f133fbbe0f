// A plug-in that calls exit() or quick_exit() inside tv-replay must not end it with the status it
// chose (0 would read as success): while a guard is armed, such a call ends the tool with
// kExitIoOrLibraryError after a line naming the plug-in. Nothing else in tv-replay calls either
// while a plug-in is in use. _exit() and a crash cannot be caught inside the process: --isolate
// runs the plug-in in a host process of its own instead (cli/plugin_host.h).
#pragma once

#include <string>

namespace tv::cli {

// Armed from construction to destruction, for the plug-in at `plugin_path` (named in the line).
// One at a time.
class PluginExitGuard {
 public:
  explicit PluginExitGuard(const std::string& plugin_path);
  ~PluginExitGuard();
  PluginExitGuard(const PluginExitGuard&) = delete;
  PluginExitGuard& operator=(const PluginExitGuard&) = delete;
};

}  // namespace tv::cli
