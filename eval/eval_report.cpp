/*
 * Writes evaluation reports as JSON text, reads them back with per-member checks, and compares two
 * reports. Writing builds the shared and per-detector members as nlohmann trees, leaving "files",
 * "triggers" and "sweep" empty. writeJsonWithItems then streams each file and trigger into those
 * slots, and withSweep splices the sweep rows into the text. Reading parses with a depth limit and
 * walks the tree through Node, which carries a path such as "files[3].key" so every failure names
 * its place. readReport reads the shared members, then either one detector's members or a
 * "detectors" list of sections. diffReports pairs files by key, compares each pair, builds the
 * metric deltas, runs the significance tests and sorts the regression lines by significance.
 */
#include "eval/eval_report.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

#include "eval/sweep_json.h"
#include "replay/json_text.h"
#include "replay/report_json.h"

namespace tv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A report nests about six levels; deeper documents are refused while they are parsed.
constexpr int kMaxReportDepth = 64;

// ---- Writing ---------------------------------------------------------------------------------

json optionalNumber(const std::optional<double>& value) {
  // An empty optional becomes JSON null, which Node::optionalNumber turns back into an empty
  // optional.
  return value ? json(*value) : json(nullptr);
}

// JSON has no NaN or infinity, so a non-finite confidence is written as null; Node::confidence
// reads null back as a quiet NaN, so an infinite confidence returns as NaN.
json confidenceJson(float value) {
  return std::isfinite(value) ? json(static_cast<double>(value)) : json(nullptr);
}

// Both an absent peak and a non-finite one become null, and readPeak reads null as absent, so a
// NaN peak comes back as no peak at all.
json optionalConfidence(const std::optional<float>& value) {
  return value ? confidenceJson(*value) : json(nullptr);
}

// Member names match readEvent, which requires all three.
json eventJson(const AnnotatedEvent& event) {
  return {{"start", event.start_s}, {"end", event.end_s}, {"label", event.label}};
}

// Only time and confidence are written; readTrigger fills nothing else of TriggerEvent.
json triggerJson(const TriggerEvent& trigger) {
  return {{"t_s", trigger.t_s}, {"confidence", confidenceJson(trigger.confidence)}};
}

// Both latencies are kept: the diff compares latency_from_end_s, and readHit requires both
// members.
json hitJson(const Hit& hit) {
  return {{"event", eventJson(hit.event)},
          {"trigger", triggerJson(hit.trigger)},
          {"latency_from_start_s", hit.latency_from_start_s},
          {"latency_from_end_s", hit.latency_from_end_s}};
}

// hit_threshold is null when unset; readMiss reads it as an optional member, so older reports
// without it still load.
json missJson(const Miss& miss) {
  return {{"event", eventJson(miss.event)},
          {"peak_confidence", optionalConfidence(miss.peak_confidence)},
          {"hit_threshold", optionalNumber(miss.hit_threshold)}};
}

// The repeat flag is written so readFalseAccept can restore it; newFalseAccepts ignores it when
// matching.
json falseAcceptJson(const FalseAccept& fa) {
  return {{"trigger", triggerJson(fa.trigger)},
          {"repeat", fa.repeat},
          {"peak_confidence", optionalConfidence(fa.peak_confidence)}};
}

// A two-element array [low, high], or null when absent; readInterval refuses any other length.
json intervalJson(const std::optional<Interval>& interval) {
  return interval ? json::array({interval->low, interval->high}) : json(nullptr);
}

// One member per group name; readGroup requires every member to be a string.
json groupJson(const GroupValues& group) {
  json out = json::object();
  for (const auto& [name, value] : group) out[name] = value;
  return out;
}

// Maps each item in order. An empty vector gives [] rather than null, which matters because the
// readers call items() and fail on null.
template <typename T, typename ToJson>
json arrayOf(const std::vector<T>& items, ToJson&& to_json) {
  json array = json::array();
  for (const T& item : items) array.push_back(to_json(item));
  return array;
}

// The score's members, written into `target` (a file object or a sweep's file row).
void putScore(json& target, const FileScore& score) {
  // These four members are written even when the lists are empty, because readScore fails on a
  // missing member; sweep file rows reuse this layout.
  target["audio_s"] = score.audio_s;
  target["hits"] = arrayOf(score.hits, hitJson);
  target["misses"] = arrayOf(score.misses, missJson);
  target["false_accepts"] = arrayOf(score.false_accepts, falseAcceptJson);
}

// readVerdict reads these five flags positionally into FileVerdict, so the order of that aggregate
// must match.
json verdictJson(const FileVerdict& verdict) {
  return {{"pass", verdict.pass},
          {"load_failed", verdict.load_failed},
          {"too_many_misses", verdict.too_many_misses},
          {"too_many_false_accepts", verdict.too_many_false_accepts},
          {"count_failed", verdict.count_failed}};
}

// Each range becomes a [min, max] pair; readLevel requires exactly two entries, and non-finite
// bounds go through null to NaN.
json levelsJson(const std::vector<LevelRange>& ranges) {
  json levels = json::array();
  for (const LevelRange& range : ranges) {
    levels.push_back({confidenceJson(range.min), confidenceJson(range.max)});
  }
  return levels;
}

// first_block places the stretch in block units; readStretch reads it as a 64-bit unsigned
// integer.
json stretchJson(const TimelineStretch& stretch) {
  return {{"first_block", stretch.first_block},
          {"levels", levelsJson(stretch.levels)},
          {"confidences", arrayOf(stretch.confidences, confidenceJson)}};
}

// "stretches" is left out when there are none, and readTimeline treats its absence as an empty
// list.
json timelineJson(const Timeline& timeline) {
  json out = {{"blocks_per_point", timeline.blocks_per_point},
              {"point_s", timeline.point_s},
              {"levels", levelsJson(timeline.levels)},
              {"confidences", arrayOf(timeline.confidences, confidenceJson)}};
  if (!timeline.stretches.empty()) out["stretches"] = arrayOf(timeline.stretches, stretchJson);
  return out;
}

// codec is omitted when empty (sourceFormatOf leaves it empty for PCM), and readFile then leaves
// it empty again.
json sourceJson(const SourceFormat& source) {
  json out = {{"container", source.container},
              {"sample_rate", source.sample_rate},
              {"channels", source.channels},
              {"bits_per_sample", source.bits_per_sample}};
  if (!source.codec.empty()) out["codec"] = source.codec;
  return out;
}

