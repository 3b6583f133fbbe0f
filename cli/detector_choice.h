// The detector a run replays through, chosen by its options: the reference detector, a
// shared-library plug-in or a detector process, each with the trigger state machine that follows
// it.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/options.h"
#include "detectors/description.h"
#include "run/arg_sweep.h"

namespace tv::cli {

// The description the options ask for: the reference detector without --detector-plugin and
// --detector-cmd; a plug-in with --detector-args (isolated, with --detector-timeout, under
// --isolate); a detector process with --detector-timeout; the reference state machine's settings
// in each.
DetectorDescription describeDetector(const RunOptions& options);

// A detector a run compares with others: its NAME and what it is.
struct ComparedDetector {
  std::string name;
  DetectorDescription description;
};

// A --detector that names no detector: no "NAME=", a NAME given twice, a SPEC that names none.
class DetectorChoiceError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The detectors --detector names, in the order given, each SPEC read on the run's state machine,
// energy and timeout settings; none without it. Throws DetectorChoiceError.
std::vector<ComparedDetector> comparedDetectors(const RunOptions& options);

// Makes the run's `count` sets of components (one per worker) from `detector` before any file is
// replayed (with --sweep-arg, each worker holds one set per value, the first value's with the
// others in `other_values`; with --detector, each worker holds one set per detector of `compared`
// in the same way, and `compared` learns what loading told of each); a detector process (or an
// isolated plug-in's host, cli/plugin_host.h, probed first) runs at the run's target rate, watched
// by the interrupt handling, with its stderr lines passed through. When that fails, writes one line
// naming the detector and the reason and returns kExitBadInput (the plug-in cannot be loaded or
// lacks a function) or kExitUsage (another ABI version, refused arguments or rate, a bad command, a
// detector that reports its own detections under --segment); else 0.
int makeRunComponents(const RunOptions& options, DetectorDescription& detector, std::size_t count,
                      std::vector<WorkerComponents>& workers,
                      std::vector<ComparedDetector>& compared);

// The values --sweep-arg names; none without it. Throws ArgSweepError for a malformed one.
std::optional<ArgValues> sweptArgValues(const RunOptions& options);

// The workers a run replays its files with: --jobs, or the number of cores without it; 1 for a
// single file (unless --segment cuts it), and 1 with --carry-state, whose state needs one sequence
// (a note says so when --jobs asked for more).
std::size_t workersFor(const RunOptions& options);

}  // namespace tv::cli
