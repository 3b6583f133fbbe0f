/*
 * Keeps a run's journal: the first line is the run's identity, and each later line holds one
 * finished FileRecord with its index, so an interrupted run can resume. encode and decode walk a
 * single `fields` list per record type through Writer or Reader, so writing and reading cannot
 * drift apart. readJournal accepts a torn last line. A JournalWriter either starts a new journal
 * or reopens one, cuts it back to its last whole line, and appends from there. identityDifference
 * tells whether a journal was written by a run with the same detector, settings, corpus, shard and
 * files.
 */
#include "run/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <type_traits>
#include <utility>

#include "eval/names.h"

namespace tv {
namespace {

using nlohmann::json;

// The version is part of the identity, so a journal of another version never matches a run.
constexpr int kJournalVersion = 2;
constexpr const char* kJournalKind = "tv-replay run journal";

// ---- Values
// -------------------------------------------------------------------------------------- Every
// value of a record has an exact JSON form: a string that is not UTF-8 becomes {"hex": ...}, a
// non-finite number one of the strings "nan", "inf", "-inf" (finite doubles are written with enough
// digits to read back the same bits, and a float widens to a double exactly).

const char* const kHexDigits = "0123456789abcdef";

// UTF-8 text stays a plain string. Any other text becomes two lowercase hex digits per byte, high
// half first: the bytes 0xFF 0x41 become "ff41".
json encodeText(const std::string& text) {
  if (isUtf8(text)) return text;
  std::string hex;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 15];
  }
  return {{"hex", hex}};
}

// strchr would find the terminating NUL for '\0', so '\0' is rejected explicitly. Uppercase digits
// are rejected too, since encodeText never writes them.
int hexValue(char c) {
  const char* at = std::strchr(kHexDigits, c);
  if (c == '\0' || at == nullptr) throw JournalError("not a hex digit");
  return static_cast<int>(at - kHexDigits);
}

// A value that is not a string must be an object with "hex", or at() throws a json exception,
// which journalRecord turns into a JournalError.
std::string decodeText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  const std::string hex = value.at("hex").get<std::string>();
  if (hex.size() % 2 != 0) throw JournalError("odd hex text");
  std::string text;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    text += static_cast<char>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1]));
  }
  return text;
}

// JSON has no NaN or infinity, so those become strings; any finite value stays a JSON number.
json encodeNumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

// Any string other than the three written by encodeNumber is an error. HUGE_VAL is infinity on
// IEEE platforms.
double decodeNumber(const json& value) {
  if (!value.is_string()) return value.get<double>();
  const std::string text = value.get<std::string>();
  if (text == "nan") return std::nan("");
  if (text == "inf") return HUGE_VAL;
  if (text == "-inf") return -HUGE_VAL;
  throw JournalError("not a number: " + text);
}

// Writes each field of a record into `out`, member by member.
struct Writer {
  // Holds a reference, so the json object must outlive the Writer.
  json& out;
  template <class T>
  void operator()(const char* name, T& value);
};

// Reads each field of a record from `in`, member by member.
struct Reader {
  const json& in;
  template <class T>
  void operator()(const char* name, T& value);
};

