// Sweeping a detector's own setting (a sensitivity, a threshold of the engine): one detector per
// value of a named argument, every one of them fed the blocks of one decode of each file, so that
// N values cost one decode and N detectors rather than N runs.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "detectors/description.h"
#include "eval/eval_report.h"
#include "run/file_record.h"
#include "run/plan.h"
#include "run/run_settings.h"

namespace tv {

// A --sweep-arg that names no values or a detector it cannot be substituted into.
class ArgSweepError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The values of one argument, in the order given.
struct ArgValues {
  std::string name;
  std::vector<std::string> values;
};

// "NAME=V1,V2,..." (the values as written), "NAME=FROM:TO:STEP" (FROM + i * STEP up to TO) or
// "NAME=log:FROM:TO:N" (N values evenly spaced in log10 from FROM to TO, both positive, N >= 2),
// numbers written in the shortest form that reads back to six significant digits ("1e-20",
// "0.3"). Throws ArgSweepError naming the problem, e.g. "--sweep-arg \"x\" names no
// NAME=".
ArgValues parseArgValues(const std::string& text);

// `description` with every "{NAME}" in its plug-in arguments or its command replaced by `value`.
// Throws ArgSweepError when the detector is the built-in one or neither holds "{NAME}".
DetectorDescription withArgValue(const DetectorDescription& description, const std::string& name,
                                 const std::string& value);

// The file replayed once for every value: its stream decoded once and each piece handed to every
// value's detector in `values` (reset first unless carry_state); each value's state machine
// follows its own confidences, or its own detections are its triggers, so that each record equals
// that of a run with that value alone. A value whose detector fails (a non-finite confidence, a
// detection outside the file, a process fault) fails the file for that value only. The records,
// one per value in order, are judged and condensed as runFiles does.
std::vector<FileRecord> replayValues(const PlannedFile& file, const RunSettings& settings,
                                     const std::vector<WorkerComponents*>& values);

// The rows of an argument sweep named `name`: each value's corpus figures over `records` (the
// first value's records, each holding the other values' in `other_values`), and the operating
// point at `settings.target_false_accepts_per_hour` when one is given.
ArgSweepFigures argSweepFigures(const std::string& name, const std::vector<std::string>& values,
                                const std::vector<FileRecord>& records,
                                const FigureSettings& settings);

}  // namespace tv
