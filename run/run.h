// The run pipeline: a plan of files, the workers' components and the run's settings in; one record
// per file, delivered in corpus order on the caller's thread, then the corpus figures, out. Every
// front end (the tool, a user's own harness) drives the same pipeline, so a file is replayed,
// judged and scored in one place, whatever reports are written from it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "detectors/description.h"
#include "eval/eval_report.h"
#include "eval/scoring.h"
#include "replay/records.h"
#include "replay/stream.h"
#include "replay/trace.h"
#include "replay/wav_source.h"
#include "run/plan.h"
#include "run/segments.h"

namespace tv {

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
  std::optional<WavSourceInfo> source;       // the format the loader saw, when it opened the file
  ReplayTrace trace;                         // triggers; per-block data only while it is scored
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

// True for a file that was never replayed to its end: it failed to load, or its detector failed.
bool failedToReplay(const FileRecord& record);

// True when the loader itself refused the file (not the walk, not the detector): the case a hint
// about the file's header can explain.
bool refusedByLoader(const FileRecord& record);

// Detector faults in a row after which a run stops by default, keeping the files done so far.
inline constexpr int kDefaultFaultLimit = 3;

// How a run replays and judges its files.
struct RunSettings {
  ReplayConfig cfg;          // target_rate; nothing is printed whatever quiet and verbose say
  StreamOptions stream;      // the duration limit, reading to the end, decoding ahead; `silent` and
                             // what the trace keeps are set by the run
  std::size_t jobs = 1;      // workers; the caller gives one set of components per worker
  bool carry_state = false;  // keep the components' state from one file to the next (one job)
  int fault_limit =
      kDefaultFaultLimit;          // detector faults in a row after which the run stops; 0: never
  MatchWindow window;              // how triggers match annotated events
  bool keep_timelines = false;     // each loaded file's timeline, for the report and the page
  std::vector<double> thresholds;  // the sweep's; empty: no sweep
  TriggerSettings sweep_trigger;   // the reference state machine a sweep replays confidences with
  bool keep_confidences = false;   // each record's trace keeps its per-block confidences
  // Time an in-process detector's calls block by block (FileRecord::detector_s): two clock reads a
  // block, about a microsecond, so only when asked for. A detector process's pieces and an
  // argument sweep's are always timed (a clock read per piece of blocks).
  bool time_detector = false;
  std::function<bool()> stop_requested;  // asked before each file (or segment) starts; true: stop
  SegmentSettings segments;  // long files cut into segments (no carry_state); default: never
};

// The files a run got through, in corpus order.
struct RunRecords {
  std::vector<FileRecord> files;
  bool stopped_by_faults = false;  // the fault limit stopped the run early
};

// Called on the caller's thread for each file, in corpus order, as soon as the files before it
// were delivered.
using RecordObserver = std::function<void(const FileRecord& record)>;

// Replays `files` over one worker per element of `workers` (one: in order on this thread), each
// file through its worker's components (reset first unless carry_state), streamed silently;
// judges and scores each, condenses its per-block data into what the reports need, and delivers
// it. Stops early when `fault_limit` detector faults come in a row (in file order) or once
// `stop_requested` says so (files in flight are finished and delivered; a file cut into segments
// is delivered only when all of its segments were replayed). With `settings.segments`, a long
// file's segments are units of their own on the workers (run/segments.h), joined in time order
// into its record, which is then judged and condensed on this thread. Exceptions from the
// components other than a detector process's fault, and from the observer, pass to the caller.
RunRecords runFiles(const std::vector<PlannedFile>& files, std::vector<WorkerComponents>& workers,
                    const RunSettings& settings, const RecordObserver& on_record = {});

// Judges a record whose file was replayed (or failed) and condenses its per-block data into what
// the reports need, as runFiles does with every file before delivering it.
void finishRecord(FileRecord& record, const RunSettings& settings);

// The run of detector faults after a file with `outcome`, given `faults_in_a_row` before it: a
// fault adds one, an answer ends the run of faults, a file that failed to load leaves it alone.
int faultsInARow(int faults_in_a_row, DetectorOutcome outcome);

// The corpus figures of a run.
struct RunFigures {
  bool scored = false;  // the run had annotations
  CorpusMetrics metrics;
  std::optional<std::vector<GroupMetrics>> groups;  // when the run is grouped
  std::vector<SweepRow> sweep;
  std::optional<OperatingPoint> operating_point;
  std::optional<ArgSweepFigures> arg_sweep;  // an argument sweep's rows
};

// What the corpus figures are asked for.
struct FigureSettings {
  bool scored = false;             // the run had annotations
  double confidence = 0.95;        // of the metrics' intervals
  bool grouped = false;            // one row per group of the planned files' `group`
  std::vector<double> thresholds;  // the sweep's; empty: none
  std::optional<double> target_false_accepts_per_hour;  // the sweep's operating point
  std::string arg_name;                                 // an argument sweep's argument
  std::vector<std::string> arg_values;  // its values, the workers' in order; empty: none
};

// Metrics over the scored files with their intervals, the groups' rows and, with thresholds, the
// sweep's rows and the operating point.
RunFigures runFigures(const std::vector<FileRecord>& records, const FigureSettings& settings);

// The JSON report's view of a run: every result in order, with the pass and fail counts.
ReplaySummary summaryOf(const std::vector<FileRecord>& records);

// The run's "settings" in the evaluation report: the detector's description, carry_state and the
// duration limit.
nlohmann::json runSettingsJson(const DetectorDescription& detector, bool carry_state,
                               std::int32_t max_duration_s);

// What the evaluation report says of a run besides its files and figures.
struct RunIdentity {
  nlohmann::json settings = nlohmann::json::object();  // runSettingsJson
  std::string corpus_root;                             // as the user named it
  std::uint32_t target_rate = 48000;
  MatchWindow match;
  std::optional<std::string> interrupted_by;  // the signal's name when one stopped the run
  std::optional<ShardPart> shard;             // the part of a sharded run
};

// The evaluation report of a run.
EvalReport evalReportOf(const std::vector<FileRecord>& records, const RunFigures& figures,
                        const RunIdentity& identity);

}  // namespace tv
