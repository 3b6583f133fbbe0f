// The one description of a run's detector: what gives the confidences (the reference detector with
// its settings, a shared-library plug-in with its arguments, or a detector process started from a
// command) and which state machine follows them. The run's components are made from it, and the
// reports' "settings" name the detector from it, so a report always names what really ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "detectors/process_detector.h"
#include "detectors/reference.h"
#include "replay/detection.h"
#include "replay/stream.h"

namespace tv {

enum class DetectorKind { kReference, kPlugin, kProcess };

struct DetectorDescription {
  DetectorKind kind = DetectorKind::kReference;
  EnergySettings energy;         // the reference detector's settings
  std::filesystem::path plugin;  // a plug-in: its shared library, as named by the user
  std::string plugin_args;       // a plug-in: the argument string of its create functions
  std::string command;           // a detector process: its command line (no shell)
  bool isolate = false;  // a plug-in run in a host process of its own (ProcessHooks::plugin_host)
  double timeout_s = 10.0;  // a detector process or host: longest wait for one block's answer
  TriggerSettings trigger;  // the reference state machine, wherever it follows
  bool plugin_state_machine = false;  // a plug-in that brings its own state machine (once loaded)
  // What the detector says of itself, once known: a plug-in's ABI (at load) or a detector
  // process's protocol version (after its first hello; 0 until then), and the name and version
  // text a plug-in of the second ABI or a process of the second version gives (empty: none).
  std::uint32_t interface_version = 0;
  std::string reported_name;
  std::string reported_version;
  // Its detections, not a state machine, give the triggers (at times of its own), as it said.
  bool reports_detections = false;
};

// The report's view of `description`: {"detector": {...}, "state_machine": {...}}. The reference
// detector is {"name": "block-energy", "floor_db", "ceiling_db"}, a plug-in {"name": "plugin",
// "path", "args", "abi_version"} (with "isolated": true when it ran in a host process), a process
// {"name": "process", "command", "protocol_version"} (once a child answered), each with
// "reported_name" and "reported_version" when the detector gave them; the state machine is the
// reference
// {"name": "threshold", "on_threshold", "min_above_ms", "release_ms"} or {"name": "plugin"} for a
// plug-in's own. Two runs whose descriptions differ here did not run the same detector.
nlohmann::json detectorSettingsJson(const DetectorDescription& description);

// One worker's components, with the detector process among them when the detector is one, so that
// the run can pipeline blocks to it and tell it of each file.
struct WorkerComponents {
  DetectorComponents pair;
  ProcessDetector* process = nullptr;  // owned by `pair.detector`
  // A detector of the caller's own that answers many blocks per call (one written in another
  // language, say): the run hands it pieces of the stream instead of single blocks. Owned by
  // `pair.detector`, which the run still resets; null: blocks go to `pair.detector` one by one.
  BatchDetector* batch = nullptr;
  // A sweep over a detector's argument: the components of its other values (this set is the
  // first value's), every one fed from the same decode of each file.
  std::vector<WorkerComponents> other_values = {};
};

using WorkerFactory = std::function<WorkerComponents()>;

// What a front end adds to the detector processes it starts.
struct ProcessHooks {
  // Each line the detector process writes on its stderr; unset: the lines are dropped.
  std::function<void(const std::string& line)> stderr_line;
  // Makes the process detector (a subclass that a front end watches, say); unset: a plain one.
  std::function<std::unique_ptr<ProcessDetector>(const ProcessDetectorOptions& options)> make;
  // The command line of a host process that serves an isolated plug-in over the process protocol
  // (detectors/detector_host.h), for `description` at `sample_rate`; unset: isolated plug-ins are
  // refused.
  std::function<std::vector<std::string>(const DetectorDescription& description,
                                         std::uint32_t sample_rate)>
      plugin_host;
};

// The factory of `description`'s components: fresh ones on each call, one set per worker. A
// plug-in is loaded once, here, and `description.plugin_state_machine` is set from it; a plug-in of
// the second ABI is told `sample_rate`. An isolated plug-in is never loaded here: each call starts
// a host process (hooks.plugin_host, named after the plug-in's file), which the reference state
// machine follows. A process detector or host runs at `sample_rate`. Throws PluginError
// (kCannotLoad, kMissingSymbol, kAbiMismatch; each call of the factory may throw kCreateFailed, or
// kRateRefused when the plug-in names the rates it accepts and not this one), and
// std::invalid_argument for a command that cannot be split or names no program, or an isolated
// plug-in without hooks.plugin_host.
WorkerFactory detectorFactory(DetectorDescription& description, std::uint32_t sample_rate,
                              const ProcessHooks& hooks = {});

// `description` with what the run's detector processes said of themselves in their hello (the
// first worker whose child answered one): a detector process's protocol version, or an isolated
// plug-in's ABI (its host answers in the protocol version equal to it), with the name and version
// given; a description of another kind comes back unchanged.
DetectorDescription identifiedDetector(const DetectorDescription& description,
                                       const std::vector<WorkerComponents>& workers);

// The same for the detector a worker holds at `variant` of its set: 0 the worker's own, k > 0 the
// one in its `other_values[k - 1]` (a swept value, a compared detector).
DetectorDescription identifiedDetector(const DetectorDescription& description,
                                       const std::vector<WorkerComponents>& workers,
                                       std::size_t variant);

// The name a detector process goes by in its stderr lines and errors: for an interpreter (python3,
// node, sh, ...) the file name of its first argument that is not an option (the script), unless
// "-c" (inline code) comes first; else the program's file name. `argv` is not empty.
std::string detectorProcessName(const std::vector<std::string>& argv);

}  // namespace tv
