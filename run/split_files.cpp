/*
 * Carries the segments a shard replayed out through its evaluation report, and back in when the
 * reports are merged. On writing, splitFileJson gathers a file's shared figures, and pieceJson
 * makes one object per segment, with per-block floats packed by base64Floats. On reading,
 * collectPieces parses every input, keys files by name and pieces by segment index, and checks
 * that the inputs cut each file alike. joinFile then requires every segment, rebuilds each one
 * with partOf, and passes them in time order to joinAll and joinedRecord. The run settings for all
 * joins come from the first input that holds pieces.
 */
#include "run/split_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace tv {
namespace {

using nlohmann::json;

// ---- Per-block data as text ------------------------------------------------------------------

// Per-block floats travel as base64 of their little-endian IEEE bytes: exact, and about a
// quarter of the size of decimal numbers (a 10-hour file has 3.6 million blocks).
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each float becomes four bytes, low byte first, so the text does not depend on host byte order.
// Those bytes are then base64 encoded in groups of three with '=' padding. One float gives 4
// bytes: one full group and one leftover byte, hence 8 characters ending in "==".
std::string base64Floats(const std::vector<float>& values) {
  std::string bytes;
  bytes.reserve(values.size() * 4);
  for (const float value : values) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>((bits >> (8 * b)) & 0xffu);
  }
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // n is 3, except in a final short group, where it is 1 or 2.
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t b = 0; b < n; ++b) {
      // The group's first byte lands in bits 16 to 23, so its top six bits pick the first
      // character.
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + b])) << (16 - 8 * b);
    }
    for (std::size_t c = 0; c < 4; ++c)
      text += c <= n ? kBase64[(group >> (18 - 6 * c)) & 0x3fu] : '=';
  }
  return text;
}

// The floats of `text`; nothing when it is not base64 of whole floats.
std::optional<std::vector<float>> floatsOfBase64(const std::string& text) {
  // Only padded text is read, so its length must be a multiple of four; empty text gives no
  // floats.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last quad: "ab==" gives pad 2 and one byte, and "abc=" gives pad
    // 1 and two bytes. An '=' anywhere else is not in the alphabet and is refused below.
    const std::size_t pad = !last ? 0 : text[i + 3] != '=' ? 0 : text[i + 2] != '=' ? 1 : 2;
    std::uint32_t group = 0;
    for (std::size_t c = 0; c < 4 - pad; ++c) {
      // strchr would match the terminating NUL for a '\0' character, so that character is refused
      // before the lookup.
      const char* at = text[i + c] == '\0' ? nullptr : std::strchr(kBase64, text[i + c]);
      if (at == nullptr) return std::nullopt;
      group |= static_cast<std::uint32_t>(at - kBase64) << (18 - 6 * c);
    }
    for (std::size_t b = 0; b < 3 - pad; ++b) {
      bytes += static_cast<char>((group >> (16 - 8 * b)) & 0xffu);
    }
  }
  // Bytes that make no whole floats are refused: 8 characters without padding decode to 6 bytes.
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = 0;
    for (std::size_t b = 0; b < 4; ++b) {
      // Reassembled low byte first, the inverse of base64Floats.
      bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * i + b])) << (8 * b);
    }
    std::memcpy(&values[i], &bits, sizeof bits);
  }
  return values;
}

// ---- Writing ---------------------------------------------------------------------------------

const char* detectorName(DetectorOutcome outcome) {
  // kNotAsked, and any value outside the three named ones, is written as "not_asked"; detectorOf
  // maps every unknown name back to kNotAsked.
  switch (outcome) {
    case DetectorOutcome::kAnswered:
      return "answered";
    case DetectorOutcome::kFaulted:
      return "faulted";
    case DetectorOutcome::kNotAsked:
      break;
  }
  return "not_asked";
}

json annotationJson(const FileAnnotation& annotation) {
  json events = json::array();
  for (const AnnotatedEvent& event : annotation.events) {
    events.push_back({{"start", event.start_s}, {"end", event.end_s}, {"label", event.label}});
  }
  return {{"events", events},
          {"max_misses", annotation.max_misses},
          {"max_false_accepts", annotation.max_false_accepts},
          {"has_expected_triggers", annotation.has_expected_triggers}};
}

