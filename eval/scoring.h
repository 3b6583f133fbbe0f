// Scoring triggers against annotated events: one-to-one matching in time order, per-file hits,
// misses and false accepts with latencies, corpus metrics, verdicts, corpus gates, and threshold
// sweeps over recorded confidences. Reads traces and annotations; never loads audio itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eval/annotations.h"
#include "eval/intervals.h"
#include "replay/detection.h"
#include "replay/records.h"
#include "replay/trace.h"

namespace tv {

// A trigger matched to an event. Latencies are trigger time minus event start / end: the second
// is negative when the trigger came before the event ended.
struct Hit {
  AnnotatedEvent event;
  TriggerEvent trigger;
  double latency_from_start_s = 0.0;
  double latency_from_end_s = 0.0;
};

// An event no trigger matched, with the highest block confidence whose block starts inside the
// event's match window when the trace kept confidences, and (see addHitThresholds) the highest
// threshold at which the reference state machine would have hit it.
struct Miss {
  AnnotatedEvent event;
  std::optional<float> peak_confidence;
  std::optional<double> hit_threshold = std::nullopt;
};

// A trigger that matched no event. `repeat`: it lies inside the window of an event that an
// earlier trigger already matched. `peak_confidence`: the highest block confidence among the
// blocks starting from the trigger's block to the match window's lateness after it, when the
// trace kept confidences.
struct FalseAccept {
  TriggerEvent trigger;
  bool repeat = false;
  std::optional<float> peak_confidence = std::nullopt;
};

// The score of one annotated file. `audio_s` is the replayed audio, the FA/h denominator.
struct FileScore {
  double audio_s = 0.0;
  std::vector<Hit> hits;                   // in trigger order
  std::vector<Miss> misses;                // in event order
  std::vector<FalseAccept> false_accepts;  // in trigger order
};

// Matches `triggers` (taken in time order) to `events` one-to-one: each trigger goes to the
// unmatched event whose window (start - early <= t <= end + late) contains it and ends first (then
// the earlier start, then the earlier event); this greedy choice matches as many events as any
// assignment could. A trigger with no such event is a false accept, a repeat when a matched
// window contains it. `confidences` (per block, may be empty) give the misses' peaks; `rate` is
// the trace's timing rate.
FileScore matchTriggers(const std::vector<TriggerEvent>& triggers,
                        const std::vector<AnnotatedEvent>& events, const MatchWindow& window,
                        double audio_s, const std::vector<float>& confidences, std::uint32_t rate);

// matchTriggers on what `trace` saw.
FileScore scoreFile(const ReplayTrace& trace, const FileAnnotation& annotation,
                    const MatchWindow& window);

// The verdict of one annotated file. It fails when it did not load, has more misses or false
// accepts than its entry allows, or (only where the entry gives "expected_triggers") when its
// count verdict `replay.pass` failed.
struct FileVerdict {
  bool pass = true;
  bool load_failed = false;
  bool too_many_misses = false;
  bool too_many_false_accepts = false;
  bool count_failed = false;
};

FileVerdict judgeFile(const FileScore& score, const FileAnnotation& annotation,
                      const ReplayResult& replay);

// "1.200-1.350 s doorbell" and "3.410 s (repeat)": how misses and false accepts are named.
std::string describeMiss(const Miss& miss);
std::string describeFalseAccept(const FalseAccept& fa);

// Why an annotated file was judged as it was, for a failure message: "misses=1 (allowed 0)
// false_accepts=2 (allowed 0)", followed by "; count observed=... expected=... (tolerance +/-T)"
// when its count verdict failed too.
std::string verdictReason(const FileScore& score, const FileAnnotation& annotation,
                          const FileVerdict& verdict, const ReplayResult& replay);

// Event figures of one label, or of the whole corpus. Undefined ratios (no events, no audio, no
// hits) are empty.
struct EventMetrics {
  std::int64_t events = 0;
  std::int64_t hits = 0;
  std::int64_t misses = 0;
  std::optional<double> miss_rate;  // misses / events
  std::optional<double> recall;     // hits / events
  // Latency from the event's end over all hits, nearest-rank percentiles (the value at rank
  // ceil(p * n) of the n sorted latencies), so each is a latency that occurred.
  std::optional<double> latency_median_s;
  std::optional<double> latency_p90_s;
  std::optional<double> latency_max_s;
  // Exact two-sided intervals at the metrics' confidence: Clopper-Pearson for the rates, the
  // order-statistic interval for the latency quantiles (empty with too few hits for one).
  std::optional<Interval> miss_rate_ci = std::nullopt;
  std::optional<Interval> recall_ci = std::nullopt;
  std::optional<Interval> latency_median_s_ci = std::nullopt;
  std::optional<Interval> latency_p90_s_ci = std::nullopt;
};

struct LabelMetrics {
  std::string label;
  EventMetrics metrics;
};

// Metrics over the scored files only. False accepts per hour: over all replayed audio of the
// scored files (positives and negatives), and over the negative recordings (no events) alone.
struct CorpusMetrics {
  std::int64_t files = 0;
  std::int64_t negative_files = 0;
  EventMetrics events;
  std::int64_t false_accepts = 0;
  std::int64_t repeats = 0;  // false accepts that are repeats, counted in false_accepts too
  std::int64_t negative_false_accepts = 0;
  double audio_s = 0.0;
  double negative_audio_s = 0.0;
  std::optional<double> false_accepts_per_hour_all;
  std::optional<double> false_accepts_per_hour_negatives;
  std::vector<LabelMetrics> labels;        // one row per non-empty label, in label order
  double confidence = kDefaultConfidence;  // the level of every interval
  // The exact Poisson interval of the count divided by the hours; empty without audio.
  std::optional<Interval> false_accepts_per_hour_all_ci = std::nullopt;
  std::optional<Interval> false_accepts_per_hour_negatives_ci = std::nullopt;
};

// The metrics of `scores`, intervals at `confidence` (0 < confidence < 1).
CorpusMetrics corpusMetrics(const std::vector<FileScore>& scores,
                            double confidence = kDefaultConfidence);

// Limits for CI; an absent limit is not checked.
struct CorpusGates {
  std::optional<double> max_miss_rate;
  std::optional<double> max_false_accepts_per_hour;  // checked against the all-audio figure
  std::optional<double> max_latency_p90_ms;
};

// A limit that was exceeded: `value` and `limit` in the gate's own unit.
struct GateFailure {
  std::string gate;  // "max-miss-rate", "max-fa-per-hour" or "max-latency-p90"
  double value = 0.0;
  double limit = 0.0;
};

// The gates `metrics` exceed, in the order above. An undefined metric (no events, no audio, no
// hits) exceeds nothing.
std::vector<GateFailure> checkGates(const CorpusMetrics& metrics, const CorpusGates& gates);

// "max-fa-per-hour exceeded: 3.2 > 2 (by 1.2)".
std::string describeGateFailure(const GateFailure& failure);

// ---- Threshold sweeps ------------------------------------------------------------------------

// "FROM:TO:STEP" (threshold i = FROM + i * STEP for i = 0 .. round((TO - FROM) / STEP), STEP > 0,
// TO >= FROM, at most 10000 values) or a comma list of numbers. Throws std::invalid_argument
// naming the problem.
std::vector<double> parseThresholds(const std::string& text);

// One scored file of a sweep: its trace must have kept confidences.
struct AnnotatedTrace {
  std::string key;
  ReplayTrace trace;
  FileAnnotation annotation;
};

// The state machine for one threshold, fresh for every file.
using StateMachineFactory = std::function<std::unique_ptr<TriggerStateMachine>(double threshold)>;

struct SweepFileRow {
  std::string key;
  FileScore score;
};

// One threshold: the corpus figures (from corpusMetrics of its files' scores) and the per-file
// scores, so that reports of shards can be merged and recomputed.
struct SweepRow {
  double threshold = 0.0;
  std::optional<double> miss_rate;
  std::optional<double> false_accepts_per_hour;  // over all replayed audio
  std::optional<double> latency_p90_s;
  std::vector<SweepFileRow> files;
};

// The sweep row of `threshold` for already scored files.
SweepRow makeSweepRow(double threshold, std::vector<SweepFileRow> files);

// One file's scores at each of `thresholds` (in that order): its recorded confidences replayed
// through a fresh state machine from `factory` per threshold, so that the triggers equal a live
// replay of the file with a fresh state machine of that threshold. Throws std::invalid_argument
// naming the key of a trace without confidences. Files can be swept one at a time (as they are
// replayed, say) and their per-block data dropped afterwards.
struct SweptFile {
  std::string key;
  std::vector<FileScore> scores;  // one per threshold
};
SweptFile sweepFile(const AnnotatedTrace& file, const MatchWindow& window,
                    const std::vector<double>& thresholds, const StateMachineFactory& factory);

// The triggers of one file's recorded confidences replayed at `threshold`.
using TriggersAtThreshold = std::function<std::vector<TriggerEvent>(double threshold)>;

// sweepFile with each threshold's triggers from `triggers_at` (called once per threshold, in
// order) instead of a state machine from a factory. Throws std::invalid_argument as sweepFile does.
SweptFile sweepFileTriggers(const AnnotatedTrace& file, const MatchWindow& window,
                            const std::vector<double>& thresholds,
                            const TriggersAtThreshold& triggers_at);

// The sweep's rows from files swept at the same `thresholds`, files in the order given (their
// scores are moved into the rows).
std::vector<SweepRow> sweepRowsOf(const std::vector<double>& thresholds,
                                  std::vector<SweptFile> files);

// For each threshold, every file of `files` swept as sweepFile sweeps it: sweepRowsOf the files'
// sweeps. Throws std::invalid_argument naming the key of a trace without confidences.
std::vector<SweepRow> sweepThresholds(const std::vector<AnnotatedTrace>& files,
                                      const MatchWindow& window,
                                      const std::vector<double>& thresholds,
                                      const StateMachineFactory& factory);

// Fills the `hit_threshold` of each miss of `score` (the score of `trace` against `events`): the
// highest of the block confidences from `lookback_s` before the miss's window to the window's end
// at which the confidences of the file up to that end, replayed through a fresh state machine
// from `factory`, give a trigger that matchTriggers matches to the event; empty when none does.
// `lookback_s` covers how long the state machine needs the confidence above its threshold before
// it triggers. Leaves the score as it is when the trace kept no confidence for every block.
void addHitThresholds(FileScore& score, const ReplayTrace& trace,
                      const std::vector<AnnotatedEvent>& events, const MatchWindow& window,
                      const StateMachineFactory& factory, double lookback_s);

// The row with the lowest miss rate among those with false accepts per hour <= `target`; ties go
// to the lower false accepts per hour, then to the earlier row. An undefined miss rate counts as 0;
// rows with undefined false accepts per hour are not candidates. Empty when none qualifies.
std::optional<std::size_t> operatingPoint(const std::vector<SweepRow>& rows, double target);

}  // namespace tv
