#include "detectors/plugin_loader.h"

#include <dlfcn.h>

#include <exception>
#include <mutex>

#include "replay/console_text.h"
#include "replay/plugin.h"

namespace tv {

struct LoadedPlugin {
  std::string path;
  void* handle = nullptr;
  mutable std::mutex lifecycle;  // serialises create and destroy calls, as plugin.h promises

  decltype(&tv_detector_create) detector_create = nullptr;
  decltype(&tv_detector_process) detector_process = nullptr;
  decltype(&tv_detector_reset) detector_reset = nullptr;
  decltype(&tv_detector_destroy) detector_destroy = nullptr;

  decltype(&tv_trigger_create) trigger_create = nullptr;  // null: the plug-in has no state machine
  decltype(&tv_trigger_update) trigger_update = nullptr;
  decltype(&tv_trigger_state) trigger_state = nullptr;
  decltype(&tv_trigger_reset) trigger_reset = nullptr;
  decltype(&tv_trigger_destroy) trigger_destroy = nullptr;

  LoadedPlugin() = default;
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;
  ~LoadedPlugin() {
    if (handle != nullptr) dlclose(handle);
  }
};

namespace {

constexpr std::size_t kErrorTextSize = 512;

PluginError pluginError(PluginErrorKind kind, const std::string& path, const std::string& reason) {
  return PluginError(kind, "detector plug-in '" + path + "': " + reason);
}

// "threw <its text>", for an exception a plug-in let through; rethrows the one in flight.
std::string thrownText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return "threw an exception: " + printableText(e.what());
  } catch (...) {
    return "threw an exception that is no std::exception";
  }
}

// Calls `function` of the plug-in at `path`, named `name`; an exception from it becomes a
// PluginFault naming both.
template <typename Call>
auto guarded(const std::string& path, const char* name, Call call) -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    throw PluginFault("detector plug-in '" + path + "': " + name + " " + thrownText());
  }
}

// dlsym hands out void*; POSIX guarantees that it converts to a function pointer.
template <typename Function>
Function findSymbol(void* handle, const char* name) {
  return reinterpret_cast<Function>(dlsym(handle, name));
}

template <typename Function>
void requireSymbol(const LoadedPlugin& plugin, Function& slot, const char* name) {
  slot = findSymbol<Function>(plugin.handle, name);
  if (slot == nullptr) {
    throw pluginError(PluginErrorKind::kMissingSymbol, plugin.path,
                      std::string("does not export ") + name);
  }
}

void openLibrary(LoadedPlugin& plugin, const std::filesystem::path& path) {
  // A name without a directory would make dlopen search the library path instead of the file the
  // user named.
  const std::filesystem::path file = path.has_parent_path() ? path : "." / path;
  dlerror();
  plugin.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (plugin.handle == nullptr) {
    const char* reason = dlerror();
    throw pluginError(PluginErrorKind::kCannotLoad, plugin.path,
                      reason != nullptr ? reason : "cannot be loaded");
  }
}

void checkAbiVersion(LoadedPlugin& plugin) {
  decltype(&tv_plugin_abi_version) abi_version = nullptr;
  requireSymbol(plugin, abi_version, "tv_plugin_abi_version");
  const std::uint32_t version = abi_version();
  if (version != TV_PLUGIN_ABI_VERSION) {
    throw pluginError(PluginErrorKind::kAbiMismatch, plugin.path,
                      "ABI version " + std::to_string(version) + ", this tool speaks " +
                          std::to_string(TV_PLUGIN_ABI_VERSION));
  }
}

// All five trigger functions or none: a partial set is a broken plug-in, not a missing feature.
void findTriggerFunctions(LoadedPlugin& plugin) {
  const bool any = findSymbol<void*>(plugin.handle, "tv_trigger_create") != nullptr ||
                   findSymbol<void*>(plugin.handle, "tv_trigger_update") != nullptr ||
                   findSymbol<void*>(plugin.handle, "tv_trigger_state") != nullptr ||
                   findSymbol<void*>(plugin.handle, "tv_trigger_reset") != nullptr ||
                   findSymbol<void*>(plugin.handle, "tv_trigger_destroy") != nullptr;
  if (!any) return;
  requireSymbol(plugin, plugin.trigger_create, "tv_trigger_create");
  requireSymbol(plugin, plugin.trigger_update, "tv_trigger_update");
  requireSymbol(plugin, plugin.trigger_state, "tv_trigger_state");
  requireSymbol(plugin, plugin.trigger_reset, "tv_trigger_reset");
  requireSymbol(plugin, plugin.trigger_destroy, "tv_trigger_destroy");
}