// Each level's lowest then highest sample.
std::vector<float> flattened(const std::vector<LevelRange>& levels) {
  // Two floats per level, minimum first; partOf pairs them back up in that order.
  std::vector<float> values;
  values.reserve(2 * levels.size());
  for (const LevelRange& level : levels) {
    values.push_back(level.min);
    values.push_back(level.max);
  }
  return values;
}

json pieceJson(const SegmentPart& part) {
  const FileRecord& record = part.record;
  json triggers = json::array();
  for (const TriggerEvent& trigger : record.result.triggers) {
    triggers.push_back({{"t_s", trigger.t_s},
                        {"confidence", static_cast<double>(trigger.confidence)},
                        {"state", trigger.state}});
  }
  // Of the unit's range only kept_from is written, so partOf rebuilds the part without first or
  // end.
  json piece = {{"segment", part.unit.segment},
                {"kept_from", part.unit.range.kept_from},
                {"frames", record.trace.frames},
                {"state_at_start", part.state_at_start},
                {"state_at_end", part.state_at_end},
                {"triggers", triggers},
                {"confidences", base64Floats(record.trace.confidences)},
                {"levels", base64Floats(flattened(record.trace.levels))},
                {"detector", detectorName(record.detector)},
                {"error", record.result.error ? json(*record.result.error) : json(nullptr)}};
  return piece;
}

// The length of the file's segments in frames, from any of its parts (a part that is not the
// last ends one segment after it starts; the last starts `segment` segments in).
std::uint64_t segmentFrames(const SegmentPart& part) {
  const WorkUnit& unit = part.unit;
  // A part that is not the last keeps exactly one segment. The last has kept_from equal to its
  // index times the length, so kept_from of 1800 s of frames at index 3 gives 600 s per segment.
  if (unit.segment + 1 < unit.segments) return unit.range.end - unit.range.kept_from;
  return unit.range.kept_from / unit.segment;
}

json splitFileJson(const SplitFile& file) {
  // The file's own figures come from a segment that opened it, when one did.
  const FileRecord* loaded = &file.parts.front().record;
  for (const SegmentPart& part : file.parts) {
    if (part.record.source) loaded = &part.record;
  }
  const FileRecord& first = *loaded;
  json pieces = json::array();
  for (const SegmentPart& part : file.parts) pieces.push_back(pieceJson(part));
  json out = {
      {"key", file.planned.key},
      {"segments", file.parts.front().unit.segments},
      {"segment_frames", segmentFrames(file.parts.front())},
      {"rate", first.trace.rate},
      {"duration_s", first.result.duration_s},
      {"expected_triggers",
       first.result.expected_triggers ? json(*first.result.expected_triggers) : json(nullptr)},
      {"tolerance", first.result.tolerance},
      {"annotation",
       file.planned.annotation ? annotationJson(*file.planned.annotation) : json(nullptr)},
      {"pieces", pieces}};
  // Built through evalFileJson, so the source object has the form the report's own files use;
  // sourceOf reads it back.
  if (first.source) out["source"] = evalFileJson(evalFileOf(first))["source"];
  json group = json::object();
  // Group values are written as given, and joinFile reads each back as a string.
  for (const auto& [name, value] : file.planned.group) group[name] = value;
  out["group"] = group;
  return out;
}

// ---- Reading ---------------------------------------------------------------------------------

// The sweep's state machine and the timeline choice every input's pieces were made with.
struct JoinSettings {
  TriggerSettings trigger;
  bool timelines = false;
};

struct Piece {
  json doc;            // the piece as its input holds it
  std::string source;  // the input
};

struct FileOfPieces {
  json file;  // the first input's file object, without its pieces
  // Keyed by segment index: a duplicate fails emplace, and iteration runs in time order.
  std::map<std::size_t, Piece> pieces;
};