// triggers stays an empty array here; evalFileJson fills it in one go, and writeFileJson streams
// it item by item.
json fileJson(const EvalFile& file) {
  json out = {
      {"key", file.key},
      {"source", sourceJson(file.source)},
      {"duration_s", file.duration_s},
      {"error", file.error ? json(*file.error) : json(nullptr)},
      {"triggers", json::array()},  // written one at a time by writeFileJson
      {"expected_triggers", file.expected_triggers ? json(*file.expected_triggers) : json(nullptr)},
      {"tolerance", file.tolerance},
      {"count_pass", file.count_pass},
      {"scored", file.scored}};
  // An unscored file carries no score or verdict; readFile reads them only when "scored" is true,
  // so the in-memory defaults stand otherwise.
  if (file.scored) {
    putScore(out, file.score);
    out["verdict"] = verdictJson(file.verdict);
  }
  // timeline and group are optional both ways: written only when present, and read only when the
  // member exists.
  if (file.timeline) out["timeline"] = timelineJson(*file.timeline);
  if (!file.group.empty()) out["group"] = groupJson(file.group);
  return out;
}

// Shared by the corpus totals and each label row. The CI members may be absent when read, because
// readInterval accepts absence.
void putEventMetrics(json& target, const EventMetrics& metrics) {
  target["events"] = metrics.events;
  target["hits"] = metrics.hits;
  target["misses"] = metrics.misses;
  target["miss_rate"] = optionalNumber(metrics.miss_rate);
  target["recall"] = optionalNumber(metrics.recall);
  target["latency_median_s"] = optionalNumber(metrics.latency_median_s);
  target["latency_p90_s"] = optionalNumber(metrics.latency_p90_s);
  target["latency_max_s"] = optionalNumber(metrics.latency_max_s);
  target["miss_rate_ci"] = intervalJson(metrics.miss_rate_ci);
  target["recall_ci"] = intervalJson(metrics.recall_ci);
  target["latency_median_s_ci"] = intervalJson(metrics.latency_median_s_ci);
  target["latency_p90_s_ci"] = intervalJson(metrics.latency_p90_s_ci);
}

// latency_reference is fixed at "event_end" and never read back; the per-label rows each get the
// same event members plus their label.
json metricsJson(const CorpusMetrics& metrics) {
  json out = {
      {"files", metrics.files},
      {"negative_files", metrics.negative_files},
      {"false_accepts", metrics.false_accepts},
      {"repeats", metrics.repeats},
      {"negative_false_accepts", metrics.negative_false_accepts},
      {"audio_s", metrics.audio_s},
      {"negative_audio_s", metrics.negative_audio_s},
      {"false_accepts_per_hour_all", optionalNumber(metrics.false_accepts_per_hour_all)},
      {"false_accepts_per_hour_negatives",
       optionalNumber(metrics.false_accepts_per_hour_negatives)},
      {"latency_reference", "event_end"},
      {"confidence", metrics.confidence},
      {"false_accepts_per_hour_all_ci", intervalJson(metrics.false_accepts_per_hour_all_ci)},
      {"false_accepts_per_hour_negatives_ci",
       intervalJson(metrics.false_accepts_per_hour_negatives_ci)}};
  // Event metrics are flattened into the corpus object itself, which is why readMetrics passes the
  // same node to readEventMetrics.
  putEventMetrics(out, metrics.events);
  json labels = json::array();
  for (const LabelMetrics& row : metrics.labels) {
    json label = {{"label", row.label}};
    putEventMetrics(label, row.metrics);
    labels.push_back(std::move(label));
  }
  out["labels"] = std::move(labels);
  return out;
}

// A group row is a full metrics object plus its "group" member; the reader takes both from the
// same row.
json groupRowJson(const GroupMetrics& row) {
  json out = metricsJson(row.metrics);
  out["group"] = groupJson(row.group);
  return out;
}

// Each value is kept as text, and the rows keep the sweep's order.
json argSweepJson(const ArgSweepFigures& sweep) {
  json values = json::array();
  for (const ArgSweepRow& row : sweep.rows) {
    values.push_back({{"value", row.value},
                      {"miss_rate", optionalNumber(row.miss_rate)},
                      {"false_accepts_per_hour", optionalNumber(row.false_accepts_per_hour)},
                      {"latency_p90_s", optionalNumber(row.latency_p90_s)}});
  }
  json out = {{"name", sweep.name}, {"values", std::move(values)}};
  // The operating point is held as a row index but written as that row's value text. readArgSweep
  // looks the text back up. For example, with rows "a" and "b" and row 1, "b" is written and row 1
  // is found again; with duplicate values, the first match wins.
  if (const std::optional<OperatingPoint>& point = sweep.operating_point) {
    out["operating_point"] = {
        {"target_false_accepts_per_hour", point->target_false_accepts_per_hour},
        {"value", point->row ? json(sweep.rows[*point->row].value) : json(nullptr)}};
  }
  return out;
}

// The length of one replay block in seconds at the target rate. A zero rate is treated as 1 so the
// division stays defined.
double triggerResolution(std::uint32_t target_rate) {
  return static_cast<double>(kReplayBlockFrames) /
         static_cast<double>(target_rate == 0 ? 1 : target_rate);
}

// ---- Reading ---------------------------------------------------------------------------------

// A place in the document being read, for messages: "files[3].hits[0].event.start".
class Node {
 public:
  // Holds references to the JSON value and the source name, not copies, so a Node must not outlive
  // the parsed document or the source string; parseEvalReport keeps both alive for the whole read.
  Node(const json& value, std::string path, const std::string& source)
      : value_(value), path_(std::move(path)), source_(source) {}

  // The message has the form "source: path: problem", with "top level" for the root, e.g. "r.json:
  // files[3].key: is number, expected a string".
  [[noreturn]] void fail(const std::string& problem) const {
    throw EvalReportError(source_ + ": " + (path_.empty() ? "top level" : path_) + ": " + problem);
  }

