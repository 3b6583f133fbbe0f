// Event evaluation in `tv-replay run`: the annotations read before anything is replayed, the
// scoring of each annotated file, the corpus metrics and threshold sweep printed after the
// summary, and the evaluation outputs (evaluation report, CSV table, gates, baseline comparison).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/common.h"
#include "cli/file_run.h"
#include "cli/options.h"
#include "replay/annotations.h"
#include "replay/eval_report.h"
#include "replay/scoring.h"
#include "replay/trace.h"

namespace tv::cli {

// What an evaluation reads before anything is replayed.
struct EvaluationInputs {
  std::optional<Annotations> annotations;  // none: no file is scored
  bool from_events_table = false;          // --events gave the events, not the manifest
  MatchWindow window;                      // the manifest's "match" with --early/--late applied
  std::optional<EvalReport> baseline;      // --baseline
  std::vector<double> thresholds;          // --sweep's thresholds; empty: no sweep
};

// Reads the manifest's annotations (when a manifest is named), --events and --baseline. Returns 0,
// or after one line on stderr: kExitBadInput for a malformed annotation or an unreadable file
// (naming it and the reason), kExitUsage when --events meets a manifest that has events of its own
// or when gates or a sweep are asked for without any annotation.
int readEvaluationInputs(const RunOptions& options, EvaluationInputs& inputs);

// Gives each planned file its annotation (findAnnotation by its key). A count expectation is kept
// where the manifest entry gives "expected_triggers"; with --events, where the manifest (or
// --expect) gave one.
void annotatePlan(const EvaluationInputs& inputs, std::vector<PlannedFile>& files);

// The per-block data the run must keep: confidences for a sweep or a timeline, levels for a
// timeline (--timeline, or --html, whose page draws them).
TraceOptions traceOptionsFor(const EvaluationOptions& options);

// Scores an annotated file and judges it: its result then passes only when the events verdict does
// (a load failure stays one). Files without an annotation are left as they are.
void scoreRun(FileRun& run, const MatchWindow& window);

// Takes what the outputs need of `run`'s per-block data (its timeline, its sweep) and drops that
// data, so that a run holds what it reports rather than every block of every file; the triggers
// are then kept once, in run.result.triggers (the trace's and trigger_output are emptied). Called
// once the file is scored.
void condenseRun(FileRun& run, const RunOptions& options, const EvaluationInputs& inputs);

// The event figures of a scored, loaded file for the console, indented, ending in a line feed:
// "    events=2 hits=1 misses=1 false_accepts=0  missed 1.200-1.350 s doorbell\n"; empty otherwise.
std::string eventLine(const FileRun& run);

// "1.200-1.350 s doorbell" and "3.410 s (repeat)": how misses and false accepts are named.
std::string describeMiss(const Miss& miss);
std::string describeFalseAccept(const FalseAccept& fa);

// The corpus figures a run adds after its summary lines, and the sweep when one was asked for.
struct RunEvaluation {
  bool scored = false;  // at least one file was annotated
  CorpusMetrics metrics;
  std::vector<SweepRow> sweep;
  std::optional<OperatingPoint> operating_point;
  std::optional<std::string> stopped_by;  // why the run stopped before its last file, if it did
};

// Metrics over the scored files and, with --sweep, the rows of every threshold: each scored file's
// recorded confidences through a fresh reference state machine with that --on-threshold.
RunEvaluation evaluateRuns(const RunOptions& options, const std::vector<FileRun>& runs,
                           const EvaluationInputs& inputs);

// The console lines of `evaluation`: corpus metrics, per-label rows, the trigger time resolution,
// and the sweep table with its operating point. Empty when nothing was scored.
std::string evaluationLines(const RunEvaluation& evaluation, std::uint32_t target_rate);

// The evaluation report of a run: settings, per-file records, metrics, sweep.
EvalReport evalReportOf(const RunOptions& options, const std::vector<FileRun>& runs,
                        const EvaluationInputs& inputs, const RunEvaluation& evaluation);

// The per-file table: a header line and one row per file, fields quoted where they must be.
std::string csvTable(const std::vector<FileRun>& runs);

// JUnit's extra content: the corpus metrics as properties, and per run the misses and false
// accepts of a scored file (empty for others).
std::vector<std::pair<std::string, std::string>> metricProperties(const RunEvaluation& evaluation);
std::vector<std::string> failureNotes(const std::vector<FileRun>& runs);

// The outputs and inputs of the evaluation, for the checks made before anything is replayed.
std::vector<OutputFile> evaluationOutputs(const EvaluationOptions& options);
std::vector<std::filesystem::path> evaluationInputPaths(const EvaluationOptions& options);

// Writes the evaluation report, its HTML page (from the same record, with the baseline's changes)
// and the CSV table, checks the gates (one line on stderr per exceeded gate) and compares with the
// baseline; an output that fails costs none of the others. Returns the worst status: kExitOk,
// kExitExpectationMissed for an exceeded gate or a regression, kExitIoOrLibraryError for an output
// that could not be written.
int concludeEvaluation(const RunOptions& options, const std::vector<FileRun>& runs,
                       const EvaluationInputs& inputs, const RunEvaluation& evaluation);

}  // namespace tv::cli
