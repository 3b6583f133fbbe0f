// The detector a run replays through, chosen by its options: the reference detector, a
// shared-library plug-in or a detector process, each with the trigger state machine that follows
// it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/options.h"
#include "replay/detection.h"

namespace tv::cli {

// A fresh pair on each call, as the options ask: referenceComponents without --detector-plugin and
// --detector-cmd; a plug-in's detector and its own state machine, or the reference ThresholdTrigger
// when it has none; a ProcessDetector (named by detectorProcessName, at the run's target rate, with
// --detector-timeout per block) followed by the reference ThresholdTrigger. Loads the plug-in once,
// here: throws PluginError (kCannotLoad, kMissingSymbol, kAbiMismatch). Throws
// std::invalid_argument for a command that cannot be split or names no program. Each call of the
// factory may throw PluginError (kCreateFailed) when the plug-in refuses its arguments, or
// (kRateRefused) when its description does not list the run's target rate.
ComponentFactory detectorComponents(const RunOptions& options);

// Makes the run's `count` pairs (one per worker) before any file is replayed. When that fails,
// writes one line naming the detector and the reason and returns kExitBadInput (the plug-in cannot
// be loaded or lacks a function) or kExitUsage (another ABI version, refused arguments or rate,
// a bad command); else 0.
int makeRunComponents(const RunOptions& options, std::size_t count,
                      std::vector<DetectorComponents>& pairs);

// The workers a run replays its files with: --jobs, or the number of cores without it; 1 for a
// single file, and 1 with --carry-state, whose state needs one sequence (a note says so when
// --jobs asked for more).
std::size_t workersFor(const RunOptions& options);

// The name a detector process goes by in its stderr lines and errors: for an interpreter (python3,
// node, sh, ...) the file name of its first argument that is not an option (the script), unless
// "-c" (inline code) comes first; else the program's file name. `argv` is not empty.
std::string detectorProcessName(const std::vector<std::string>& argv);

}  // namespace tv::cli