  // Fails if this is not an object or the key is missing. The child's path joins with "." except
  // at the root, giving "files[0].event.start".
  Node operator[](const char* key) const {
    if (!value_.is_object()) fail(std::string("is ") + value_.type_name() + ", expected an object");
    const auto member = value_.find(key);
    if (member == value_.end()) fail(std::string("\"") + key + "\" is missing");
    return Node(*member, path_.empty() ? key : path_ + "." + key, source_);
  }

  // Returns false for a non-object instead of failing, so optional members of odd values are
  // simply treated as absent.
  bool has(const char* key) const { return value_.is_object() && value_.contains(key); }

  // A member that reports of earlier versions may lack: absent and null are both empty.
  std::optional<double> optionalMember(const char* key) const {
    // Absent or null gives empty; a present value that is not a number still fails.
    return has(key) ? (*this)[key].optionalNumber() : std::nullopt;
  }

  // Each element's path gets its index appended, e.g. "hits[2]"; non-arrays fail.
  std::vector<Node> items() const {
    if (!value_.is_array()) fail(std::string("is ") + value_.type_name() + ", expected an array");
    std::vector<Node> nodes;
    for (std::size_t i = 0; i < value_.size(); ++i) {
      nodes.emplace_back(value_[i], path_ + "[" + std::to_string(i) + "]", source_);
    }
    return nodes;
  }

  bool isNull() const { return value_.is_null(); }

  // Accepts integer and floating JSON numbers alike.
  double number() const {
    if (!value_.is_number()) fail(std::string("is ") + value_.type_name() + ", expected a number");
    return value_.get<double>();
  }

  std::optional<double> optionalNumber() const {
    return isNull() ? std::nullopt : std::optional<double>(number());
  }

  // null reads as a quiet NaN, mirroring confidenceJson.
  float confidence() const {
    return isNull() ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(number());
  }

  // Accepts only JSON integers that fit Int. Floating values such as 3.0 leave fits false and are
  // refused. For example, 70000 as uint16 fails with "70000 is not an integer in range".
  template <typename Int>
  Int integer() const {
    constexpr auto highest = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    constexpr auto lowest = static_cast<std::int64_t>(std::numeric_limits<Int>::min());
    bool fits = false;
    // Unsigned JSON numbers need only the upper bound.
    if (value_.is_number_unsigned()) {
      fits = value_.get<std::uint64_t>() <= highest;
    } else if (value_.is_number_integer()) {
      const auto v = value_.get<std::int64_t>();
      // Negative values pass only when Int's minimum allows them: lowest is 0 for unsigned types,
      // so -1 as uint32 fails. A non-negative value is compared as unsigned, so a uint64 maximum
      // is not squeezed through int64.
      fits = v >= lowest && (v < 0 || static_cast<std::uint64_t>(v) <= highest);
    }
    if (!fits) fail(value_.dump() + " is not an integer in range");
    return value_.get<Int>();
  }

  std::string text() const {
    if (!value_.is_string()) fail(std::string("is ") + value_.type_name() + ", expected a string");
    return value_.get<std::string>();
  }

  bool boolean() const {
    if (!value_.is_boolean())
      fail(std::string("is ") + value_.type_name() + ", expected true or false");
    return value_.get<bool>();
  }

  // The raw value, used where any JSON is kept (settings) or members are walked (groups).
  const json& value() const { return value_; }

 private:
  const json& value_;
  std::string path_;
  const std::string& source_;
};

// Converts each array item in order; the first bad item throws, so no partial list is returned.
template <typename T, typename FromNode>
std::vector<T> listOf(const Node& node, FromNode&& from_node) {
  std::vector<T> items;
  for (const Node& item : node.items()) items.push_back(from_node(item));
  return items;
}

AnnotatedEvent readEvent(const Node& node) {
  return AnnotatedEvent{node["start"].number(), node["end"].number(), node["label"].text()};
}

// A null confidence becomes NaN rather than an error.
TriggerEvent readTrigger(const Node& node) {
  TriggerEvent trigger;
  trigger.t_s = node["t_s"].number();
  trigger.confidence = node["confidence"].confidence();
  return trigger;
}

Hit readHit(const Node& node) {
  return Hit{readEvent(node["event"]), readTrigger(node["trigger"]),
             node["latency_from_start_s"].number(), node["latency_from_end_s"].number()};
}

// peak_confidence is optional here (absent or null gives empty), and the double is narrowed to
// float.
std::optional<float> readPeak(const Node& node) {
  const std::optional<double> peak = node.optionalMember("peak_confidence");
  return peak ? std::optional<float>(static_cast<float>(*peak)) : std::nullopt;
}

// hit_threshold may be absent, for reports written before it existed.
Miss readMiss(const Node& node) {
  node["peak_confidence"];  // required, unlike the members added later
  return Miss{readEvent(node["event"]), readPeak(node), node.optionalMember("hit_threshold")};
}

// Unlike readMiss, a false accept may lack peak_confidence entirely.
FalseAccept readFalseAccept(const Node& node) {
  return FalseAccept{readTrigger(node["trigger"]), node["repeat"].boolean(), readPeak(node)};
}

// Absent or null gives no interval; otherwise there must be exactly two numbers.
std::optional<Interval> readInterval(const Node& parent, const char* key) {
  if (!parent.has(key) || parent[key].isNull()) return std::nullopt;
  const std::vector<Node> pair = parent[key].items();
  if (pair.size() != 2) parent[key].fail("expected [low, high]");
  return Interval{pair[0].number(), pair[1].number()};
}

// Fails unless this is an object, and then fails on the first member whose value is not a string,
// with a path such as "group.site".
GroupValues readGroup(const Node& node) {
  if (!node.value().is_object()) node.fail("expected an object of strings");
  GroupValues group;
  for (const auto& [name, value] : node.value().items()) {
    group[name] = node[name.c_str()].text();
  }
  return group;
}

// Used both for a file object and for a sweep's file row, which share the layout putScore writes.
FileScore readScore(const Node& node) {
  FileScore score;
  score.audio_s = node["audio_s"].number();
  score.hits = listOf<Hit>(node["hits"], readHit);
  score.misses = listOf<Miss>(node["misses"], readMiss);
  score.false_accepts = listOf<FalseAccept>(node["false_accepts"], readFalseAccept);
  return score;
}

