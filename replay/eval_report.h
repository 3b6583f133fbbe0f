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
#include <vector>

#include <nlohmann/json.hpp>

#include "replay/annotations.h"
#include "replay/loading.h"
#include "replay/records.h"
#include "replay/scoring.h"
#include "replay/trace.h"

namespace tv {

// Bumped whenever a key changes meaning or disappears; readers refuse other versions.
inline constexpr std::int32_t kEvalReportSchemaVersion = 1;

// A file's format as the decoder found it.
struct SourceFormat {
  std::string container;  // containerName(): "RIFF", "RIFX", "RF64", "W64", "AIFF", "AIFC"
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
};

SourceFormat sourceFormatOf(const WavSourceInfo& info);

// A downsampled picture of one replay: point i covers blocks [i * blocks_per_point, ...).
struct Timeline {
  std::uint64_t blocks_per_point = 1;
  double point_s = 0.0;            // seconds per point
  std::vector<LevelRange> levels;  // lowest and highest sample over the point's blocks
  std::vector<float> confidences;  // highest block confidence over the point's blocks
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
};

// The operating point asked for with a target false-accept rate.
struct OperatingPoint {
  double target_false_accepts_per_hour = 0.0;
  std::optional<std::size_t> row;  // index into the sweep; empty when no row qualifies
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
  // Set when a signal stopped the run ("SIGINT", "SIGTERM"): the report holds the files done.
  // Written as "incomplete": true with "interrupted_by", as the run's JSON report marks it.
  std::optional<std::string> interrupted_by;
  // Set when the run stopped early for another reason (kStoppedByDetectorFaults): the report holds
  // the files done. Written as "incomplete": true with "stopped_by".
  std::optional<std::string> stopped_by;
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
// the same bytes. Trigger times are written with "trigger_time": "block_start" and the resolution
// (one block) in "trigger_resolution_s". Non-finite confidences are written as null.
std::string evalReportJson(const EvalReport& report);

// Reads a report written by evalReportJson back into the same records (null confidences as NaN).
// Throws EvalReportError naming `source`, the place and the problem for text that is not JSON,
// another schema version, a missing member or a member of the wrong type.
EvalReport parseEvalReport(const std::string& text, const std::string& source);
EvalReport readEvalReport(const std::filesystem::path& path);

// ---- Comparing two reports -------------------------------------------------------------------

struct DiffOptions {
  double latency_slack_s = 0.020;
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
};

struct ReportDiff {
  std::vector<std::string> added;    // keys only in the new report
  std::vector<std::string> removed;  // keys only in the base
  std::vector<FileDiff> files;
  std::vector<MetricDelta> metrics;
  std::vector<std::string> regressions;  // one reason per line; empty means no regression
};

// Compares by key. A regression is: a new miss, a new false accept, or a gate metric worse than
// the base (miss rate or all-audio false accepts per hour higher, latency p90 higher by more than
// the slack; compared only where both reports define the metric). Added and removed files are
// reported, not judged.
ReportDiff diffReports(const EvalReport& base, const EvalReport& candidate,
                       const DiffOptions& options = {});

}  // namespace tv
