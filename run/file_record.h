// The record a run keeps of one file, and what became of it: what the pipeline delivers, the
// segments of a long file are joined into, and every report is written from.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "eval/eval_report.h"
#include "eval/scoring.h"
#include "replay/records.h"
#include "replay/trace.h"
#include "replay/wav_source.h"
#include "run/plan.h"
#include "run/segments.h"

namespace tv {

// Thrown by a detector of the caller's own (WorkerComponents::batch, or `pair.detector`) to fail
// the file being replayed as a fault of the detector, as a detector process's fault does: the
// file fails with the message, and the fault counts toward the run's fault limit.
class DetectorFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the detector fared on one file.
enum class DetectorOutcome {
  kNotAsked,  // the file failed to load
  kAnswered,  // every block got a confidence (a non-finite one still fails the file)
  kFaulted,   // a detector process failed; the next file starts a fresh one
};

// What became of one file: decided once, in judgeRecord, and read by every report and the exit
// status.
enum class FileOutcome {
  kPassed,
  kExpectationMissed,  // its trigger count or its events missed what was expected
  kLoadFailed,         // it could not be read (or the walk could not take it)
  kDetectorFailed,     // the detector failed on it: a non-finite confidence, a process fault
};

// The event evaluation of an annotated file.
struct FileEvaluation {
  FileScore score;
  FileVerdict verdict;
  bool count_pass = true;  // the count verdict alone, before the events judged the file
};

// Everything a run learns about one file.
struct FileRecord {
  PlannedFile planned;
  ReplayResult result;  // its pass and exit_code follow `outcome`
  FileOutcome outcome = FileOutcome::kPassed;
  DetectorOutcome detector = DetectorOutcome::kNotAsked;
  std::optional<WavSourceInfo> source;  // the format the loader saw, when it opened the file
  ReplayTrace trace;  // emptied once the file is scored: its triggers are kept in result.triggers
  std::optional<FileEvaluation> evaluation;  // annotated files only
  double replay_s = 0.0;                     // wall-clock time its replay took, seconds
  // Time spent in the detector's block calls, seconds: the thread's CPU time for an in-process
  // detector (0 unless RunSettings::time_detector), the wall-clock time of the exchanges for a
  // detector process.
  double detector_s = 0.0;
  std::optional<std::string> note;  // why the file was read in an unusual way, e.g. to its end
  // Taken from the trace's per-block data while the file is at hand (the data is then dropped):
  std::optional<Timeline> timeline;  // when timelines are kept, for a file that loaded
  std::optional<SweptFile> sweep;    // with a sweep, for an annotated file
  // With a threshold sweep: the file's distinct block confidences, at most three (a sweep over a
  // detector whose confidences take two values cannot show anything between them).
  std::vector<float> confidence_levels;
  // A sweep over a detector's argument: the file as each of its other values gave it (this record
  // is the first value's).
  std::vector<FileRecord> other_values;
  std::vector<Seam> seams;  // a file replayed as segments: its seams in time order; else empty
};

// The record of `file` failed with `reason` before or while it replayed, with the exit code a
// file the loader could not read gets, and what the detector did (`detector`).
FileRecord failedRecord(const PlannedFile& file, const std::string& reason,
                        DetectorOutcome detector);

// True for a file that was never replayed to its end: it failed to load, or its detector failed.
bool failedToReplay(const FileRecord& record);

// True when the loader itself refused the file (not the walk, not the detector): the case a hint
// about the file's header can explain.
bool refusedByLoader(const FileRecord& record);

}  // namespace tv