FileVerdict readVerdict(const Node& node) {
  return FileVerdict{node["pass"].boolean(), node["load_failed"].boolean(),
                     node["too_many_misses"].boolean(), node["too_many_false_accepts"].boolean(),
                     node["count_failed"].boolean()};
}

// Either bound may be null, which gives NaN.
LevelRange readLevel(const Node& node) {
  const std::vector<Node> pair = node.items();
  if (pair.size() != 2) node.fail("expected [min, max]");
  return LevelRange{pair[0].confidence(), pair[1].confidence()};
}

// A named function so listOf can take it like the other readers.
float readConfidence(const Node& node) { return node.confidence(); }

TimelineStretch readStretch(const Node& node) {
  return TimelineStretch{node["first_block"].integer<std::uint64_t>(),
                         listOf<LevelRange>(node["levels"], readLevel),
                         listOf<float>(node["confidences"], readConfidence)};
}

Timeline readTimeline(const Node& node) {
  // blocks_per_point is read as a 64-bit unsigned integer and point_s as a double.
  Timeline timeline{node["blocks_per_point"].integer<std::uint64_t>(), node["point_s"].number(),
                    listOf<LevelRange>(node["levels"], readLevel),
                    listOf<float>(node["confidences"], readConfidence)};
  // Reports without stretches load with an empty list.
  if (node.has("stretches")) {
    timeline.stretches = listOf<TimelineStretch>(node["stretches"], readStretch);
  }
  return timeline;
}

EvalFile readFile(const Node& node) {
  EvalFile file;
  file.key = node["key"].text();
  const Node source = node["source"];
  // Rate, channels and bits must fit their unsigned widths, or integer() fails. codec starts empty
  // and is set only when the member exists.
  file.source =
      SourceFormat{source["container"].text(), source["sample_rate"].integer<std::uint32_t>(),
                   source["channels"].integer<std::uint16_t>(),
                   source["bits_per_sample"].integer<std::uint16_t>(), std::string()};
  if (source.has("codec")) file.source.codec = source["codec"].text();
  file.duration_s = node["duration_s"].number();
  // The member is required, but null means the file loaded without error.
  if (!node["error"].isNull()) file.error = node["error"].text();
  file.triggers = listOf<TriggerEvent>(node["triggers"], readTrigger);
  // A null count leaves expected_triggers empty; otherwise it must fit int32.
  if (!node["expected_triggers"].isNull()) {
    file.expected_triggers = node["expected_triggers"].integer<std::int32_t>();
  }
  file.tolerance = node["tolerance"].integer<std::int32_t>();
  file.count_pass = node["count_pass"].boolean();
  file.scored = node["scored"].boolean();
  // Score and verdict are required only for scored files, matching fileJson.
  if (file.scored) {
    file.score = readScore(node);
    file.verdict = readVerdict(node["verdict"]);
  }
  if (node.has("timeline")) file.timeline = readTimeline(node["timeline"]);
  if (node.has("group")) file.group = readGroup(node["group"]);
  return file;
}

// Positional aggregate: the order here must match EventMetrics' fields. The counts must be
// integers, and the CIs may be absent.
EventMetrics readEventMetrics(const Node& node) {
  return EventMetrics{
      node["events"].integer<std::int64_t>(),    node["hits"].integer<std::int64_t>(),
      node["misses"].integer<std::int64_t>(),    node["miss_rate"].optionalNumber(),
      node["recall"].optionalNumber(),           node["latency_median_s"].optionalNumber(),
      node["latency_p90_s"].optionalNumber(),    node["latency_max_s"].optionalNumber(),
      readInterval(node, "miss_rate_ci"),        readInterval(node, "recall_ci"),
      readInterval(node, "latency_median_s_ci"), readInterval(node, "latency_p90_s_ci")};
}

CorpusMetrics readMetrics(const Node& node) {
  CorpusMetrics metrics;
  metrics.files = node["files"].integer<std::int64_t>();
  metrics.negative_files = node["negative_files"].integer<std::int64_t>();
  metrics.events = readEventMetrics(node);
  metrics.false_accepts = node["false_accepts"].integer<std::int64_t>();
  metrics.repeats = node["repeats"].integer<std::int64_t>();
  metrics.negative_false_accepts = node["negative_false_accepts"].integer<std::int64_t>();
  metrics.audio_s = node["audio_s"].number();
  metrics.negative_audio_s = node["negative_audio_s"].number();
  metrics.false_accepts_per_hour_all = node["false_accepts_per_hour_all"].optionalNumber();
  metrics.false_accepts_per_hour_negatives =
      node["false_accepts_per_hour_negatives"].optionalNumber();
  // Each label row carries its label text and the same event members as the corpus totals.
  metrics.labels = listOf<LabelMetrics>(node["labels"], [](const Node& row) {
    return LabelMetrics{row["label"].text(), readEventMetrics(row)};
  });
  // Absent or null falls back to kDefaultConfidence; any stored value is checked with
  // validConfidence, and failing it reports under "confidence".
  metrics.confidence = node.optionalMember("confidence").value_or(kDefaultConfidence);
  if (!validConfidence(metrics.confidence)) node["confidence"].fail("is not between 0 and 1");
  metrics.false_accepts_per_hour_all_ci = readInterval(node, "false_accepts_per_hour_all_ci");
  metrics.false_accepts_per_hour_negatives_ci =
      readInterval(node, "false_accepts_per_hour_negatives_ci");
  return metrics;
}

SweepRow readSweepRow(const Node& node) {
  SweepRow row;
  // Each sweep row is a threshold with its gate figures, which may be null, and one score per
  // file.
  row.threshold = node["threshold"].number();
  row.miss_rate = node["miss_rate"].optionalNumber();
  row.false_accepts_per_hour = node["false_accepts_per_hour"].optionalNumber();
  row.latency_p90_s = node["latency_p90_s"].optionalNumber();
  row.files = listOf<SweepFileRow>(node["files"], [](const Node& file) {
    return SweepFileRow{file["key"].text(), readScore(file)};
  });
  return row;
}

