/*
 * Loads a detector plug-in, a shared library of ABI version 1 or 2, and wraps its C functions as a
 * DetectorPipeline, a FileAwareDetector and, when exported, a TriggerStateMachine.
 * DetectorPlugin::load opens the library, checks the version and fills one LoadedPlugin with
 * function pointers. create then makes instances that each hold a shared pointer to it, so the
 * library stays open while any of them lives. Instances are created and destroyed under the
 * plug-in's lifecycle mutex. Exceptions from calls into a running instance become a PluginFault
 * naming the function; failures at load or create become a PluginError.
 */
#include "detectors/plugin_loader.h"

#include <dlfcn.h>

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "replay/console_text.h"
#include "replay/plugin.h"
#include "replay/trace.h"

namespace tv {

// tv_detector_create of the first ABI; plugin.h declares the second's.
using CreateV1 = tv_detector* (*)(const char* args, char* error, std::size_t error_size);

// Everything one loaded library offers, shared by the DetectorPlugin and every component it
// created. Each component destroys its instance before releasing its pointer, so the closing
// destructor runs after all instances are gone.
struct LoadedPlugin {
  std::string path;
  void* handle = nullptr;
  mutable std::mutex lifecycle;  // serialises create and destroy calls, as plugin.h promises
  // Holds 1 or 2 once checkAbiVersion has passed, and decides which create pointer is set.
  std::uint32_t abi = 0;
  // Stays empty for ABI 1 and for a version 2 plug-in without tv_plugin_describe.
  DetectorInfo info;

