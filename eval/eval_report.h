// The evaluation report: one JSON document per run holding each file's source format, triggers,
// hits, misses, false accepts and verdict, the corpus metrics, an optional threshold sweep and
// optional per-file timelines; its reader (for diff, merge and HTML views) and the comparison of
// two reports for a baseline gate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "eval/annotations.h"
#include "eval/groups.h"
#include "eval/scoring.h"
#include "eval/significance.h"
#include "eval/timeline_stretch.h"
#include "replay/loading.h"
#include "replay/records.h"
#include "replay/trace.h"

namespace tv {

// Bumped whenever a key changes meaning or disappears; readers refuse other versions.
inline constexpr std::int32_t kEvalReportSchemaVersion = 1;

// A file's format as the decoder found it.
struct SourceFormat {
  std::string container;  // containerName(): "RIFF", ..., "AIFC", "FLAC", "Ogg", "MPEG"
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;  // 0 for a lossy codec
  // codecName() for a compressed file ("FLAC", "Vorbis", "Opus", "MP3", ...); empty for the WAV
  // decoder's containers, whose reports carry no "codec" member (their bytes stay as they were).
  std::string codec = {};
};

SourceFormat sourceFormatOf(const WavSourceInfo& info);

// A downsampled picture of one replay: point i covers blocks [i * blocks_per_point, ...).
struct Timeline {
  std::uint64_t blocks_per_point = 1;
  double point_s = 0.0;            // seconds per point
  std::vector<LevelRange> levels;  // lowest and highest sample over the point's blocks
  std::vector<float> confidences;  // highest block confidence over the point's blocks
  // A long file's close-ups around its false accepts and misses, in time order; empty otherwise
  // (the report then has no "stretches" member).
  std::vector<TimelineStretch> stretches = {};
};

// Groups `trace`'s blocks into at most `max_points` points (ceil(blocks / max_points) blocks per
// point, at least 1); levels and confidences are empty where the trace kept none.
Timeline makeTimeline(const ReplayTrace& trace, std::size_t max_points);

// One file of the run.
struct EvalFile {
  std::string key;  // relative to the corpus root, '/' separators
  SourceFormat source;
  double duration_s = 0.0;             // source frames / source rate
  std::optional<std::string> error;    // the load failure, when it failed
  std::vector<TriggerEvent> triggers;  // block start times and confidences
  std::optional<std::int32_t> expected_triggers;
  std::int32_t tolerance = 0;
  bool count_pass = true;  // the count verdict of replayFile
  bool scored = false;     // annotated; score and verdict hold only then
  FileScore score;
  FileVerdict verdict;
  std::optional<Timeline> timeline;
  GroupValues group;  // its group when the run was grouped (scored files only), else empty
};

// The operating point asked for with a target false-accept rate.
struct OperatingPoint {
  double target_false_accepts_per_hour = 0.0;
  std::optional<std::size_t> row;  // index into the sweep; empty when no row qualifies
};

// One value of a detector argument swept (--sweep-arg): the keys of a sweep row.
struct ArgSweepRow {
  std::string value;  // as substituted into the detector's arguments or command
  std::optional<double> miss_rate;
  std::optional<double> false_accepts_per_hour;  // over all replayed audio
  std::optional<double> latency_p90_s;
};

// A sweep of a detector argument: its name, one row per value in the order given, and the
// operating point (its `row` indexes `rows`). Written as "arg_sweep": {"name", "values": [{"value",
// "miss_rate", "false_accepts_per_hour", "latency_p90_s"}], "operating_point":
// {"target_false_accepts_per_hour", "value" (null when none qualifies)}}.
struct ArgSweepFigures {
  std::string name;
  std::vector<ArgSweepRow> rows;
  std::optional<OperatingPoint> operating_point;
};

// Which part of a sharded run a report holds (`run --shard K/N`): merge joins the parts of one run.
struct ShardPart {
  std::size_t index = 1;  // 1 .. count
  std::size_t count = 1;
};

struct EvalReport {
  std::int32_t schema_version = kEvalReportSchemaVersion;
  std::string tool_version;
  nlohmann::json settings = nlohmann::json::object();  // the caller's detector and state machine
  std::string corpus_root;
  std::uint32_t target_rate = 48000;
  MatchWindow match;
  std::vector<EvalFile> files;  // in corpus order
  CorpusMetrics metrics;
  std::vector<SweepRow> sweep;  // empty when no sweep was asked for
  std::optional<OperatingPoint> operating_point;
  // The metrics per group when the run was grouped (top-level "groups"); recomputed from the
  // files' groups when shard reports are merged.
  std::optional<std::vector<GroupMetrics>> groups;
  // Set when a signal stopped the run ("SIGINT", "SIGTERM"): the report holds the files done.
  // Written as "incomplete": true with "interrupted_by", as the run's JSON report marks it.
  std::optional<std::string> interrupted_by;
  // Set when the run stopped early for another reason (kStoppedByDetectorFaults): the report holds
  // the files done. Written as "incomplete": true with "stopped_by".
  std::optional<std::string> stopped_by;
  std::optional<ShardPart> shard;  // written as "shard": {"count", "index"}; none for a whole run
  // A shard's segments of files split over shards (run/split_files.h), written as it is when not
  // null; not read back by parseEvalReport (a merge reads it from the text).
  nlohmann::json segment_pieces = nullptr;
  std::optional<ArgSweepFigures> arg_sweep;  // with --sweep-arg
  // The triggers are the detector's own detections, at times of its own ("trigger_time":
  // "detector"); else the state machine's, at block starts ("trigger_time": "block_start").
  bool detector_times = false;
  // A run that compared several detectors (--detector NAME=SPEC, given more than once): one
  // section per detector in the order given, each a whole report of that detector (its `name`,
  // settings, files, figures, trigger times) with the run's shared members (versions, corpus,
  // rate, match, stop, shard) copied from the top level. The top level's detector members hold the
  // first section's, so that a reader of one detector reads the first. Written as "detectors":
  // [{"name", "settings", "trigger_time", "files", "metrics", ...}] beside the shared members, with
  // no detector members at the top level. Empty for a run of one detector.
  std::vector<EvalReport> detectors;
  std::string name;  // a section's NAME; empty at the top level
};

// The "stopped_by" of a run that stopped after too many detector faults in a row.
inline constexpr char kStoppedByDetectorFaults[] = "detector_fault_limit";

// What stopped the run before its last file (the signal, else the stop reason); nothing for a
// complete report.
std::optional<std::string> stopReason(const EvalReport& report);

// Raised by the reader: "<source>: <where in the document>: <problem>".
class EvalReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The report as JSON text: keys sorted, indent 2, final newline, no date, so the same run gives
// the same bytes. Trigger times are written with "trigger_time" ("block_start", or "detector" for
// detector_times) and the block clock's resolution in "trigger_resolution_s". Non-finite
// confidences are written as null.
std::string evalReportJson(const EvalReport& report);

// The file object of `file` as evalReportJson writes it.
nlohmann::json evalFileJson(const EvalFile& file);

// Reads a report written by evalReportJson back into the same records (null confidences as NaN).
// Throws EvalReportError naming `source`, the place and the problem for text that is not JSON,
// another schema version, a missing member or a member of the wrong type.
EvalReport parseEvalReport(const std::string& text, const std::string& source);
EvalReport readEvalReport(const std::filesystem::path& path);

// ---- Comparing two reports -------------------------------------------------------------------

struct DiffOptions {
  double latency_slack_s = 0.020;
  // With a level: new misses, new false accepts and higher rates fail only through a significant
  // test (p <= alpha); those that are not significant are listed as such. Without: as before.
  std::optional<double> alpha;
};

// The significance of the candidate being worse than the base: on the events both reports hold
// (same key, start, end and label, scored in both), McNemar's test of the discordant pairs; on the
// files both scored, the conditional test of the false accept counts given their audio.
struct SignificanceTests {
  McNemarTest misses;
  PoissonRateTest false_accepts;
};

// The comparison of one group: its metrics in both reports (absent where a report has no such
// group) and the tests over its files (grouped as the candidate groups them).
struct GroupDiff {
  GroupValues group;
  std::optional<CorpusMetrics> base;
  std::optional<CorpusMetrics> candidate;
  SignificanceTests tests;
};

struct LatencyShift {
  AnnotatedEvent event;
  double base_latency_s = 0.0;  // from the event's end
  double new_latency_s = 0.0;
};

// What changed in a file present in both reports; files without changes are not listed.
struct FileDiff {
  std::string key;
  std::vector<AnnotatedEvent> new_misses;       // missed now, not missed in the base
  std::vector<AnnotatedEvent> fixed_misses;     // missed in the base, not now
  std::vector<TriggerEvent> new_false_accepts;  // no base false accept within the slack
  std::size_t base_triggers = 0;
  std::size_t new_triggers = 0;
  std::vector<LatencyShift> latency_shifts;  // |new - base| > slack
};

struct MetricDelta {
  std::string name;  // a corpus metric key of the report
  std::optional<double> base;
  std::optional<double> candidate;
  std::optional<Interval> base_ci =
      std::nullopt;  // the metric's interval where the report gives one
  std::optional<Interval> candidate_ci = std::nullopt;
};

struct ReportDiff {
  std::vector<std::string> added;    // keys only in the new report
  std::vector<std::string> removed;  // keys only in the base
  std::vector<FileDiff> files;
  std::vector<MetricDelta> metrics;
  std::vector<std::string> regressions;  // one reason per line; empty means no regression
  // The two runs' "settings" (detector, state machine, ...) when they differ: the figures then
  // compare two different detectors, and both descriptions are shown.
  std::optional<std::pair<nlohmann::json, nlohmann::json>> settings;
  SignificanceTests tests;                   // over all files both reports hold
  std::optional<double> alpha;               // the level the regressions were judged at, if any
  std::vector<std::string> not_significant;  // with alpha: changes listed that do not fail
  std::vector<GroupDiff> groups;             // when both reports were grouped
};

// Compares by key. A regression is: a new miss, a new false accept, or a gate metric worse than
// the base (miss rate or all-audio false accepts per hour higher, latency p90 higher by more than
// the slack; compared only where both reports define the metric). Added and removed files are
// reported, not judged. With `options.alpha`, misses and false accepts regress only through a
// significant test, over all files and (when both reports are grouped) per group of the
// candidate; the rest is listed in `not_significant`.
ReportDiff diffReports(const EvalReport& base, const EvalReport& candidate,
                       const DiffOptions& options = {});

// The tests over the files both reports scored, restricted to the candidate's files of `group`
// when one is given.
SignificanceTests significanceTests(const EvalReport& base, const EvalReport& candidate,
                                    const GroupValues* group);

// Per group of the candidate (and groups only the base has), the metrics of both and the tests;
// empty unless both reports were grouped.
std::vector<GroupDiff> groupDiffs(const EvalReport& base, const EvalReport& candidate);

// The regressions the tests of `diff` give at its alpha: one line per significant test, over all
// files and per group, naming the counts and the p-value.
std::vector<std::string> significanceRegressions(const ReportDiff& diff);

// "hit->miss 9, miss->hit 1, exact one-sided McNemar p=0.0107" and "base 3 in 1.00 h, new 10 in
// 1.00 h, exact conditional Poisson test p=0.0461": a test as the tables print it.
std::string describeTest(const McNemarTest& test);
std::string describeTest(const PoissonRateTest& test);

}  // namespace tv