ArgSweepFigures readArgSweep(const Node& node) {
  ArgSweepFigures sweep;
  sweep.name = node["name"].text();
  sweep.rows = listOf<ArgSweepRow>(node["values"], [](const Node& row) {
    return ArgSweepRow{row["value"].text(), row["miss_rate"].optionalNumber(),
                       row["false_accepts_per_hour"].optionalNumber(),
                       row["latency_p90_s"].optionalNumber()};
  });
  if (node.has("operating_point")) {
    const Node point = node["operating_point"];
    OperatingPoint op;
    op.target_false_accepts_per_hour = point["target_false_accepts_per_hour"].number();
    // A null value leaves the operating point without a row; otherwise the text must name a row,
    // and the first equal value is taken.
    if (!point["value"].isNull()) {
      const std::string value = point["value"].text();
      for (std::size_t i = 0; i < sweep.rows.size() && !op.row; ++i) {
        if (sweep.rows[i].value == value) op.row = i;
      }
      if (!op.row) point["value"].fail("names no value of the sweep");
    }
    sweep.operating_point = op;
  }
  return sweep;
}

// The members every detector of a run shares: versions, corpus, rate, match window, stop, shard.
EvalReport readSharedMembers(const Node& doc) {
  EvalReport report;
  // Only the exact supported schema version loads; both older and newer versions are refused with
  // both numbers in the message.
  report.schema_version = doc["schema_version"].integer<std::int32_t>();
  if (report.schema_version != kEvalReportSchemaVersion) {
    doc["schema_version"].fail("version " + std::to_string(report.schema_version) +
                               " is not the supported version " +
                               std::to_string(kEvalReportSchemaVersion));
  }
  report.tool_version = doc["tool_version"].text();
  report.corpus_root = doc["corpus_root"].text();
  report.target_rate = doc["target_rate"].integer<std::uint32_t>();
  // The match window's early and late bounds, both required numbers.
  report.match = MatchWindow{doc["match"]["early"].number(), doc["match"]["late"].number()};
  // Both stop reasons are optional; stopReason prefers interrupted_by when both are set.
  if (doc.has("interrupted_by")) report.interrupted_by = doc["interrupted_by"].text();
  if (doc.has("stopped_by")) report.stopped_by = doc["stopped_by"].text();
  if (doc.has("shard")) {
    // Shard index and count must be non-negative integers that fit size_t.
    report.shard = ShardPart{doc["shard"]["index"].integer<std::size_t>(),
                             doc["shard"]["count"].integer<std::size_t>()};
  }
  return report;
}

// The members of one detector (the top level of a one-detector report, or a section): settings,
// files, figures, sweeps, trigger times.
void readDetectorMembers(const Node& doc, EvalReport& report) {
  // settings is copied as arbitrary JSON; diffReports compares it whole.
  report.settings = doc["settings"].value();
  report.files = listOf<EvalFile>(doc["files"], readFile);
  report.metrics = readMetrics(doc["metrics"]);
  if (doc.has("sweep")) report.sweep = listOf<SweepRow>(doc["sweep"], readSweepRow);
  if (doc.has("operating_point")) {
    const Node point = doc["operating_point"];
    OperatingPoint op;
    op.target_false_accepts_per_hour = point["target_false_accepts_per_hour"].number();
    // The sweep operating point is stored as a row index, unlike the arg sweep's value text.
    if (!point["row"].isNull()) op.row = point["row"].integer<std::size_t>();
    report.operating_point = op;
  }
  if (doc.has("arg_sweep")) report.arg_sweep = readArgSweep(doc["arg_sweep"]);
  // Only the text "detector" sets detector_times; any other text clears it, and absence leaves the
  // default.
  if (doc.has("trigger_time")) report.detector_times = doc["trigger_time"].text() == "detector";
  if (doc.has("groups")) {
    report.groups = listOf<GroupMetrics>(doc["groups"], [](const Node& row) {
      return GroupMetrics{readGroup(row["group"]), readMetrics(row)};
    });
  }
}

// A report of several detectors: its top level is the first section's, with every section.
EvalReport readSections(const Node& doc, const EvalReport& shared) {
  // Each section starts from a copy of the shared members, then adds its name and its own detector
  // members.
  std::vector<EvalReport> sections = listOf<EvalReport>(doc["detectors"], [&](const Node& node) {
    EvalReport section = shared;
    section.name = node["name"].text();
    readDetectorMembers(node, section);
    return section;
  });
  // An empty "detectors" array is refused, because the top level is taken from the first section.
  if (sections.empty()) doc["detectors"].fail("holds no detector");
  // The top level is the first section with its name cleared, and detectors holds every section,
  // the first included.
  EvalReport report = sections.front();
  report.name.clear();
  report.detectors = std::move(sections);
  return report;
}

EvalReport readReport(const Node& doc) {
  EvalReport report = readSharedMembers(doc);
  // The presence of "detectors" alone decides between the two layouts.
  if (doc.has("detectors")) return readSections(doc, report);
  readDetectorMembers(doc, report);
  return report;
}

// ---- Comparing -------------------------------------------------------------------------------

bool contains(const std::vector<AnnotatedEvent>& events, const AnnotatedEvent& event) {
  // Uses AnnotatedEvent equality, so events match only when compared exactly, not within any
  // slack.
  return std::find(events.begin(), events.end(), event) != events.end();
}

std::vector<AnnotatedEvent> missedEvents(const EvalFile& file) {
  std::vector<AnnotatedEvent> events;
  for (const Miss& miss : file.score.misses) events.push_back(miss.event);
  return events;
}

// Keeps the order of `these` and any duplicates in it.
std::vector<AnnotatedEvent> onlyIn(const std::vector<AnnotatedEvent>& these,
                                   const std::vector<AnnotatedEvent>& others) {
  std::vector<AnnotatedEvent> only;
  for (const AnnotatedEvent& event : these) {
    if (!contains(others, event)) only.push_back(event);
  }
  return only;
}

// A candidate false accept counts as known if any base false accept lies within slack_s seconds of
// it. With a slack of 0.1 and a base trigger at 5.00 s, a candidate at 5.08 s is known and one at
// 5.20 s is new.
std::vector<TriggerEvent> newFalseAccepts(const EvalFile& base, const EvalFile& candidate,
                                          double slack_s) {
  std::vector<TriggerEvent> added;
  for (const FalseAccept& fa : candidate.score.false_accepts) {
    const bool known = std::any_of(base.score.false_accepts.begin(), base.score.false_accepts.end(),
                                   [&](const FalseAccept& old) {
                                     return std::fabs(old.trigger.t_s - fa.trigger.t_s) <= slack_s;
                                   });
    if (!known) added.push_back(fa.trigger);
  }
  return added;
}