// The fields of each record type, one list for writing and reading alike.
template <class Io>
void fields(Io& io, TriggerEvent& e) {
  // The names here are the JSON keys. A member left out of a list is not journaled. A key that is
  // renamed breaks reading older journals, because Reader looks each key up with at(), which
  // throws when it is missing.
  io("t_s", e.t_s);
  io("confidence", e.confidence);
  io("state", e.state);
}
template <class Io>
void fields(Io& io, ReplayResult& r) {
  io("exit_code", r.exit_code);
  io("wav", r.wav);
  io("duration_s", r.duration_s);
  io("sample_rate", r.sample_rate);
  io("channels", r.channels);
  io("frames_out", r.frames_out);
  io("expected_triggers", r.expected_triggers);
  io("observed_triggers", r.observed_triggers);
  io("tolerance", r.tolerance);
  io("pass", r.pass);
  io("triggers", r.triggers);
  io("trigger_output", r.trigger_output);
  io("error", r.error);
}
template <class Io>
void fields(Io& io, Expectation& e) {
  io("expected_triggers", e.expected_triggers);
  io("tolerance", e.tolerance);
}
template <class Io>
void fields(Io& io, AnnotatedEvent& e) {
  io("start_s", e.start_s);
  io("end_s", e.end_s);
  io("label", e.label);
}
template <class Io>
void fields(Io& io, FileAnnotation& a) {
  io("events", a.events);
  io("max_misses", a.max_misses);
  io("max_false_accepts", a.max_false_accepts);
  io("has_expected_triggers", a.has_expected_triggers);
}
template <class Io>
void fields(Io& io, PlannedFile& f) {
  io("wav", f.wav);
  io("key", f.key);
  io("expectation", f.expectation);
  io("annotation", f.annotation);
  io("walk_error", f.walk_error);
  io("group", f.group);
}
template <class Io>
void fields(Io& io, WavSourceInfo& s) {
  io("container", s.container);
  io("sample_rate", s.sample_rate);
  io("channels", s.channels);
  io("bits_per_sample", s.bits_per_sample);
  io("format_tag", s.format_tag);
  io("frames", s.frames);
  io("codec", s.codec);
}
template <class Io>
void fields(Io& io, LevelRange& l) {
  io("min", l.min);
  io("max", l.max);
}
template <class Io>
void fields(Io& io, ReplayTrace& t) {
  io("rate", t.rate);
  io("frames", t.frames);
  io("triggers", t.triggers);
  io("confidences", t.confidences);
  io("levels", t.levels);
}
template <class Io>
void fields(Io& io, Hit& h) {
  io("event", h.event);
  io("trigger", h.trigger);
  io("latency_from_start_s", h.latency_from_start_s);
  io("latency_from_end_s", h.latency_from_end_s);
}
template <class Io>
void fields(Io& io, Miss& m) {
  io("event", m.event);
  io("peak_confidence", m.peak_confidence);
  io("hit_threshold", m.hit_threshold);
}
template <class Io>
void fields(Io& io, FalseAccept& f) {
  io("trigger", f.trigger);
  io("repeat", f.repeat);
  io("peak_confidence", f.peak_confidence);
}
template <class Io>
void fields(Io& io, FileScore& s) {
  io("audio_s", s.audio_s);
  io("hits", s.hits);
  io("misses", s.misses);
  io("false_accepts", s.false_accepts);
}
template <class Io>
void fields(Io& io, FileVerdict& v) {
  io("pass", v.pass);
  io("load_failed", v.load_failed);
  io("too_many_misses", v.too_many_misses);
  io("too_many_false_accepts", v.too_many_false_accepts);
  io("count_failed", v.count_failed);
}
template <class Io>
void fields(Io& io, FileEvaluation& e) {
  io("score", e.score);
  io("verdict", e.verdict);
  io("count_pass", e.count_pass);
}
template <class Io>
void fields(Io& io, TimelineStretch& s) {
  io("first_block", s.first_block);
  io("levels", s.levels);
  io("confidences", s.confidences);
}
template <class Io>
void fields(Io& io, Timeline& t) {
  io("blocks_per_point", t.blocks_per_point);
  io("point_s", t.point_s);
  io("levels", t.levels);
  io("confidences", t.confidences);
  io("stretches", t.stretches);
}
template <class Io>
void fields(Io& io, SweptFile& s) {
  io("key", s.key);
  io("scores", s.scores);
}
template <class Io>
void fields(Io& io, FileRecord& r) {
  io("planned", r.planned);
  io("result", r.result);
  io("outcome", r.outcome);
  io("detector", r.detector);
  io("source", r.source);
  io("trace", r.trace);
  io("evaluation", r.evaluation);
  io("replay_s", r.replay_s);
  io("detector_s", r.detector_s);
  io("note", r.note);
  io("timeline", r.timeline);
  io("sweep", r.sweep);
  io("confidence_levels", r.confidence_levels);
  io("other_values", r.other_values);
}