class PluginDetector : public DetectorPipeline {
 public:
  PluginDetector(std::shared_ptr<const LoadedPlugin> plugin, tv_detector* instance)
      : plugin_(std::move(plugin)), instance_(instance) {}
  PluginDetector(const PluginDetector&) = delete;
  PluginDetector& operator=(const PluginDetector&) = delete;
  ~PluginDetector() override {
    const std::lock_guard<std::mutex> lock(plugin_->lifecycle);
    plugin_->detector_destroy(instance_);
  }
  void reset() override {
    guarded(plugin_->path, "tv_detector_reset", [&] { plugin_->detector_reset(instance_); });
  }
  DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    return DetectorResult{guarded(plugin_->path, "tv_detector_process", [&] {
      return plugin_->detector_process(instance_, samples, count);
    })};
  }

 private:
  std::shared_ptr<const LoadedPlugin> plugin_;
  tv_detector* instance_;
};

class PluginTrigger : public TriggerStateMachine {
 public:
  PluginTrigger(std::shared_ptr<const LoadedPlugin> plugin, tv_trigger* instance)
      : plugin_(std::move(plugin)), instance_(instance) {}
  PluginTrigger(const PluginTrigger&) = delete;
  PluginTrigger& operator=(const PluginTrigger&) = delete;
  ~PluginTrigger() override {
    const std::lock_guard<std::mutex> lock(plugin_->lifecycle);
    plugin_->trigger_destroy(instance_);
  }
  void reset() override {
    guarded(plugin_->path, "tv_trigger_reset", [&] { plugin_->trigger_reset(instance_); });
  }
  void update(float confidence, std::int64_t dt) override {
    guarded(plugin_->path, "tv_trigger_update",
            [&] { plugin_->trigger_update(instance_, confidence, dt); });
  }
  std::int32_t currentState() const override {
    return guarded(plugin_->path, "tv_trigger_state",
                   [&] { return plugin_->trigger_state(instance_); });
  }

 private:
  std::shared_ptr<const LoadedPlugin> plugin_;
  tv_trigger* instance_;
};

// Calls a create function with the error buffer; throws kCreateFailed with the plug-in's text.
template <typename Instance>
Instance* createInstance(const LoadedPlugin& plugin,
                         Instance* (*create)(const char*, char*, std::size_t),
                         const std::string& args, const char* what) {
  char error[kErrorTextSize] = {};
  Instance* instance = nullptr;
  try {
    instance = create(args.c_str(), error, sizeof error);
  } catch (...) {
    throw pluginError(PluginErrorKind::kCreateFailed, plugin.path,
                      std::string(what) + " create " + thrownText());
  }
  if (instance == nullptr) {
    error[kErrorTextSize - 1] = '\0';  // a plug-in that ignored the size still gives one string
    const std::string reason = error[0] != '\0' ? printableText(error) : "gave no reason";
    throw pluginError(
        PluginErrorKind::kCreateFailed, plugin.path,
        std::string(what) + " arguments '" + printableText(args) + "' refused: " + reason);
  }
  return instance;
}

}  // namespace

DetectorPlugin DetectorPlugin::load(const std::filesystem::path& path, const std::string& args) {
  auto plugin = std::make_shared<LoadedPlugin>();
  plugin->path = path.string();
  openLibrary(*plugin, path);
  checkAbiVersion(*plugin);
  requireSymbol(*plugin, plugin->detector_create, "tv_detector_create");
  requireSymbol(*plugin, plugin->detector_process, "tv_detector_process");
  requireSymbol(*plugin, plugin->detector_reset, "tv_detector_reset");
  requireSymbol(*plugin, plugin->detector_destroy, "tv_detector_destroy");
  findTriggerFunctions(*plugin);
  return DetectorPlugin(std::move(plugin), args);
}

bool DetectorPlugin::hasTriggerStateMachine() const { return library_->trigger_create != nullptr; }

PluginComponents DetectorPlugin::create() const {
  std::unique_lock<std::mutex> lock(library_->lifecycle);
  tv_detector* detector = createInstance(*library_, library_->detector_create, args_, "detector");
  tv_trigger* trigger = nullptr;
  if (hasTriggerStateMachine()) {
    try {
      trigger = createInstance(*library_, library_->trigger_create, args_, "state machine");
    } catch (const PluginError&) {
      library_->detector_destroy(detector);
      throw;
    }
  }
  lock.unlock();  // the components' destructors take the lock themselves

  PluginComponents components;
  components.detector = std::make_unique<PluginDetector>(library_, detector);
  if (trigger != nullptr)
    components.state_machine = std::make_unique<PluginTrigger>(library_, trigger);
  return components;
}

}  // namespace tv