// Pairs hits by identical event, then records each pair whose end latencies differ by more than
// slack_s. For example, 0.30 s then 0.45 s with a slack of 0.1 is recorded. Two base hits of one
// event can yield two shifts.
std::vector<LatencyShift> latencyShifts(const EvalFile& base, const EvalFile& candidate,
                                        double slack_s) {
  std::vector<LatencyShift> shifts;
  for (const Hit& hit : candidate.score.hits) {
    for (const Hit& old : base.score.hits) {
      if (old.event == hit.event &&
          std::fabs(hit.latency_from_end_s - old.latency_from_end_s) > slack_s) {
        shifts.push_back(LatencyShift{hit.event, old.latency_from_end_s, hit.latency_from_end_s});
      }
    }
  }
  return shifts;
}

// Trigger counts are always kept. Misses and false accepts are compared only when the candidate is
// scored; if only the base is scored, only the counts differ.
FileDiff compareFile(const EvalFile& base, const EvalFile& candidate, double slack_s) {
  FileDiff diff;
  diff.key = candidate.key;
  diff.base_triggers = base.triggers.size();
  diff.new_triggers = candidate.triggers.size();
  if (base.scored && candidate.scored) {
    // New misses are events the candidate misses but the base does not; fixed misses are the
    // reverse.
    diff.new_misses = onlyIn(missedEvents(candidate), missedEvents(base));
    diff.fixed_misses = onlyIn(missedEvents(base), missedEvents(candidate));
    diff.new_false_accepts = newFalseAccepts(base, candidate, slack_s);
    diff.latency_shifts = latencyShifts(base, candidate, slack_s);
  } else if (candidate.scored) {  // newly annotated: everything it misses or falsely accepts is new
    diff.new_misses = missedEvents(candidate);
    for (const FalseAccept& fa : candidate.score.false_accepts) {
      diff.new_false_accepts.push_back(fa.trigger);
    }
  }
  return diff;
}

// Decides whether diffReports keeps this file in diff.files.
bool changed(const FileDiff& diff) {
  return !diff.new_misses.empty() || !diff.fixed_misses.empty() ||
         !diff.new_false_accepts.empty() || diff.base_triggers != diff.new_triggers ||
         !diff.latency_shifts.empty();
}

// Counts become engaged optionals so they share MetricDelta's type with the figures that may be
// missing.
std::optional<double> asNumber(std::int64_t value) { return static_cast<double>(value); }

// The order here is the order of diff.metrics. The counts and latency_max_s carry no intervals,
// and regressionLines finds its gates by these names.
std::vector<MetricDelta> metricDeltas(const CorpusMetrics& base, const CorpusMetrics& candidate) {
  return {
      {
          "events",
          asNumber(base.events.events),
          asNumber(candidate.events.events),
      },
      {
          "hits",
          asNumber(base.events.hits),
          asNumber(candidate.events.hits),
      },
      {
          "misses",
          asNumber(base.events.misses),
          asNumber(candidate.events.misses),
      },
      {"miss_rate", base.events.miss_rate, candidate.events.miss_rate, base.events.miss_rate_ci,
       candidate.events.miss_rate_ci},
      {"recall", base.events.recall, candidate.events.recall, base.events.recall_ci,
       candidate.events.recall_ci},
      {
          "false_accepts",
          asNumber(base.false_accepts),
          asNumber(candidate.false_accepts),
      },
      {"false_accepts_per_hour_all", base.false_accepts_per_hour_all,
       candidate.false_accepts_per_hour_all, base.false_accepts_per_hour_all_ci,
       candidate.false_accepts_per_hour_all_ci},
      {"false_accepts_per_hour_negatives", base.false_accepts_per_hour_negatives,
       candidate.false_accepts_per_hour_negatives, base.false_accepts_per_hour_negatives_ci,
       candidate.false_accepts_per_hour_negatives_ci},
      {"latency_median_s", base.events.latency_median_s, candidate.events.latency_median_s,
       base.events.latency_median_s_ci, candidate.events.latency_median_s_ci},
      {"latency_p90_s", base.events.latency_p90_s, candidate.events.latency_p90_s,
       base.events.latency_p90_s_ci, candidate.events.latency_p90_s_ci},
      {
          "latency_max_s",
          base.events.latency_max_s,
          candidate.events.latency_max_s,
      },
  };
}

// Default stream formatting gives six significant digits, e.g. 0.1234567 becomes "0.123457".
std::string formatNumber(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// What a regression line is about: with a significance level, misses and false accepts regress
// only through their test.
enum class RegressionKind { misses, false_accepts, other };
using RegressionLines = std::vector<std::pair<RegressionKind, std::string>>;

// A gate metric that rose by more than `allowed`; only where both reports define it.
void checkWorse(const MetricDelta& delta, double allowed, RegressionKind kind,
                RegressionLines& lines) {
  // Only a rise beyond `allowed` counts, and equal values do not. For example, miss_rate going
  // from 0.1 to 0.12 with 0 allowed gives "miss_rate worse: 0.1 -> 0.12".
  if (delta.base && delta.candidate && *delta.candidate - *delta.base > allowed) {
    lines.emplace_back(kind, delta.name + " worse: " + formatNumber(*delta.base) + " -> " +
                                 formatNumber(*delta.candidate));
  }
}

std::string formatSeconds(double t_s) { return formatNumber(t_s) + " s"; }

RegressionLines regressionLines(const ReportDiff& diff, double slack_s) {
  RegressionLines lines;
  for (const FileDiff& file : diff.files) {
    for (const AnnotatedEvent& event : file.new_misses) {
      lines.emplace_back(RegressionKind::misses, file.key + ": new miss of the event at " +
                                                     formatSeconds(event.start_s) + "-" +
                                                     formatSeconds(event.end_s));
    }
    for (const TriggerEvent& trigger : file.new_false_accepts) {
      lines.emplace_back(RegressionKind::false_accepts,
                         file.key + ": new false accept at " + formatSeconds(trigger.t_s));
    }
  }
  for (const MetricDelta& delta : diff.metrics) {
    if (delta.name == "miss_rate") {
      checkWorse(delta, 0.0, RegressionKind::misses, lines);
    } else if (delta.name == "false_accepts_per_hour_all") {
      checkWorse(delta, 0.0, RegressionKind::false_accepts, lines);
    } else if (delta.name == "latency_p90_s") {
      checkWorse(delta, slack_s, RegressionKind::other, lines);
    }
  }
  return lines;
}

void collectRegressions(ReportDiff& diff, double slack_s) {
  const RegressionLines lines = regressionLines(diff, slack_s);
  // Without a significance level, every line is a regression.
  if (!diff.alpha) {
    for (const auto& line : lines) diff.regressions.push_back(line.second);
    return;
  }
  // A p-value at or below alpha counts as significant. With an alpha of 0.05 and a misses p-value
  // of 0.2, every miss line goes to not_significant.
  const bool misses_worse = diff.tests.misses.p_value <= *diff.alpha;
  const bool false_accepts_worse = diff.tests.false_accepts.p_value <= *diff.alpha;
  for (const auto& [kind, line] : lines) {
    // Lines of kind other (the latency gate) are never held back by a test.
    const bool significant = kind == RegressionKind::other ||
                             (kind == RegressionKind::misses && misses_worse) ||
                             (kind == RegressionKind::false_accepts && false_accepts_worse);
    (significant ? diff.regressions : diff.not_significant).push_back(line);
  }
  // Lines from significanceRegressions are added to the regressions after the sorted lines.
  for (std::string& line : significanceRegressions(diff)) diff.regressions.push_back(line);
}

}  // namespace

