/*
 * Turns a DetectorDescription into the factory that builds each worker's detector and state
 * machine, and into the JSON that names that detector in reports. detectorFactory picks one of
 * three builders by kind. The in-process plug-in builder loads the library once and writes what it
 * reports back into the description, so detectorSettingsJson shows a plug-in's own state machine
 * and ABI only after detectorFactory has run on that same description. For a command or an
 * isolated plug-in, the identity is known only once a child answers its hello, and
 * identifiedDetector copies it from the workers' process detectors.
 */
#include "detectors/description.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "detectors/plugin_loader.h"

namespace tv {
namespace {

// Takes everything after the last '/', or the whole path when it has none: "a/b/run.py" gives
// "run.py".
std::string fileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Programs that run a script named by an argument, so that the script names the detector.
bool isInterpreter(const std::string& program) {
  // rfind at position 0 can only match at the start, so this is a prefix test that accepts
  // "python3.11" and "pypy3".
  for (const char* prefix : {"python", "pypy"}) {  // python3, python3.11, pypy3, ...
    if (program.rfind(prefix, 0) == 0) return true;
  }
  // These need an exact match, so "bash5" or "node18" are not treated as interpreters.
  for (const char* name : {"node", "ruby", "perl", "Rscript", "julia", "lua", "sh", "bash"}) {
    if (program == name) return true;
  }
  return false;
}

// The interface version under `key` (when known) and the detector's own name and version.
nlohmann::json withIdentity(nlohmann::json detector, const char* key,
                            const DetectorDescription& description) {
  // Zero and empty mean "not known yet", so those keys are left out rather than written with empty
  // values.
  if (description.interface_version != 0) detector[key] = description.interface_version;
  if (!description.reported_name.empty()) detector["reported_name"] = description.reported_name;
  if (!description.reported_version.empty()) {
    detector["reported_version"] = description.reported_version;
  }
  return detector;
}

nlohmann::json detectorJson(const DetectorDescription& description) {
  switch (description.kind) {
    case DetectorKind::kPlugin: {
      nlohmann::json plugin = {{"name", "plugin"},
                               {"path", description.plugin.generic_string()},
                               {"args", description.plugin_args}};
      // The key is written only when true, so a plug-in that is not isolated has no "isolated" key
      // at all.
      if (description.isolate) plugin["isolated"] = true;
      return withIdentity(std::move(plugin), "abi_version", description);
    }
    case DetectorKind::kProcess:
      return withIdentity({{"name", "process"}, {"command", description.command}},
                          "protocol_version", description);
    case DetectorKind::kReference:
      break;
  }
  return {{"name", "block-energy"},
          {"floor_db", description.energy.floor_db},
          {"ceiling_db", description.energy.ceiling_db}};
}

nlohmann::json stateMachineJson(const DetectorDescription& description) {
  // In this file only pluginFactory sets this flag. An isolated plug-in never reaches
  // pluginFactory and is reported as "threshold", which matches the ThresholdTrigger that
  // processFactory gives it.
  if (description.kind == DetectorKind::kPlugin && description.plugin_state_machine) {
    return {{"name", "plugin"}};
  }
  return {{"name", "threshold"},
          {"on_threshold", static_cast<double>(description.trigger.on_threshold)},
          {"min_above_ms", description.trigger.min_above_ms},
          {"release_ms", description.trigger.release_ms}};
}

WorkerFactory referenceFactory(const DetectorDescription& description) {
  // Copies the settings into the lambda, so the factory no longer depends on `description`; each
  // call makes a fresh detector and trigger.
  return [energy = description.energy, trigger = description.trigger] {
    return WorkerComponents{{std::make_unique<BlockEnergyDetector>(energy),
                             std::make_unique<ThresholdTrigger>(trigger)}};
  };
}

WorkerFactory pluginFactory(DetectorDescription& description, std::uint32_t sample_rate) {
  // The library is loaded once, outside the lambda, so load errors throw from detectorFactory.
  // Every worker then calls create on the copy captured below.
  const DetectorPlugin plugin = DetectorPlugin::load(description.plugin, description.plugin_args);
  // These write back into the caller's description, which is why it is taken by non-const
  // reference.
  description.plugin_state_machine = plugin.hasTriggerStateMachine();
  description.interface_version = plugin.abiVersion();
  description.reported_name = plugin.info().name;
  description.reported_version = plugin.info().version;
  description.reports_detections = plugin.info().reports_detections;
  return [plugin, trigger = description.trigger, sample_rate] {
    WorkerComponents components{plugin.create(sample_rate)};
    // When create gives no state machine, the reference ThresholdTrigger with the description's
    // settings follows the plug-in.
    if (!components.pair.state_machine) {
      components.pair.state_machine = std::make_unique<ThresholdTrigger>(trigger);
    }
    return components;
  };
}

// Detector processes started from `argv`, named `name` in their lines and errors.
WorkerFactory processFactory(const DetectorDescription& description, std::vector<std::string> argv,
                             std::string name, std::uint32_t sample_rate,
                             const ProcessHooks& hooks) {
  ProcessDetectorOptions options;
  options.argv = std::move(argv);
  options.name = std::move(name);
  options.stderr_line = hooks.stderr_line;
  options.sample_rate = sample_rate;
  // Seconds are rounded to whole milliseconds: 2.5 gives 2500 ms, and 0.0004 gives 0 ms.
  options.block_timeout = std::chrono::milliseconds(std::llround(description.timeout_s * 1000.0));
  return [options, make = hooks.make, trigger = description.trigger] {
    std::unique_ptr<ProcessDetector> detector =
        make ? make(options) : std::make_unique<ProcessDetector>(options);
    // The raw pointer is taken before the move; it stays valid because `pair.detector` ends up
    // owning the object.
    ProcessDetector* process = detector.get();
    return WorkerComponents{{std::move(detector), std::make_unique<ThresholdTrigger>(trigger)},
                            process};
  };
}

WorkerFactory commandFactory(const DetectorDescription& description, std::uint32_t sample_rate,
                             const ProcessHooks& hooks) {
  std::vector<std::string> argv = splitCommandLine(description.command);
  // An empty argv is refused here because detectorProcessName reads argv[0] without a check.
  if (argv.empty()) throw std::invalid_argument("empty command");
  std::string name = detectorProcessName(argv);
  return processFactory(description, std::move(argv), std::move(name), sample_rate, hooks);
}

WorkerFactory isolatedPluginFactory(const DetectorDescription& description,
                                    std::uint32_t sample_rate, const ProcessHooks& hooks) {
  // This is refused while the factory is built, before any worker starts.
  if (!hooks.plugin_host) throw std::invalid_argument("no host program for an isolated plug-in");
  // The host is named after the plug-in's file, so "/opt/d/libdet.so" shows as "libdet.so" in its
  // stderr lines and errors.
  return processFactory(description, hooks.plugin_host(description, sample_rate),
                        fileName(description.plugin.string()), sample_rate, hooks);
}

}  // namespace

nlohmann::json detectorSettingsJson(const DetectorDescription& description) {
  return {{"detector", detectorJson(description)},
          {"state_machine", stateMachineJson(description)}};
}

WorkerFactory detectorFactory(DetectorDescription& description, std::uint32_t sample_rate,
                              const ProcessHooks& hooks) {
  switch (description.kind) {
    case DetectorKind::kPlugin:
      return description.isolate ? isolatedPluginFactory(description, sample_rate, hooks)
                                 : pluginFactory(description, sample_rate);
    case DetectorKind::kProcess:
      return commandFactory(description, sample_rate, hooks);
    case DetectorKind::kReference:
      break;
  }
  return referenceFactory(description);
}

DetectorDescription identifiedDetector(const DetectorDescription& description,
                                       const std::vector<WorkerComponents>& workers) {
  return identifiedDetector(description, workers, 0);
}

DetectorDescription identifiedDetector(const DetectorDescription& description,
                                       const std::vector<WorkerComponents>& workers,
                                       std::size_t variant) {
  DetectorDescription identified = description;
  const bool hosted = description.kind == DetectorKind::kProcess || description.isolate;
  if (!hosted) return identified;
  for (const WorkerComponents& worker : workers) {
    // Variant k reads other_values[k - 1], so it needs k <= size. A worker with one other value is
    // skipped for variant 2.
    if (variant > worker.other_values.size()) continue;
    const WorkerComponents& held = variant == 0 ? worker : worker.other_values[variant - 1];
    // A greeted version of 0 means no hello answer yet; the next worker is tried instead.
    if (held.process == nullptr || held.process->greetedVersion() == 0) continue;
    identified.interface_version = held.process->greetedVersion();
    identified.reported_name = held.process->info().name;
    identified.reported_version = held.process->info().version;
    identified.reports_detections = held.process->info().reports_detections;
    // The first worker whose child answered decides the identity.
    break;
  }
  return identified;
}

std::string detectorProcessName(const std::vector<std::string>& argv) {
  const std::string program = fileName(argv[0]);
  if (isInterpreter(program)) {
    // "python3 -u tools/run.py" gives "run.py", and "python3 -m pkg" gives "pkg". With "python3 -c
    // ..." nothing before "-c" qualifies, so the name is "python3".
    for (std::size_t i = 1; i < argv.size() && argv[i] != "-c"; ++i) {  // -c: inline code
      if (!argv[i].empty() && argv[i][0] != '-') return fileName(argv[i]);
    }
  }
  return program;
}

}  // namespace tv