// The largest value of each enum a record holds, so that a value read back is one of them.
constexpr int maxOf(FileOutcome) { return static_cast<int>(FileOutcome::kDetectorFailed); }
// Each range check assumes the enum's values run from 0 to its last enumerator without gaps. An
// enumerator added after the last one must become the maximum here, or decode rejects it.
constexpr int maxOf(DetectorOutcome) { return static_cast<int>(DetectorOutcome::kFaulted); }
constexpr int maxOf(WavContainer) { return static_cast<int>(WavContainer::mpeg); }
constexpr int maxOf(SourceCodec) { return static_cast<int>(SourceCodec::mp3); }

// Declared ahead so that fields, Writer and the overloads for optional and vector can refer to
// each other before their bodies appear.
template <class T>
json encode(T& value);

template <class T>
void decode(const json& in, T& value);

// bool is tested before the integral case because bool is itself integral. Enums are stored as
// ints, floats go through encodeNumber, and a path is stored as its string text. GroupValues
// becomes an array of [name, value] pairs, and any other type becomes an object through its fields
// list.
template <class T>
json encode(T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<int>(value);
  } else if constexpr (std::is_integral_v<T>) {
    return value;
  } else if constexpr (std::is_floating_point_v<T>) {
    return encodeNumber(static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return encodeText(value);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return encodeText(value.string());
  } else if constexpr (std::is_same_v<T, GroupValues>) {
    json pairs = json::array();
    for (auto& [name, group_value] : value)
      pairs.push_back({encodeText(name), encodeText(group_value)});
    return pairs;
  } else {
    json out = json::object();
    Writer writer{out};
    fields(writer, value);
    return out;
  }
}

// Partial ordering prefers these overloads to the plain T& template for optional and vector
// values. An empty optional is written as null.
template <class T>
json encode(std::optional<T>& value) {
  return value ? encode(*value) : json(nullptr);
}

template <class T>
json encode(std::vector<T>& values) {
  json out = json::array();
  for (T& value : values) out.push_back(encode(value));
  return out;
}

template <class T>
void decode(const json& in, T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    value = in.get<bool>();
  } else if constexpr (std::is_enum_v<T>) {
    const int number = in.get<int>();
    // Rejects a number outside the enum's values before casting, so a damaged journal cannot
    // produce an enumerator that does not exist.
    if (number < 0 || number > maxOf(T{})) throw JournalError("a value out of range");
    value = static_cast<T>(number);
  } else if constexpr (std::is_integral_v<T>) {
    value = in.get<T>();
  } else if constexpr (std::is_floating_point_v<T>) {
    value = static_cast<T>(decodeNumber(in));
  } else if constexpr (std::is_same_v<T, std::string>) {
    value = decodeText(in);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    value = decodeText(in);
  } else if constexpr (std::is_same_v<T, GroupValues>) {
    value.clear();
    for (const json& pair : in) value.emplace(decodeText(pair.at(0)), decodeText(pair.at(1)));
  } else {
    Reader reader{in};
    fields(reader, value);
  }
}

template <class T>
void decode(const json& in, std::optional<T>& value) {
  if (in.is_null()) {
    value.reset();
    return;
  }
  // The value is decoded into a default-constructed T and moved in; null empties the optional.
  T read{};
  decode(in, read);
  value = std::move(read);
}

template <class T>
void decode(const json& in, std::vector<T>& values) {
  // The vector is cleared before the type check, so an error leaves it empty rather than
  // half-filled.
  values.clear();
  if (!in.is_array()) throw JournalError("a list expected");
  values.reserve(in.size());
  for (const json& item : in) {
    T read{};
    decode(item, read);
    values.push_back(std::move(read));
  }
}