// PCM gets an empty codec, so sourceJson omits the member.
SourceFormat sourceFormatOf(const WavSourceInfo& info) {
  return SourceFormat{containerName(info.container), info.sample_rate, info.channels,
                      info.bits_per_sample,
                      info.codec == SourceCodec::pcm ? std::string() : codecName(info.codec)};
}

// Downsamples the trace to at most max_points points, each covering blocks_per_point blocks, and
// keeps each point's level range and its highest confidence.
Timeline makeTimeline(const ReplayTrace& trace, std::size_t max_points) {
  const std::uint64_t blocks = blockCount(trace.frames);
  Timeline timeline;
  // A max_points of 0 is treated as 1.
  const std::uint64_t points = std::max<std::uint64_t>(max_points, 1);
  // Ceiling division, at least 1. For example, 1000 blocks and 300 points give 4 blocks per point,
  // so 250 points.
  timeline.blocks_per_point = std::max<std::uint64_t>((blocks + points - 1) / points, 1);
  timeline.point_s = static_cast<double>(timeline.blocks_per_point * kReplayBlockFrames) /
                     static_cast<double>(trace.rate);
  // The last point may cover fewer blocks when the block count is not a multiple of
  // blocks_per_point.
  for (std::uint64_t first = 0; first < blocks; first += timeline.blocks_per_point) {
    const std::uint64_t last = std::min(blocks, first + timeline.blocks_per_point);
    // A point gets a level range only if the levels cover all its blocks, so a shorter levels list
    // yields fewer level points than confidence points.
    if (last <= trace.levels.size()) {
      // Seeding with the group's first block means the min and max never start from an artificial
      // bound.
      LevelRange range = trace.levels[first];
      for (std::uint64_t b = first; b < last; ++b) {
        range.min = std::min(range.min, trace.levels[b].min);
        range.max = std::max(range.max, trace.levels[b].max);
      }
      timeline.levels.push_back(range);
    }
    if (last <= trace.confidences.size()) {
      timeline.confidences.push_back(
          *std::max_element(trace.confidences.begin() + static_cast<std::ptrdiff_t>(first),
                            trace.confidences.begin() + static_cast<std::ptrdiff_t>(last)));
    }
  }
  return timeline;
}

