// Detector plug-ins behind the caller interfaces: loads a shared library written against the C
// interface in replay/plugin.h (either ABI) and hands out DetectorPipeline / TriggerStateMachine
// objects. Every detector it hands out is also a FileAwareDetector (detectors/file_detector.h): for
// a plug-in of the first ABI, or one without the file functions, beginFile and endFile do nothing,
// and one that reports nothing has no detections.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "detectors/file_detector.h"
#include "replay/detection.h"

namespace tv {

// Why a plug-in could not be used. tv-replay exits with 66 for the first two, 64 for the others.
enum class PluginErrorKind {
  kCannotLoad,     // no such file, not a loadable library, or its dependencies are missing
  kMissingSymbol,  // a required function (or part of an optional set) is not exported
  kAbiMismatch,    // tv_plugin_abi_version() is neither 1 nor 2
  kCreateFailed,   // tv_detector_create or tv_trigger_create returned NULL or threw
  kRateRefused,    // the plug-in's description does not list the replay rate
};

// what() is one line naming the plug-in's path and the reason, e.g.
// "detector plug-in 'x.so': ABI version 3, this tool speaks 1 and 2".
class PluginError : public std::runtime_error {
 public:
  PluginError(PluginErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  PluginErrorKind kind() const { return kind_; }

 private:
  PluginErrorKind kind_;
};

// A plug-in's function threw a C++ exception during a replay (through the C interface, which it
// must not do). what() names the plug-in, the function and the exception's text. The component
// that threw is reset before its next file.
class PluginFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One detector and, when the plug-in exports one, its trigger state machine (else null). Both keep
// the library loaded for as long as they live.
using PluginComponents = DetectorComponents;

struct LoadedPlugin;  // the library handle and its functions; shared by every component

// A loaded plug-in together with the argument string its components are created with. Copies
// share the library, which stays loaded until the last copy and the last component are gone.
class DetectorPlugin {
 public:
  // Loads `path` (a file path: a bare name means the file in the current directory, never a
  // search of the library path) and checks its ABI version and functions; creates nothing.
  // Throws PluginError (kCannotLoad, kMissingSymbol, kAbiMismatch).
  static DetectorPlugin load(const std::filesystem::path& path, const std::string& args);

  // True when the plug-in exports the trigger state machine functions.
  bool hasTriggerStateMachine() const;

  // The ABI the plug-in speaks: 1 or 2.
  std::uint32_t abiVersion() const;

  // What tv_plugin_describe said (a plug-in of the second ABI that exports it); else empty.
  const DetectorInfo& info() const;

  // A fresh detector (and state machine) per call, so that parallel workers can have one each.
  // Safe to call from several threads. Throws PluginError (kCreateFailed) with the plug-in's
  // reason, or the text of the exception its create function threw. A plug-in of the second ABI
  // is told a rate of 48000 Hz. The components' calls throw PluginFault when the plug-in throws.
  PluginComponents create() const;

  // create() for a replay at `sample_rate` Hz, the rate a plug-in of the second ABI is told. Throws
  // PluginError kRateRefused, naming the rate and those it accepts, when the plug-in's description
  // lists rates and not this one; else as create().
  PluginComponents create(std::uint32_t sample_rate) const;

 private:
  DetectorPlugin(std::shared_ptr<const LoadedPlugin> library, std::string args)
      : library_(std::move(library)), args_(std::move(args)) {}
  std::shared_ptr<const LoadedPlugin> library_;
  std::string args_;
};

}  // namespace tv
