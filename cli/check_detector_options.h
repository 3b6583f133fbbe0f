// What `tv-replay check-detector` is asked to check: the detector, the files and the limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "detectors/reference.h"

namespace tv::cli {

struct CheckDetectorOptions {
  std::string spec;                          // builtin[:ARGS], plugin:PATH[:ARGS], cmd:COMMAND
  std::vector<std::filesystem::path> paths;  // files and corpus directories
  std::uint32_t target_rate = 48000;
  std::size_t jobs = 2;           // workers of the run compared with fresh detectors
  std::optional<double> max_rtf;  // the cost check fails above this real-time factor
  double timeout_s = 10.0;        // a detector process: longest wait for one block's answer
  TriggerSettings trigger;        // the reference state machine that follows the detector
};

}  // namespace tv::cli