namespace {

// The file object of `file`, its triggers made one at a time.
void writeFileJson(std::ostream& out, const EvalFile& file, int depth) {
  // writeJsonWithItems fills the empty "triggers" slot one trigger at a time; the replace handler
  // writes invalid UTF-8 as U+FFFD.
  writeJsonWithItems(
      out, fileJson(file), depth, "triggers", file.triggers.size(),
      [&](std::ostream& item_out, std::size_t i, int item_depth) {
        writeJsonAt(item_out, triggerJson(file.triggers[i]), item_depth,
                    json::error_handler_t::replace);
      },
      json::error_handler_t::replace);
}

// `text` with its empty top-level "sweep" array replaced by the rows (a top-level member starts a
// line after two spaces: the files' lines start after more).
std::string withSweep(const std::string& text, const std::vector<SweepRow>& rows) {
  // With no rows, detectorMembersJson wrote no "sweep" member, so there is nothing to replace.
  if (rows.empty()) return text;
  const std::string empty = "\n  \"sweep\": []";
  // `at` is the "[" of the empty "[]". The text before it is kept, appendSweepJson writes in its
  // place, and the text resumes after the "]". The two-space prefix in `empty` matches only a
  // top-level member.
  const std::size_t at = text.find(empty) + empty.size() - 2;
  std::string out = text.substr(0, at);
  appendSweepJson(out, rows, 1);
  out.append(text, at + 2, std::string::npos);
  return out;
}

// The members every detector of a run shares (readSharedMembers).
json sharedMembersJson(const EvalReport& report) {
  // trigger_resolution_s is written for readers of the file but is not read back by
  // readSharedMembers.
  json doc = {{"schema_version", report.schema_version},
              {"tool_version", report.tool_version},
              {"corpus_root", report.corpus_root},
              {"target_rate", report.target_rate},
              {"match", {{"early", report.match.early_s}, {"late", report.match.late_s}}},
              {"trigger_resolution_s", triggerResolution(report.target_rate)}};
  if (report.interrupted_by) {
    // Either stop reason marks the report incomplete.
    doc["incomplete"] = true;
    doc["interrupted_by"] = *report.interrupted_by;
  }
  if (report.stopped_by) {
    doc["incomplete"] = true;
    doc["stopped_by"] = *report.stopped_by;
  }
  if (report.shard) doc["shard"] = {{"count", report.shard->count}, {"index", report.shard->index}};
  // segment_pieces is written only when set and is not read back here.
  if (!report.segment_pieces.is_null()) doc["segment_pieces"] = report.segment_pieces;
  return doc;
}

// The members of one detector (readDetectorMembers), "files" and "sweep" left empty for
// detectorMembersText.
json detectorMembersJson(const EvalReport& report) {
  // trigger_time is "detector" or "block_start", and readDetectorMembers restores only the first.
  // "files" is always an empty slot.
  json doc = {{"settings", report.settings},
              {"trigger_time", report.detector_times ? "detector" : "block_start"},
              {"files", json::array()},
              {"metrics", metricsJson(report.metrics)}};
  // The "sweep" placeholder exists only when there are rows, which withSweep relies on.
  if (!report.sweep.empty()) doc["sweep"] = json::array();
  if (report.operating_point) {
    const OperatingPoint& point = *report.operating_point;
    doc["operating_point"] = {
        {"target_false_accepts_per_hour", point.target_false_accepts_per_hour},
        {"row", point.row ? json(*point.row) : json(nullptr)}};
  }
  if (report.groups) doc["groups"] = arrayOf(*report.groups, groupRowJson);
  if (report.arg_sweep) doc["arg_sweep"] = argSweepJson(*report.arg_sweep);
  return doc;
}

// `doc` as text with `report`'s files and sweep rows in its empty "files" and "sweep". Each file's
// tree (and each trigger's) is made and dropped in turn: a whole report's tree costs several
// hundred bytes per trigger. A non-UTF-8 name is written with U+FFFD.
std::string detectorMembersText(const json& doc, const EvalReport& report) {
  std::ostringstream text;
  // Streams each file into the empty "files" slot at its depth, then withSweep fills the sweep.
  writeJsonWithItems(
      text, doc, 0, "files", report.files.size(),
      [&](std::ostream& out, std::size_t i, int depth) {
        writeFileJson(out, report.files[i], depth);
      },
      json::error_handler_t::replace);
  return withSweep(text.str(), report.sweep);
}

// `text` with each line after the first indented `depth` levels more (no JSON string holds a raw
// line end).
std::string indented(const std::string& text, int depth) {
  // Two spaces per level, matching the nesting step the sweep splice expects.
  const std::string indent(2 * static_cast<std::size_t>(depth), ' ');
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

}  // namespace

// Builds the whole file tree at once, triggers included, unlike the streamed writeFileJson.
json evalFileJson(const EvalFile& file) {
  json out = fileJson(file);
  out["triggers"] = arrayOf(file.triggers, triggerJson);
  return out;
}

// One detector merges its members into the top level. Several detectors go into a "detectors"
// array, each section written as its own text.
std::string evalReportJson(const EvalReport& report) {
  json doc = sharedMembersJson(report);
  if (report.detectors.empty()) {
    // update adds the detector members alongside the shared ones.
    doc.update(detectorMembersJson(report));
    return detectorMembersText(doc, report) + '\n';
  }
  doc["detectors"] = json::array();  // written one section at a time, below
  std::ostringstream text;
  writeJsonWithItems(
      text, doc, 0, "detectors", report.detectors.size(),
      [&](std::ostream& out, std::size_t i, int depth) {
        const EvalReport& section = report.detectors[i];
        // Each section carries only its own detector members plus its name; the shared members
        // appear once at the top level.
        json members = detectorMembersJson(section);
        members["name"] = section.name;
        // The section text is built at depth 0, so its lines are shifted to the array item's
        // depth.
        out << indented(detectorMembersText(members, section), depth);
      },
      json::error_handler_t::replace);
  // The output ends with a newline in both layouts.
  text << '\n';
  return text.str();
}

std::optional<std::string> stopReason(const EvalReport& report) {
  // interrupted_by wins when both reasons are set.
  return report.interrupted_by ? report.interrupted_by : report.stopped_by;
}

// Parse and depth errors become EvalReportError prefixed with the source. Member errors come from
// Node with the path added. `doc` lives until readReport returns, as Node needs.
EvalReport parseEvalReport(const std::string& text, const std::string& source) {
  json doc;
  try {
    doc = detail::parseJsonWithDepthLimit(text, kMaxReportDepth, "report");
  } catch (const std::exception& e) {
    throw EvalReportError(source + ": " + e.what());
  }
  return readReport(Node(doc, "", source));
}

EvalReport readEvalReport(const fs::path& path) {
  std::ifstream in(path);
  // The failure names the path; read or parse problems then come from parseEvalReport.
  if (!in) throw EvalReportError(path.string() + ": cannot be opened");
  return parseEvalReport(detail::readAll(in), path.string());
}

ReportDiff diffReports(const EvalReport& base, const EvalReport& candidate,
                       const DiffOptions& options) {
  // Base files indexed by key; if a key repeats, emplace keeps the first.
  std::map<std::string, const EvalFile*> base_files;
  for (const EvalFile& file : base.files) base_files.emplace(file.key, &file);
  ReportDiff diff;
  for (const EvalFile& file : candidate.files) {
    // A candidate key not in the base, or already matched and erased, is listed as added.
    const auto old = base_files.find(file.key);
    if (old == base_files.end()) {
      diff.added.push_back(file.key);
      continue;
    }
    FileDiff changes = compareFile(*old->second, file, options.latency_slack_s);
    // Unchanged files are left out of diff.files.
    if (changed(changes)) diff.files.push_back(std::move(changes));
    // Erasing the matched key leaves only the unmatched base files for the removal pass.
    base_files.erase(old);
  }
  // Removed keys keep the base report's file order.
  for (const EvalFile& file : base.files) {
    if (base_files.count(file.key) != 0) diff.removed.push_back(file.key);
  }
  diff.metrics = metricDeltas(base.metrics, candidate.metrics);
  diff.tests = significanceTests(base, candidate, nullptr);
  diff.alpha = options.alpha;
  diff.groups = groupDiffs(base, candidate);
  // Needs the file diffs, metric deltas, tests and alpha set above, since it reads all four.
  collectRegressions(diff, options.latency_slack_s);
  // Settings are compared as whole JSON values, and a difference records both.
  if (base.settings != candidate.settings) diff.settings = {base.settings, candidate.settings};
  return diff;
}

}  // namespace tv
