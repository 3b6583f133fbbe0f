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
#include "run/file_record.h"
#include "run/finish_record.h"
#include "run/plan.h"
#include "run/run_settings.h"
#include "run/segment_join.h"
#include "run/segments.h"

namespace tv {

// The files a run got through, in corpus order.
struct RunRecords {
  std::vector<FileRecord> files;
  bool stopped_by_faults = false;  // the fault limit stopped the run early
  // Files of which this run replayed only some segments (settings.replays_segment), in corpus
  // order: never delivered as records; a merge joins them with the other shards' segments.
  std::vector<SplitFile> split_files;
  // A file cut into segments that a stop (stop_requested) caught with only some segments replayed:
  // it is left out of `files`, as a file's record needs every segment.
  struct LeftOut {
    std::size_t file = 0;           // index into the planned files
    std::size_t segments_done = 0;  // replayed before the stop
    std::size_t segments = 0;       // of the file
  };
  std::optional<LeftOut> left_out;
};

// Called on the caller's thread for each file, in corpus order, as soon as the files before it
// were delivered.
using RecordObserver = std::function<void(const FileRecord& record)>;

// Replays `files` over one worker per element of `workers` (one: in order on this thread), each
// file through its worker's components (reset first unless carry_state), streamed silently (a
// file that `settings.recorded` has a record for is not replayed: that record is delivered);
// judges and scores each, condenses its per-block data into what the reports need, and delivers
// it. Stops early when `fault_limit` detector faults come in a row (in file order; each value of an
// argument sweep counted apart) or once
// `stop_requested` says so (files in flight are finished and delivered; a file cut into segments
// is delivered only when all of its segments were replayed). With `settings.segments`, a long
// file's segments are units of their own on the workers (run/segments.h), joined in time order
// into its record, which is then judged and condensed on this thread. A detector process's fault
// and a plug-in's exception (PluginFault) fail their file as a detector fault; other exceptions
// from the components, and those from the observer, pass to the caller.
RunRecords runFiles(const std::vector<PlannedFile>& files, std::vector<WorkerComponents>& workers,
                    const RunSettings& settings, const RecordObserver& on_record = {});

// The record of a file from all of its segments joined (joinNext), judged and condensed as a whole
// file's record is: what runFiles delivers for a segmented file, and what a merge makes of the
// segments of a file split over shards.
FileRecord joinedRecord(JoiningFile file, const RunSettings& settings);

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

// Metrics over the scored files with their intervals, the groups' rows and, with thresholds, the
// sweep's rows and the operating point.
RunFigures runFigures(const std::vector<FileRecord>& records, const FigureSettings& settings);

// The records of one detector of a run that fed several from one decode (an argument sweep's
// values, compared detectors): `variant` 0 the records themselves, k > 0 each one's
// `other_values[k - 1]`.
std::vector<FileRecord> variantRecords(const std::vector<FileRecord>& records, std::size_t variant);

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
  std::optional<std::string> stopped_by;      // kStoppedByDetectorFaults when the fault limit did
  std::optional<ShardPart> shard;             // the part of a sharded run
  bool detector_times = false;  // the detector reports its own detections, the triggers
};

// The evaluation report's view of one file.
EvalFile evalFileOf(const FileRecord& record);

// The evaluation report of a run.
EvalReport evalReportOf(const std::vector<FileRecord>& records, const RunFigures& figures,
                        const RunIdentity& identity);

}  // namespace tv