[[noreturn]] void damaged(const std::string& source, const std::string& what) {
  // Every damaged-input error is kBadInput and starts with the input's name.
  throw MergeError(MergeProblem::kBadInput, source + ": \"segment_pieces\" is damaged: " + what);
}

std::string seconds(std::uint64_t frames, std::uint32_t rate) {
  char text[64];
  // Frames as seconds with three decimals: 57600000 frames at 48000 Hz give "1200.000".
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(frames) / rate);
  return text;
}

// "1200.000-1800.000 s" for segment `segment`, or "from 1800.000 s to the end" for the last.
std::string segmentRange(const json& file, std::size_t segment) {
  const auto frames = file.at("segment_frames").get<std::uint64_t>();
  const auto rate = file.at("rate").get<std::uint32_t>();
  // Segment starts are multiples of segment_frames, so segment 2 of 600-second segments starts at
  // 1200 s.
  const std::uint64_t from = frames * segment;
  // The last segment's length is not recorded, so its range is shown open-ended.
  if (segment + 1 == file.at("segments").get<std::size_t>()) {
    return "from " + seconds(from, rate) + " s to the end";
  }
  return seconds(from, rate) + "-" + seconds(from + frames, rate) + " s";
}

// Missing or mistyped members throw json exceptions, which joinSplitFiles reports as damaged
// input.
FileAnnotation annotationOf(const json& doc) {
  FileAnnotation annotation;
  for (const json& event : doc.at("events")) {
    annotation.events.push_back(AnnotatedEvent{event.at("start").get<double>(),
                                               event.at("end").get<double>(),
                                               event.at("label").get<std::string>()});
  }
  annotation.max_misses = doc.at("max_misses").get<std::int32_t>();
  annotation.max_false_accepts = doc.at("max_false_accepts").get<std::int32_t>();
  annotation.has_expected_triggers = doc.at("has_expected_triggers").get<bool>();
  return annotation;
}

DetectorOutcome detectorOf(const std::string& name) {
  if (name == "answered") return DetectorOutcome::kAnswered;
  if (name == "faulted") return DetectorOutcome::kFaulted;
  return DetectorOutcome::kNotAsked;
}

std::vector<float> floatsOf(const Piece& piece, const char* member) {
  std::optional<std::vector<float>> values =
      floatsOfBase64(piece.doc.at(member).get<std::string>());
  // damaged throws, so the move is reached only with a value.
  if (!values) damaged(piece.source, std::string("\"") + member + "\" is not base64 of floats");
  return std::move(*values);
}

// One segment's part as the run that replayed it made it (what joinNext reads of it).
SegmentPart partOf(const json& file, const PlannedFile& planned, const Piece& piece) {
  const json& doc = piece.doc;
  SegmentPart part;
  // Only these unit fields are set; the range's first and end keep their defaults.
  part.unit.file = 0;
  part.unit.segment = doc.at("segment").get<std::size_t>();
  part.unit.segments = file.at("segments").get<std::size_t>();
  part.unit.range.kept_from = doc.at("kept_from").get<std::uint64_t>();
  part.state_at_start = doc.at("state_at_start").get<std::string>();
  part.state_at_end = doc.at("state_at_end").get<std::string>();
  FileRecord& record = part.record;
  // Duration, expected triggers, tolerance and rate come from the file object and are the same in
  // every part; the rest comes from the piece.
  record.planned = planned;
  record.detector = detectorOf(doc.at("detector").get<std::string>());
  ReplayResult& result = record.result;
  result.duration_s = file.at("duration_s").get<double>();
  if (!file.at("expected_triggers").is_null()) {
    result.expected_triggers = file.at("expected_triggers").get<std::int32_t>();
  }
  result.tolerance = file.at("tolerance").get<std::int32_t>();
  if (!doc.at("error").is_null()) result.error = doc.at("error").get<std::string>();
  for (const json& trigger : doc.at("triggers")) {
    result.triggers.push_back(TriggerEvent{
        trigger.at("t_s").get<double>(), static_cast<float>(trigger.at("confidence").get<double>()),
        trigger.at("state").get<std::string>()});
  }
  // The decoded triggers also fill trigger_output and the trace's list, and their count becomes
  // observed_triggers.
  result.trigger_output = result.triggers;
  result.observed_triggers = static_cast<std::int32_t>(result.triggers.size());
  ReplayTrace& trace = record.trace;
  trace.rate = file.at("rate").get<std::uint32_t>();
  trace.frames = doc.at("frames").get<std::uint64_t>();
  trace.triggers = result.triggers;
  trace.confidences = floatsOf(piece, "confidences");
  const std::vector<float> levels = floatsOf(piece, "levels");
  // Pairs of minimum and maximum; an odd trailing value is dropped.
  for (std::size_t i = 0; i + 1 < levels.size(); i += 2) {
    trace.levels.push_back(LevelRange{levels[i], levels[i + 1]});
  }
  return part;
}

