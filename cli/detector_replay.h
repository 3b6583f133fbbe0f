// Replaying one planned file through the run's components, whatever the detector: in-process
// detectors block by block, a detector process with the whole prepared stream sent ahead. Either
// way a non-finite confidence fails the file, and so does a fault of a detector process, which a
// run tolerates only a few times in a row.
#pragma once

#include "cli/file_run.h"
#include "replay/detection.h"
#include "replay/records.h"
#include "replay/trace.h"

namespace tv::cli {

// How the detector fared on one file.
enum class DetectorOutcome {
  kNotAsked,  // the file failed to load
  kAnswered,  // every block got a confidence (a non-finite one still fails the file)
  kFaulted,   // a detector process failed; the next file starts a fresh one
};

struct DetectorFileRun {
  FileRun run;
  DetectorOutcome outcome = DetectorOutcome::kNotAsked;
};

// Detector faults in a row after which a run stops, keeping the files done so far.
inline constexpr int kDetectorFaultLimit = 3;

// Replays `file` through `components` as replayFileTraced does with cfg.quiet: the same result,
// trace, load error line and, with cfg.verbose, TRIGGER lines; no verdict line. A ProcessDetector
// gets the whole prepared stream at once (pipelined, as the file's key and duration), then the
// state machine follows the confidences it answered (replayConfidences). A non-finite confidence
// or a fault of the detector process fails the file like a load failure: the line
// "error: <path>: <reason>" on std::cerr and a result with `error` set. `trace` says what per-block
// data to keep (a detector process keeps its confidences, never levels).
DetectorFileRun replayThroughDetector(const PlannedFile& file, const ReplayConfig& cfg,
                                      DetectorComponents& components, const TraceOptions& trace);

// The run of detector faults after a file with `outcome`, given `faults_in_a_row` before it: a
// fault adds one, an answer ends the run of faults, a file that failed to load leaves it alone.
int faultsInARow(int faults_in_a_row, DetectorOutcome outcome);

}  // namespace tv::cli