template <class T>
void Writer::operator()(const char* name, T& value) {
  // operator[] creates or replaces the key in the object.
  out[name] = encode(value);
}

template <class T>
void Reader::operator()(const char* name, T& value) {
  decode(in.at(name), value);
}

// ---- The identity
// --------------------------------------------------------------------------------

// FNV-1a over `text`, as 16 hex digits: a digest that is the same in every build.
std::string digestOf(const std::string& text) {
  // The 64-bit FNV-1a offset basis and prime; the result depends only on the bytes, never on the
  // build or the platform.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  std::string hex(16, '0');
  // Fills digits from the right, four bits at a time, so the most significant digit comes first
  // and small hashes are padded with zeros.
  for (int i = 15; i >= 0; --i, hash >>= 4)
    hex[static_cast<std::size_t>(i)] = kHexDigits[hash & 15];
  return hex;
}

// The settings that shape a record's content. The job count is not among them, so a run may resume
// with a different number of workers.
json recordSettingsJson(const RunSettings& settings) {
  return {{"target_rate", settings.cfg.target_rate},
          {"config_path", encodeText(settings.cfg.config_path.string())},
          {"profile_path", encodeText(settings.cfg.profile_path.string())},
          {"read_to_end", settings.stream.read_to_end},
          {"fault_limit", settings.fault_limit},
          {"match", {encodeNumber(settings.window.early_s), encodeNumber(settings.window.late_s)}},
          {"timelines", settings.keep_timelines},
          {"thresholds",
           [&] {
             json thresholds = json::array();
             for (const double t : settings.thresholds) thresholds.push_back(encodeNumber(t));
             return thresholds;
           }()},
          {"segments",
           {encodeNumber(settings.segments.segment_s), encodeNumber(settings.segments.warmup_s)}},
          {"sweep_state_machine",
           {encodeNumber(static_cast<double>(settings.sweep_trigger.on_threshold)),
            settings.sweep_trigger.min_above_ms, settings.sweep_trigger.release_ms}}};
}

// Stores the count plus one digest over every file's encoded line, so a change to any file, or to
// the files' order, changes the identity.
json plannedFilesJson(const std::vector<PlannedFile>& files) {
  std::string all;
  for (const PlannedFile& file : files) {
    // encode takes a non-const reference because it shares the fields lists with decode, but it
    // only reads the file.
    all += encode(const_cast<PlannedFile&>(file)).dump();  // encode only reads
    all += '\n';
  }
  return {{"count", files.size()}, {"digest", digestOf(all)}};
}

// Must be read right after the failing call, before anything else can change errno; the
// constructor below saves it before close().
std::string errnoText() { return std::strerror(errno); }

}  // namespace

json journalIdentity(const RunSettings& settings, const DetectorDescription& detector,
                     const std::string& corpus, const std::optional<ShardPart>& shard,
                     const std::vector<PlannedFile>& files) {
  return {
      {"journal", kJournalKind},
      {"version", kJournalVersion},
      {"detector", runSettingsJson(detector, settings.carry_state, settings.stream.max_duration_s)},
      {"settings", recordSettingsJson(settings)},
      {"corpus", encodeText(corpus)},
      {"shard", shard ? json{{"index", shard->index}, {"count", shard->count}} : json(nullptr)},
      {"files", plannedFilesJson(files)}};
}

std::optional<std::string> identityDifference(const json& journal, const json& run) {
  // The "journal" kind is not compared here, since readJournal already checks it. A member missing
  // from the journal reads as null, which matches only a run without a shard.
  for (const char* member : {"version", "detector", "settings", "corpus", "shard", "files"}) {
    const json theirs = journal.is_object() && journal.contains(member) ? journal[member] : json();
    // json equality compares parsed values, so a difference in number formatting alone does not
    // count.
    if (theirs != run.at(member)) {
      return std::string(member) + ": " + theirs.dump() + " in the journal, " +
             run.at(member).dump() + " in this run";
    }
  }
  return std::nullopt;
}