SourceFormat sourceOf(const json& doc) {
  SourceFormat source;
  source.container = doc.at("container").get<std::string>();
  source.sample_rate = doc.at("sample_rate").get<std::uint32_t>();
  source.channels = doc.at("channels").get<std::uint16_t>();
  source.bits_per_sample = doc.at("bits_per_sample").get<std::uint16_t>();
  // codec may be absent and then reads as empty; the other members are required.
  source.codec = doc.value("codec", std::string());
  return source;
}

// The pieces of every input, by file key; the join settings of the first input with pieces.
void collectPieces(const MergeInput& input, std::map<std::string, FileOfPieces>& files,
                   std::optional<JoinSettings>& settings) {
  // Parsed without exceptions: text that is not JSON becomes a discarded value and adds nothing,
  // as does an object lacking either member.
  const json doc = json::parse(input.text, nullptr, false);
  if (!doc.is_object() || !doc.contains("schema_version") || !doc.contains("segment_pieces"))
    return;
  const json& pieces = doc["segment_pieces"];
  JoinSettings these;
  // A missing or mistyped setting throws, and the merge stops with this input named as damaged.
  these.trigger.on_threshold = pieces.at("state_machine").at("on_threshold").get<float>();
  these.trigger.min_above_ms = pieces.at("state_machine").at("min_above_ms").get<std::int64_t>();
  these.trigger.release_ms = pieces.at("state_machine").at("release_ms").get<std::int64_t>();
  these.timelines = pieces.at("timelines").get<bool>();
  // Only the first input with pieces sets the join settings; later inputs' settings are read but
  // not compared.
  if (!settings) settings = these;
  for (const json& file : pieces.at("files")) {
    const std::string key = file.at("key").get<std::string>();
    // operator[] inserts an entry with a null file object the first time a key is seen.
    FileOfPieces& joined = files[key];
    if (joined.file.is_null()) {
      joined.file = file;
      // The pieces are kept per segment in the map instead, each with its input.
      joined.file.erase("pieces");
    } else if (joined.file.at("segments") != file.at("segments") ||
               joined.file.at("segment_frames") != file.at("segment_frames")) {
      // Inputs must cut a file identically, or the same segment index would name different frames.
      throw MergeError(MergeProblem::kMismatch, input.source + ": " + key +
                                                    " was cut into other segments than in the "
                                                    "other reports (another --segment?)");
    }
    if (!joined.file.contains("source") && file.contains("source")) {
      joined.file["source"] = file["source"];
    }
    for (const json& piece : file.at("pieces")) {
      const auto segment = piece.at("segment").get<std::size_t>();
      const auto [at, added] = joined.pieces.emplace(segment, Piece{piece, input.source});
      // The same segment in two inputs: the error names both, the earlier one first.
      if (!added) {
        throw MergeError(MergeProblem::kMismatch,
                         key + ": segment " + segmentRange(joined.file, segment) + " is in both " +
                             at->second.source + " and " + input.source +
                             " (overlapping shards: the same shard given twice?)");
      }
    }
  }
}

