/*
 * Parses a one-word detector spec into a copy of the caller's defaults, changing only the kind and
 * the fields that kind uses. Every failure comes back as a DetectorSpec whose description is empty
 * and whose error is set, never as an exception.
 */
#include "detectors/detector_argument.h"

#include <sstream>
#include <utility>

namespace tv {
namespace {

DetectorSpec refused(std::string error) {
  DetectorSpec spec;
  spec.error = std::move(error);
  return spec;
}

// "--floor-db DB" and "--ceiling-db DB" into `energy`; false with `error` set otherwise.
bool readEnergyArgs(const std::string& args, EnergySettings& energy, std::string& error) {
  std::istringstream words(args);
  std::string name;
  // Takes name-number pairs in any order, and a repeated name keeps its last value: "--floor-db
  // -60 --ceiling-db -10".
  while (words >> name) {
    double value = 0.0;
    if (name != "--floor-db" && name != "--ceiling-db") {
      error = "builtin takes --floor-db and --ceiling-db, not '" + name + "'";
      return false;
    }
    if (!(words >> value)) {
      error = "builtin: " + name + " needs a number";
      return false;
    }
    (name == "--floor-db" ? energy.floor_db : energy.ceiling_db) = value;
  }
  // Checked after all words, so an untouched default counts too; equal values such as -20 and -20
  // are refused.
  if (!(energy.floor_db < energy.ceiling_db)) {
    error = "builtin: --floor-db must lie below --ceiling-db";
    return false;
  }
  return true;
}

}  // namespace

DetectorSpec parseDetectorSpec(const std::string& spec, const DetectorDescription& defaults) {
  const std::size_t colon = spec.find(':');
  const std::string kind = spec.substr(0, colon);
  // Without a colon, the kind is the whole spec and the rest is empty, so plain "builtin" keeps
  // the default energy settings.
  const std::string rest = colon == std::string::npos ? "" : spec.substr(colon + 1);
  DetectorDescription description = defaults;
  if (kind == "builtin") {
    description.kind = DetectorKind::kReference;
    std::string error;
    if (!readEnergyArgs(rest, description.energy, error)) return refused(error);
  } else if (kind == "plugin") {
    // Only the first colon after PATH splits: "plugin:d.so:a:b" gives path "d.so" and args "a:b".
    const std::size_t args = rest.find(':');
    description.kind = DetectorKind::kPlugin;
    description.plugin = rest.substr(0, args);
    description.plugin_args = args == std::string::npos ? "" : rest.substr(args + 1);
    if (description.plugin.empty()) return refused("plugin: names no shared library");
  } else if (kind == "cmd") {
    description.kind = DetectorKind::kProcess;
    // The command is kept unsplit here; detectorFactory splits it later.
    description.command = rest;
    if (rest.empty()) return refused("cmd: names no command");
  } else {
    return refused("unknown detector kind '" + kind + "' (builtin, plugin or cmd)");
  }
  DetectorSpec parsed;
  parsed.description = std::move(description);
  return parsed;
}

}  // namespace tv