  CreateV1 detector_create_v1 = nullptr;                    // set for the first ABI
  decltype(&tv_detector_create) detector_create = nullptr;  // set for the second
  decltype(&tv_detector_process) detector_process = nullptr;
  decltype(&tv_detector_reset) detector_reset = nullptr;
  decltype(&tv_detector_destroy) detector_destroy = nullptr;
  decltype(&tv_detector_file_begin) file_begin = nullptr;  // null: the plug-in ignores files
  decltype(&tv_detector_file_end) file_end = nullptr;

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

// Room for a plug-in's refusal text, terminator included.
constexpr std::size_t kErrorTextSize = 512;
// The rate create() assumes when the caller gives none.
constexpr std::uint32_t kDefaultRate = 48000;

PluginError pluginError(PluginErrorKind kind, const std::string& path, const std::string& reason) {
  return PluginError(kind, "detector plug-in '" + path + "': " + reason);
}

// "threw <its text>", for an exception a plug-in let through; rethrows the one in flight.
std::string thrownText() {
  // The bare throw rethrows the exception being handled, so this may only be called inside a catch
  // handler; outside one it ends the program.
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
    // Any exception, even one that is no std::exception, becomes a PluginFault; the value that
    // call returns passes through.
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
  // Clears any earlier error text, so the one read below belongs to this dlopen.
  dlerror();
  // A bare name such as "det.so" has become "./det.so" above. RTLD_NOW resolves every undefined
  // symbol now, so a missing dependency fails here rather than at a first call. RTLD_LOCAL keeps
  // the plug-in's symbols from resolving those of libraries loaded later.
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
  // The version is asked before any other symbol is resolved, so an unknown version is refused
  // first.
  plugin.abi = abi_version();
  if (plugin.abi != 1 && plugin.abi != 2) {
    throw pluginError(PluginErrorKind::kAbiMismatch, plugin.path,
                      "ABI version " + std::to_string(plugin.abi) + ", this tool speaks 1 and 2");
  }
}

// Null becomes an empty string, so a description may leave out its name or version.
std::string textOf(const char* text) { return text != nullptr ? text : ""; }

// The description a plug-in of the second ABI may give, copied: it is read once, at load.
void readDescription(LoadedPlugin& plugin) {
  // The description is optional: without tv_plugin_describe, or when it returns null, it stays
  // empty, which accepts any rate.
  const auto describe =
      findSymbol<decltype(&tv_plugin_describe)>(plugin.handle, "tv_plugin_describe");
  if (describe == nullptr) return;
  const tv_plugin_info* info = describe();
  if (info == nullptr) return;
  plugin.info.name = textOf(info->name);
  plugin.info.version = textOf(info->version);
  // rate_count is read only when the rate array is given; a null array leaves the list empty.
  if (info->rates != nullptr) plugin.info.rates.assign(info->rates, info->rates + info->rate_count);
  plugin.info.reports_detections = (info->flags & TV_PLUGIN_REPORTS_DETECTIONS) != 0;
}

// Both file functions or neither, as the trigger set.
void findFileFunctions(LoadedPlugin& plugin) {
  // Looked up as plain pointers first, so that both missing is no error, while one present makes
  // the other required.
  const bool any = findSymbol<void*>(plugin.handle, "tv_detector_file_begin") != nullptr ||
                   findSymbol<void*>(plugin.handle, "tv_detector_file_end") != nullptr;
  if (!any) return;
  requireSymbol(plugin, plugin.file_begin, "tv_detector_file_begin");
  requireSymbol(plugin, plugin.file_end, "tv_detector_file_end");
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

// Where one detector instance's reports go: its address is the `host` of every report call.
struct DetectionSink {
  std::vector<Detection> detections;
  // A plain static function so it can be handed to C as the report callback; `host` is cast back
  // to the sink that create put in setup.host.
  static void report(void* host, double t_s, float score) {
    static_cast<DetectionSink*>(host)->detections.push_back(Detection{t_s, score});
  }
};

// One detector instance. Its pipeline side forwards blocks and resets. Its file side forwards file
// events when the plug-in exports them and hands out what the sink collected.
class PluginDetector : public DetectorPipeline, public FileAwareDetector {
 public:
  PluginDetector(std::shared_ptr<const LoadedPlugin> plugin, tv_detector* instance,
                 std::unique_ptr<DetectionSink> sink)
      : plugin_(std::move(plugin)), instance_(instance), sink_(std::move(sink)) {}
  PluginDetector(const PluginDetector&) = delete;
  PluginDetector& operator=(const PluginDetector&) = delete;
  // Runs under the lifecycle lock and before plugin_ is released, so the library is still open
  // while its destroy function runs.
  ~PluginDetector() override {
    const std::lock_guard<std::mutex> lock(plugin_->lifecycle);
    plugin_->detector_destroy(instance_);
  }
  // Detections reported but not taken belong to the state left behind: they go too.
  void reset() override {
    guarded(plugin_->path, "tv_detector_reset", [&] { plugin_->detector_reset(instance_); });
    sink_->detections.clear();
  }
  DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    // The plug-in's return value becomes the block's DetectorResult.
    return DetectorResult{guarded(plugin_->path, "tv_detector_process", [&] {
      return plugin_->detector_process(instance_, samples, count);
    })};
  }

  const DetectorInfo& info() const override { return plugin_->info; }
  void beginFile(const std::string& key, double duration_s) override {
    // ABI 1 plug-ins and plug-ins without file functions get no file events; the call then does
    // nothing.
    if (plugin_->file_begin == nullptr) return;
    guarded(plugin_->path, "tv_detector_file_begin",
            [&] { plugin_->file_begin(instance_, key.c_str(), duration_s); });
  }
  void endFile() override {
    if (plugin_->file_end == nullptr) return;
    guarded(plugin_->path, "tv_detector_file_end", [&] { plugin_->file_end(instance_); });
  }
  // exchange hands over the collected detections and leaves the sink empty for the next call.
  std::vector<Detection> takeDetections() override { return std::exchange(sink_->detections, {}); }

 private:
  std::shared_ptr<const LoadedPlugin> plugin_;
  tv_detector* instance_;
  std::unique_ptr<DetectionSink> sink_;  // stays empty for the first ABI, which cannot report
};

// The plug-in's own trigger state machine, made only when it exports all five trigger functions.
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

// Calls `create(error, size)` with the error buffer; throws kCreateFailed with the plug-in's text.
template <typename Create>
auto createInstance(const LoadedPlugin& plugin, const Create& create, const std::string& args,
                    const char* what) {
  // Zeroed so that a plug-in which writes nothing leaves an empty string, reported as giving no
  // reason.
  char error[kErrorTextSize] = {};
  // The instance type follows `create`: tv_detector* or tv_trigger*.
  decltype(create(error, sizeof error)) instance = nullptr;
  try {
    instance = create(error, sizeof error);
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

// The order matters: the ABI version decides which create signature is looked up, and only version
// 2 looks for the description and file functions. If any step throws, `plugin` loses its last
// owner and its destructor closes the library.
DetectorPlugin DetectorPlugin::load(const std::filesystem::path& path, const std::string& args) {
  auto plugin = std::make_shared<LoadedPlugin>();
  plugin->path = path.string();
  openLibrary(*plugin, path);
  checkAbiVersion(*plugin);
  if (plugin->abi == 1) {
    requireSymbol(*plugin, plugin->detector_create_v1, "tv_detector_create");
  } else {
    requireSymbol(*plugin, plugin->detector_create, "tv_detector_create");
  }
  requireSymbol(*plugin, plugin->detector_process, "tv_detector_process");
  requireSymbol(*plugin, plugin->detector_reset, "tv_detector_reset");
  requireSymbol(*plugin, plugin->detector_destroy, "tv_detector_destroy");
  if (plugin->abi == 2) {
    readDescription(*plugin);
    findFileFunctions(*plugin);
  }
  // Looked for under either ABI.
  findTriggerFunctions(*plugin);
  return DetectorPlugin(std::move(plugin), args);
}

// trigger_create is set only when all five trigger functions were found.
bool DetectorPlugin::hasTriggerStateMachine() const { return library_->trigger_create != nullptr; }

std::uint32_t DetectorPlugin::abiVersion() const { return library_->abi; }

const DetectorInfo& DetectorPlugin::info() const { return library_->info; }

PluginComponents DetectorPlugin::create() const { return create(kDefaultRate); }

PluginComponents DetectorPlugin::create(std::uint32_t sample_rate) const {
  // The rate is checked against the description before any instance exists, so a refused rate
  // creates nothing.
  if (const auto refusal = rateRefusal(library_->info, sample_rate)) {
    throw pluginError(PluginErrorKind::kRateRefused, library_->path, *refusal);
  }
  // Kept on the heap so its address, given to the plug-in as `host`, stays the same when the sink
  // moves into the PluginDetector.
  auto sink = std::make_unique<DetectionSink>();
  const auto create_detector = [&](char* error, std::size_t error_size) {
    // ABI 1 gets only the arguments: it learns neither the rate nor the block size and cannot
    // report detections.
    if (library_->abi == 1) return library_->detector_create_v1(args_.c_str(), error, error_size);
    // Value-initialised, so any setup field not set here is zero.
    tv_detector_setup setup{};
    setup.sample_rate = sample_rate;
    setup.block_size = static_cast<std::uint32_t>(kReplayBlockFrames);
    setup.args = args_.c_str();
    setup.report = &DetectionSink::report;
    setup.host = sink.get();
    return library_->detector_create(&setup, error, error_size);
  };
  const auto create_trigger = [&](char* error, std::size_t error_size) {
    return library_->trigger_create(args_.c_str(), error, error_size);
  };

  // Held across both create calls, as the lifecycle mutex requires.
  std::unique_lock<std::mutex> lock(library_->lifecycle);
  tv_detector* detector = createInstance(*library_, create_detector, args_, "detector");
  tv_trigger* trigger = nullptr;
  if (hasTriggerStateMachine()) {
    try {
      trigger = createInstance(*library_, create_trigger, args_, "state machine");
    } catch (const PluginError&) {
      // No PluginDetector owns the detector yet, so it is destroyed here, still under the lock.
      library_->detector_destroy(detector);
      throw;
    }
  }
  lock.unlock();  // the components' destructors take the lock themselves

  PluginComponents components;
  components.detector = std::make_unique<PluginDetector>(library_, detector, std::move(sink));
  if (trigger != nullptr)
    components.state_machine = std::make_unique<PluginTrigger>(library_, trigger);
  return components;
}

}  // namespace tv
