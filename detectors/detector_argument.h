// A detector named in one word, as a command line names it: "builtin[:ARGS]", "plugin:PATH[:ARGS]"
// or "cmd:COMMAND".
#pragma once

#include <optional>
#include <string>

#include "detectors/description.h"

namespace tv {

// What a SPEC names, or why it names nothing.
struct DetectorSpec {
  std::optional<DetectorDescription> description;
  std::string error;  // set when `description` is not, e.g. "unknown detector kind 'foo'"
};

// The description `spec` names, built on `defaults` (the state machine's settings, the energy
// settings, the timeout): "builtin" is the reference detector, its ARGS "--floor-db DB" and
// "--ceiling-db DB" in any order; "plugin:PATH" a plug-in with the ARGS after the first ':' that
// follows PATH (so PATH holds no ':'); "cmd:COMMAND" a detector process.
DetectorSpec parseDetectorSpec(const std::string& spec, const DetectorDescription& defaults);

}  // namespace tv
