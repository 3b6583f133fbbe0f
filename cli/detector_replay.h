// Replaying one planned file through the run's components, whatever the detector, streamed so that
// memory does not grow with the file: in-process detectors block by block, a detector process in
// pieces with blocks in flight. Either way a non-finite confidence fails the file, and so does a
// fault of a detector process, which a run tolerates only a few times in a row.
#pragma once

#include "cli/file_run.h"
#include "replay/detection.h"
#include "replay/records.h"
#include "replay/stream.h"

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

// Replays `file` through `components` with the streaming replay, silently (`stream` says the
// duration limit, whether to read an unfinalised header to its end and what to keep; `silent` is
// taken as set): nothing is printed, the caller writes every line from the result. An in-process
// detector gets the stream block by block; a ProcessDetector is told of the file (its key and
// duration) once it opened, then gets the stream in pieces with blocks in flight, and the state
// machine follows its answers with the same block clock. A detector that knows files
// (FileAwareDetector: every plug-in, a detector process) hears of the file's start once it opened
// and of its end after its last block; when it reports detections, they are the file's triggers.
// A non-finite confidence, a detection no replay can take or a fault of the detector process fails
// the file like a load failure (a result with `error` set), and so does an entry the walk could
// not take, which is never opened.
DetectorFileRun replayThroughDetector(const PlannedFile& file, const ReplayConfig& cfg,
                                      const StreamOptions& stream, DetectorComponents& components);

// The run of detector faults after a file with `outcome`, given `faults_in_a_row` before it: a
// fault adds one, an answer ends the run of faults, a file that failed to load leaves it alone.
int faultsInARow(int faults_in_a_row, DetectorOutcome outcome);

}  // namespace tv::cli
