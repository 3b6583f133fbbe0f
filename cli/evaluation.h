// Event evaluation in `tv-replay run`: the annotations read before anything is replayed, the
// scoring of each annotated file, the corpus metrics and threshold sweep printed after the
// summary, and the evaluation outputs (evaluation report, CSV table, gates, baseline comparison).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/common.h"
#include "cli/figures.h"
#include "cli/options.h"
#include "detectors/description.h"
#include "eval/annotations.h"
#include "eval/eval_report.h"
#include "eval/scoring.h"
#include "replay/trace.h"
#include "run/plan.h"
#include "run/run.h"

namespace tv::cli {

// What an evaluation reads before anything is replayed.
struct EvaluationInputs {
  std::optional<PlanAnnotations> annotations;  // none: no file is scored
  MatchWindow window;                          // the manifest's "match" with --early/--late applied
  std::optional<EvalReport> baseline;          // --baseline
  std::vector<double> thresholds;              // --sweep's thresholds; empty: no sweep
  TagsByKey tags;                              // the manifest's tags, overridden by --tags
  std::vector<GroupingKey> grouping;           // --group-by; empty: no groups
};

// Reads the manifest's annotations (when a manifest is named), --events and --baseline. Returns 0,
// or after one line on stderr: kExitBadInput for a malformed annotation or an unreadable file
// (naming it and the reason; --tags too), kExitUsage when --events meets a manifest that has events
// of its own or when gates or a sweep are asked for without any annotation.
int readEvaluationInputs(const RunOptions& options, EvaluationInputs& inputs);

// Gives each planned file its group (--group-by over its tags); nothing without --group-by.
void groupPlan(const EvaluationInputs& inputs, std::vector<PlannedFile>& files);

// Whether the run keeps each file's timeline: asked for, or needed by the page.
bool keepsTimelines(const EvaluationOptions& options);

// The event figures of a scored, loaded file for the console, indented, ending in a line feed:
// "    events=2 hits=1 misses=1 false_accepts=0  missed 1.200-1.350 s doorbell\n"; empty otherwise.
std::string eventLine(const FileRecord& run);

// The console lines of `evaluation`: corpus metrics, per-label rows, how the triggers were timed
// (block starts at `target_rate`, or the detector's own times when `detector_times`), and the
// sweep table with its operating point. Empty when nothing was scored.
std::string evaluationLines(const RunFigures& evaluation, const std::vector<FileRecord>& records,
                            std::uint32_t target_rate, bool detector_times);

// The console lines of a run that compared detectors: one row per detector in the order given
// (`names[d]` with `figures[d]`): events, misses, miss rate, false accepts, FA/h and latency p90,
// each rate with its interval; then each detector's threshold sweep, when one ran. Empty when
// nothing was scored.
std::string comparisonLines(const std::vector<std::string>& names,
                            const std::vector<RunFigures>& figures);

// The evaluation report of a run: settings, per-file records, metrics, sweep; `stopped_by` when the
// run stopped early for a reason other than a signal.
EvalReport evalReportOf(const RunOptions& options, const DetectorDescription& detector,
                        const std::optional<ShardPart>& shard,
                        const std::vector<FileRecord>& records, const EvaluationInputs& inputs,
                        const RunFigures& figures, const std::optional<std::string>& stopped_by);

// The per-file table: a header line and one row per file, fields quoted where they must be.
std::string csvTable(const std::vector<FileRecord>& runs, const EvaluationInputs& inputs,
                     double confidence);

// JUnit's extra content: the corpus metrics as properties, and per run the misses and false
// accepts of a scored file (empty for others).
std::vector<std::pair<std::string, std::string>> metricProperties(const RunFigures& evaluation);
std::vector<std::string> failureNotes(const std::vector<FileRecord>& runs);

// The outputs and inputs of the evaluation, for the checks made before anything is replayed.
std::vector<OutputFile> evaluationOutputs(const EvaluationOptions& options);
std::vector<std::filesystem::path> evaluationInputPaths(const EvaluationOptions& options);

// Writes the evaluation report, its HTML page (from the same record, with the baseline's changes)
// and the CSV table, checks the gates (one line on stderr per exceeded gate) and compares with the
// baseline; an output that fails costs none of the others. Returns the worst status: kExitOk,
// kExitExpectationMissed for an exceeded gate or a regression, kExitIoOrLibraryError for an output
// that could not be written. `segment_pieces`: the report's pieces of files split over shards
// (run/split_files.h), or null.
int concludeEvaluation(const RunOptions& options, const DetectorDescription& detector,
                       const std::optional<ShardPart>& shard, const std::vector<FileRecord>& runs,
                       const EvaluationInputs& inputs, const RunFigures& evaluation,
                       const std::optional<std::string>& stopped_by,
                       const nlohmann::json& segment_pieces = nullptr,
                       std::vector<EvalReport> detector_sections = {});

}  // namespace tv::cli