std::string journalLine(std::size_t index, const FileRecord& record) {
  return json{{"index", index}, {"record", encode(const_cast<FileRecord&>(record))}}.dump();
}

// `index` is written through the reference. A json exception from parsing or a missing key is
// turned into a JournalError that says the line is not a record.
FileRecord journalRecord(const std::string& line, std::size_t& index) {
  try {
    const json parsed = json::parse(line);
    index = parsed.at("index").get<std::size_t>();
    FileRecord record;
    decode(parsed.at("record"), record);
    return record;
  } catch (const json::exception& e) {
    throw JournalError(std::string("not a record: ") + e.what());
  }
}

JournalContents readJournal(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw JournalError("cannot read journal " + path.string() + ": " + errnoText());
  std::ostringstream whole;
  whole << in.rdbuf();
  if (in.bad()) throw JournalError("cannot read journal " + path.string() + ": " + errnoText());
  const std::string text = whole.str();
  JournalContents contents;
  std::size_t start = 0;
  std::size_t line_number = 0;
  // Goes one line per newline. whole_bytes ends up as the length through the last complete line,
  // which is where a resumed writer cuts the file.
  while (start < text.size()) {
    ++line_number;
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {  // a kill while the last line was being written
      contents.torn = true;
      // A torn first line leaves no identity, and JournalWriter then starts the journal over.
      if (line_number == 1) contents.identity = nullptr;
      break;
    }
    const std::string line = text.substr(start, end - start);
    try {
      if (line_number == 1) {
        contents.identity = json::parse(line);
        if (!contents.identity.is_object() ||
            contents.identity.value("journal", "") != kJournalKind) {
          throw JournalError("not a tv-replay journal");
        }
      } else {
        std::size_t index = 0;
        FileRecord record = journalRecord(line, index);
        // Records must carry indices 0, 1, 2 and so on, in order; a gap or a repeat rejects the
        // journal.
        if (index != contents.records.size()) {
          throw JournalError("record " + std::to_string(index) + " where record " +
                             std::to_string(contents.records.size()) + " belongs");
        }
        contents.records.push_back(std::move(record));
      }
    } catch (const std::exception& e) {
      // Wraps every error on a line with the path and the line number, counted from 1.
      throw JournalError("journal " + path.string() + ", line " + std::to_string(line_number) +
                         ": " + e.what());
    }
    contents.whole_bytes = end + 1;
    start = end + 1;
  }
  return contents;
}

JournalWriter::JournalWriter(const std::filesystem::path& path, const json& identity)
    : path_(path) {
  // O_TRUNC starts an empty journal, and O_APPEND makes each write land at the end.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) throw JournalError("cannot write journal " + path.string() + ": " + errnoText());
  writeLine(identity.dump());
}

JournalWriter::JournalWriter(const std::filesystem::path& path, const JournalContents& contents,
                             const json& identity)
    : path_(path) {
  // With no identity (an empty journal, or one whose first line was torn) the file is recreated.
  // Otherwise it is reopened as it is and cut to whole_bytes: three whole lines of 100 bytes
  // followed by 40 torn bytes are cut to 300.
  if (contents.identity.is_null()) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  } else {
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd_ < 0) throw JournalError("cannot write journal " + path.string() + ": " + errnoText());
  if (contents.identity.is_null()) {
    writeLine(identity.dump());
  } else if (::ftruncate(fd_, static_cast<off_t>(contents.whole_bytes)) != 0) {
    const std::string reason = errnoText();
    ::close(fd_);
    throw JournalError("cannot write journal " + path.string() + ": " + reason);
  }
}

JournalWriter::~JournalWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void JournalWriter::append(std::size_t index, const FileRecord& record) {
  writeLine(journalLine(index, record));
}

// Repeats until every byte is written, retries after EINTR, and treats a write of 0 bytes as a
// failure so the loop cannot spin.
void JournalWriter::writeLine(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      throw JournalError("cannot write journal " + path_.string() + ": " + errnoText());
    }
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace tv