JoinedEvalFile joinFile(const std::string& key, const FileOfPieces& pieces,
                        const RunSettings& settings) {
  const json& file = pieces.file;
  const auto segments = file.at("segments").get<std::size_t>();
  // Every segment from 0 to segments - 1 must be present before anything is joined.
  for (std::size_t segment = 0; segment < segments; ++segment) {
    if (pieces.pieces.count(segment) == 0) {
      throw MergeError(MergeProblem::kBadInput,
                       key + ": segment " + segmentRange(file, segment) +
                           " is in none of the reports (a shard's report is missing, or its run "
                           "stopped before it)");
    }
  }
  // The planned file is rebuilt from its key, annotation and group only.
  PlannedFile planned;
  planned.key = key;
  if (!file.at("annotation").is_null()) planned.annotation = annotationOf(file.at("annotation"));
  for (const auto& [name, value] : file.at("group").items()) {
    planned.group[name] = value.get<std::string>();
  }
  std::vector<SegmentPart> parts;
  // The map yields pieces in segment order, so the parts reach joinAll in time order.
  for (const auto& [segment, piece] : pieces.pieces) parts.push_back(partOf(file, planned, piece));
  const FileRecord record = joinedRecord(joinAll(std::move(parts)), settings);
  JoinedEvalFile joined{evalFileOf(record), record.sweep};
  // partOf sets no source, so the report's source object is restored onto the joined file.
  if (file.contains("source")) joined.file.source = sourceOf(file.at("source"));
  return joined;
}

// What the join needs of a run's settings: the report's match window and sweep thresholds, the
// pieces' state machine and timeline choice.
RunSettings joinRunSettings(const MergeInput& input, const JoinSettings& join) {
  // Throws EvalReportError when the text is no valid report; joinSplitFiles turns that into
  // kBadInput.
  const EvalReport report = parseEvalReport(input.text, input.source);
  RunSettings settings;
  settings.window = report.match;
  for (const SweepRow& row : report.sweep) settings.thresholds.push_back(row.threshold);
  settings.sweep_trigger = join.trigger;
  settings.keep_timelines = join.timelines;
  return settings;
}

}  // namespace

json segmentPiecesJson(const std::vector<SplitFile>& files, const TriggerSettings& trigger,
                       bool timelines) {
  if (files.empty()) return nullptr;
  json out_files = json::array();
  for (const SplitFile& file : files) out_files.push_back(splitFileJson(file));
  return {{"state_machine",
           {{"on_threshold", static_cast<double>(trigger.on_threshold)},
            {"min_above_ms", trigger.min_above_ms},
            {"release_ms", trigger.release_ms}}},
          {"timelines", timelines},
          {"files", out_files}};
}

std::vector<JoinedEvalFile> joinSplitFiles(const std::vector<MergeInput>& inputs) {
  std::map<std::string, FileOfPieces> files;
  std::optional<JoinSettings> join;
  const MergeInput* first = nullptr;
  for (const MergeInput& input : inputs) {
    try {
      collectPieces(input, files, join);
    } catch (const json::exception& e) {
      // JSON errors from one input become kBadInput naming it. Parsing itself does not throw, so
      // these errors come from missing or mistyped members.
      damaged(input.source, e.what());
    }
    if (join && first == nullptr) first = &input;
  }
  // files gets entries only after join is set, so past this point both join and first are set.
  if (files.empty()) return {};
  RunSettings settings;
  try {
    // The run settings for every file come from this one input.
    settings = joinRunSettings(*first, *join);
  } catch (const EvalReportError& e) {
    throw MergeError(MergeProblem::kBadInput, e.what());
  }
  std::vector<JoinedEvalFile> joined;
  for (const auto& [key, pieces] : files) {
    try {
      joined.push_back(joinFile(key, pieces, settings));
    } catch (const json::exception& e) {
      // Damage is charged to the input holding the file's earliest piece, or to the first input
      // when the file has no pieces.
      damaged(pieces.pieces.empty() ? first->source : pieces.pieces.begin()->second.source,
              key + ": " + e.what());
    }
  }
  return joined;
}

}  // namespace tv
