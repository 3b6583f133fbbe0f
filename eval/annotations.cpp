/*
 * Reads expected events and file tags from a JSON manifest, from an events table, or from a tags
 * table, and looks them up by a file's key. The manifest reader goes through its entries in order,
 * filling annotations.files and annotations.tags under each entry's "wav" key. The table readers
 * drop blank lines and split each remaining line with splitFields, using a tab when the first line
 * has one and a comma otherwise. Both event readers check each event with checkTimes and each
 * file's events with sortAndCheckOverlaps. Every refusal goes through fail, which throws
 * AnnotationError naming the source and the entry or line. Lookups try the whole key, then the
 * text after its last '/'.
 */
#include "eval/annotations.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "replay/json_text.h"

namespace tv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Deeper nesting makes the parser throw, and that error is rethrown as AnnotationError.
constexpr int kMaxManifestDepth = 64;  // as for the expectations read from the same manifest

[[noreturn]] void fail(const std::string& source, const std::string& where,
                       const std::string& reason) {
  // E.g. "m.json: entry 2 ("a.wav"): end is before start".
  throw AnnotationError(source + ": " + where + ": " + reason);
}

std::string describeEvent(std::size_t index, const AnnotatedEvent& event) {
  std::ostringstream text;
  // E.g. "event 1 (2.5-3 s)".
  text << "event " << index << " (" << event.start_s << "-" << event.end_s << " s)";
  return text.str();
}

// Sorts by start and refuses overlaps; touching events (one ends where the next starts) are fine.
// `where` names the file's entry or line; events are named by their order after sorting.
void sortAndCheckOverlaps(std::vector<AnnotatedEvent>& events, const std::string& source,
                          const std::string& where) {
  // The stable sort keeps events with equal starts in their given order. Once the events are
  // sorted by start, comparing neighbours is enough: the first pair that overlaps is reported.
  // Events [0,2] and [2,3] touch and pass; [0,2] and [1.5,3] fail.
  std::stable_sort(
      events.begin(), events.end(),
      [](const AnnotatedEvent& a, const AnnotatedEvent& b) { return a.start_s < b.start_s; });
  for (std::size_t i = 1; i < events.size(); ++i) {
    if (events[i].start_s < events[i - 1].end_s) {
      fail(source, where,
           describeEvent(i - 1, events[i - 1]) + " overlaps " + describeEvent(i, events[i]));
    }
  }
}

void checkTimes(const AnnotatedEvent& event, const std::string& source, const std::string& where) {
  // An event of zero length (start equal to end) passes.
  if (event.start_s < 0.0 || event.end_s < 0.0) fail(source, where, "negative time");
  if (event.end_s < event.start_s) fail(source, where, "end is before start");
}

// ---- Manifest --------------------------------------------------------------------------------

// Where an entry sits, for messages: its index and, once known, its key.
struct EntryPlace {
  std::size_t index = 0;
  std::string key;
  std::string text() const {
    // E.g. "entry 3 ("a.wav")", or just "entry 3" before the key is known.
    return "entry " + std::to_string(index) + (key.empty() ? "" : " (\"" + key + "\")");
  }
};

double readSeconds(const json& value, const std::string& name, const std::string& source,
                   const std::string& where) {
  // Whole numbers and fractions are both accepted; JSON booleans and strings are not.
  if (!value.is_number()) {
    fail(source, where, "\"" + name + "\" is " + value.type_name() + ", expected a number");
  }
  return value.get<double>();
}

AnnotatedEvent readEvent(const json& value, const std::string& source, const std::string& where) {
  if (!value.is_object())
    fail(source, where, std::string("is ") + value.type_name() + ", expected an object");
  AnnotatedEvent event;
  // Both keys are checked before either is read, so the message names the key that is missing.
  for (const char* required : {"start", "end"}) {
    if (!value.contains(required))
      fail(source, where, std::string("\"") + required + "\" is missing");
  }
  event.start_s = readSeconds(value["start"], "start", source, where);
  event.end_s = readSeconds(value["end"], "end", source, where);
  if (const auto label = value.find("label"); label != value.end()) {
    if (!label->is_string()) {
      fail(source, where,
           std::string("\"label\" is ") + label->type_name() + ", expected a string");
    }
    event.label = label->get<std::string>();
  }
  checkTimes(event, source, where);
  return event;
}

std::int32_t readAllowance(const json& entry, const char* name, const std::string& source,
                           const EntryPlace& place) {
  const auto member = entry.find(name);
  // An absent allowance means 0.
  if (member == entry.end()) return 0;
  // A negative integer makes `whole` false before get<std::uint64_t> is reached. So -1, 1.5 and
  // 3000000000 are all refused, while 0 to 2147483647 are accepted.
  const bool whole = member->is_number_unsigned() ||
                     (member->is_number_integer() && member->get<std::int64_t>() >= 0);
  if (!whole || member->get<std::uint64_t>() >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    fail(
        source, place.text(),
        std::string("\"") + name + "\" is " + member->dump() + ", expected a non-negative integer");
  }
  return member->get<std::int32_t>();
}

std::vector<AnnotatedEvent> readEvents(const json& list, const std::string& source,
                                       const EntryPlace& place) {
  if (!list.is_array()) {
    fail(source, place.text(),
         std::string("\"events\" is ") + list.type_name() + ", expected an array");
  }
  std::vector<AnnotatedEvent> events;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Each event is named by its index in the given list. After sorting, overlaps are named by
    // their sorted order.
    events.push_back(readEvent(list[i], source, place.text() + ", event " + std::to_string(i)));
  }
  sortAndCheckOverlaps(events, source, place.text());
  return events;
}

Tags readEntryTags(const json& member, const std::string& source, const EntryPlace& place) {
  if (!member.is_object()) {
    fail(source, place.text(),
         std::string("\"tags\" is ") + member.type_name() + ", expected an object of strings");
  }
  Tags tags;
  // Every value must be a string, e.g. {"room": "kitchen"}.
  for (const auto& [name, value] : member.items()) {
    if (!value.is_string()) {
      fail(source, place.text(),
           "tag \"" + name + "\" is " + value.type_name() + ", expected a string");
    }
    tags[name] = value.get<std::string>();
  }
  return tags;
}

void readEntryTagsInto(const json& entry, const EntryPlace& place, const std::string& source,
                       Annotations& annotations) {
  const auto member = entry.find("tags");
  if (member == entry.end()) return;
  const auto wav = entry.find("wav");
  // Tags need a non-empty string "wav". A later entry with the same key replaces the earlier
  // entry's tags instead of being refused.
  if (wav == entry.end() || !wav->is_string() || wav->get<std::string>().empty()) {
    fail(source, place.text(), "has \"tags\" but no \"wav\" key");
  }
  EntryPlace named = place;
  named.key = wav->get<std::string>();
  annotations.tags[named.key] = readEntryTags(*member, source, named);
}

void readAnnotatedEntry(const json& entry, EntryPlace place, const std::string& source,
                        Annotations& annotations) {
  if (!entry.is_object()) {
    fail(source, place.text(), std::string("is ") + entry.type_name() + ", expected an object");
  }
  // Tags are read even when the entry has no events; such an entry adds no FileAnnotation.
  readEntryTagsInto(entry, place, source, annotations);
  const auto events = entry.find("events");
  if (events == entry.end()) return;
  const auto wav = entry.find("wav");
  if (wav == entry.end() || !wav->is_string() || wav->get<std::string>().empty()) {
    fail(source, place.text(), "has \"events\" but no \"wav\" key");
  }
  place.key = wav->get<std::string>();
  FileAnnotation file;
  file.events = readEvents(*events, source, place);
  file.max_misses = readAllowance(entry, "max_misses", source, place);
  file.max_false_accepts = readAllowance(entry, "max_false_accepts", source, place);
  // Only the presence of "expected_triggers" is recorded; its value is not read here.
  file.has_expected_triggers = entry.contains("expected_triggers");
  // Two entries with events for the same key are refused, unlike tags.
  if (!annotations.files.emplace(place.key, std::move(file)).second) {
    fail(source, place.text(), "events for this key were already given by an earlier entry");
  }
}

MatchWindow readMatch(const json& doc, const std::string& source) {
  MatchWindow match;
  const auto member = doc.find("match");
  if (member == doc.end()) return match;
  if (!member->is_object()) {
    fail(source, "\"match\"", std::string("is ") + member->type_name() + ", expected an object");
  }
  // A member that is absent keeps the MatchWindow default, e.g. {"match": {"early": 0.5}} sets
  // only early_s.
  for (auto [name, target] : {std::pair{"early", &match.early_s}, {"late", &match.late_s}}) {
    if (const auto value = member->find(name); value != member->end()) {
      *target = readSeconds(*value, name, source, "\"match\"");
      if (*target < 0.0) fail(source, "\"match\"", std::string("\"") + name + "\" is negative");
    }
  }
  return match;
}

// The entries as readManifest sees them: the document when it is an array, else "files" (an
// object's member values in key order, null for none, a single value as one entry).
std::vector<const json*> manifestEntries(const json& doc, const std::string& source) {
  std::vector<const json*> entries;
  const json* list = &doc;
  if (doc.is_object()) {
    const auto files = doc.find("files");
    if (files == doc.end() || files->is_null()) return entries;
    list = &*files;
  } else if (!doc.is_array()) {
    fail(source, "top level",
         std::string("is ") + doc.type_name() + ", expected an array or an object");
  }
  // A scalar "files" value, e.g. a string, becomes one entry, which readAnnotatedEntry then
  // refuses as not an object.
  if (!list->is_structured()) return {list};
  for (const json& entry : *list) entries.push_back(&entry);
  return entries;
}

// ---- Events table ----------------------------------------------------------------------------

std::string trim(const std::string& text) {
  // Only spaces and carriage returns are trimmed, so CRLF line ends drop away. A line of nothing
  // else gives "".
  const auto first = text.find_first_not_of(" \r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \r") - first + 1);
}

// A field in double quotes from the opening quote at `at` up to its closing one, "" standing for a
// quote; `at` is left after the closing quote. Nothing when no quote closes it.
std::optional<std::string> quotedField(const std::string& line, std::size_t& at) {
  std::string field;
  // E.g. the line "a,""b"",c",x read from 0 gives a,"b",c and leaves `at` on the comma before x.
  for (std::size_t i = at + 1; i < line.size(); ++i) {
    if (line[i] != '"') {
      field += line[i];
    } else if (i + 1 < line.size() && line[i + 1] == '"') {
      field += line[++i];
    } else {
      at = i + 1;
      return field;
    }
  }
  return std::nullopt;
}

// The fields of one line, split at `delimiter` and trimmed of spaces. A field that starts (after
// its spaces) with a double quote is read as quotedField, delimiters inside included, and must be
// followed by its delimiter or the line's end. Nothing when such a field is not closed so.
std::optional<std::vector<std::string>> splitFields(const std::string& line, char delimiter) {
  std::vector<std::string> fields;
  for (std::size_t at = 0;;) {
    std::size_t first = at;
    while (first < line.size() && line[first] == ' ') ++first;
    std::size_t end = 0;
    if (first < line.size() && line[first] == '"') {
      const std::optional<std::string> field = quotedField(line, first);
      end = std::min(line.find(delimiter, first), line.size());
      // Only spaces or carriage returns may follow the closing quote, so "a" b,c is refused.
      if (!field || !trim(line.substr(first, end - first)).empty()) return std::nullopt;
      fields.push_back(*field);
    } else {
      // An unquoted field runs from the delimiter to the next one and is trimmed. A trailing
      // delimiter therefore adds an empty last field: "a,b," gives a, b and "".
      end = std::min(line.find(delimiter, at), line.size());
      fields.push_back(trim(line.substr(at, end - at)));
    }
    if (end == line.size()) return fields;
    at = end + 1;
  }
}

// A byte order mark that some editors put at the start of a UTF-8 file.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// The whole field as a finite number, else nothing.
std::optional<double> parseNumber(const std::string& field) {
  if (field.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(field.c_str(), &end);
  // The whole field must be consumed, so "1.5s" is refused. Overflow is refused through ERANGE,
  // and "inf" or "nan" as not finite.
  if (end != field.c_str() + field.size() || errno == ERANGE || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

bool isHeader(const std::optional<std::vector<std::string>>& fields) {
  // E.g. "file,start,end" is a header and is skipped. A line of one field is never a header, and
  // neither is a first line whose quoting fails; that line is then refused as data.
  return fields && fields->size() >= 3 && !parseNumber((*fields)[1]) && !parseNumber((*fields)[2]);
}

struct TableLine {
  // The line's 1-based number in the source, blank lines included, so that messages point at the
  // real line.
  std::size_t number = 0;
  std::string text;
};

std::vector<TableLine> nonBlankLines(std::istream& in) {
  std::vector<TableLine> lines;
  std::string text;
  for (std::size_t number = 1; std::getline(in, text); ++number) {
    // A byte order mark is stripped only from the first line. sizeof counts the terminating zero,
    // hence the -1 to remove exactly the mark's three bytes.
    if (number == 1 && text.rfind(kUtf8Bom, 0) == 0) text.erase(0, sizeof kUtf8Bom - 1);
    if (!trim(text).empty()) lines.push_back({number, text});
  }
  return lines;
}

// The fields of a table's line as splitFields reads them; refused naming the line when a quoted
// field is not closed.
std::vector<std::string> lineFields(const TableLine& line, char delimiter,
                                    const std::string& source) {
  std::optional<std::vector<std::string>> fields = splitFields(line.text, delimiter);
  if (!fields) {
    fail(source, "line " + std::to_string(line.number),
         "a quoted field is not closed (a quote ends it before the delimiter; \"\" is a quote "
         "inside)");
  }
  return std::move(*fields);
}

void readTableLine(const TableLine& line, char delimiter, const std::string& source,
                   std::map<std::string, std::size_t>& first_line_of, Annotations& annotations) {
  const std::string where = "line " + std::to_string(line.number);
  const std::vector<std::string> fields = lineFields(line, delimiter, source);
  // Two fields, or five or more, are refused.
  if (fields.size() != 1 && fields.size() != 3 && fields.size() != 4) {
    fail(
        source, where,
        std::to_string(fields.size()) + " fields, expected file,start,end[,label] or a file alone");
  }
  if (fields[0].empty()) fail(source, where, "the file field is empty");
  // A file alone on its line is listed with no events. A file's events may be spread over several
  // lines.
  FileAnnotation& file = annotations.files[fields[0]];
  // emplace does not overwrite, so the first line that names the file is the one kept.
  first_line_of.emplace(fields[0], line.number);
  if (fields.size() == 1) return;
  AnnotatedEvent event;
  const std::optional<double> start = parseNumber(fields[1]);
  const std::optional<double> end = parseNumber(fields[2]);
  if (!start) fail(source, where, "start \"" + fields[1] + "\" is not a number");
  if (!end) fail(source, where, "end \"" + fields[2] + "\" is not a number");
  event.start_s = *start;
  event.end_s = *end;
  if (fields.size() == 4) event.label = fields[3];
  checkTimes(event, source, where);
  // Events are not sorted here; readEventsTable sorts each file's events once every line has been
  // read.
  file.events.push_back(std::move(event));
}

// ---- Tags table ------------------------------------------------------------------------------

constexpr const char* kFileColumn = "file";

std::vector<std::string> tagColumns(const TableLine& header, char delimiter,
                                    const std::string& source, std::size_t& file_column) {
  const std::vector<std::string> names = lineFields(header, delimiter, source);
  const std::string where = "line " + std::to_string(header.number);
  // names.size() marks "no file column found" until a column named "file" is seen.
  file_column = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) fail(source, where, "column " + std::to_string(i + 1) + " has no name");
    // Since every name is unique, at most one column can be the file column.
    if (std::count(names.begin(), names.end(), names[i]) > 1) {
      fail(source, where, "column \"" + names[i] + "\" is named twice");
    }
    if (names[i] == kFileColumn) file_column = i;
  }
  if (file_column == names.size()) {
    fail(source, where, "the header names no \"file\" column (a header line is required)");
  }
  return names;
}

std::ifstream openForReading(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw AnnotationError(path.string() + ": cannot be opened");
  return in;
}

}  // namespace

bool operator==(const AnnotatedEvent& a, const AnnotatedEvent& b) {
  // Times are compared exactly, with no tolerance.
  return a.start_s == b.start_s && a.end_s == b.end_s && a.label == b.label;
}

bool operator!=(const AnnotatedEvent& a, const AnnotatedEvent& b) { return !(a == b); }

Annotations readManifestAnnotations(std::istream& in, const std::string& source) {
  json doc;
  try {
    doc = detail::parseJsonWithDepthLimit(detail::readAll(in), kMaxManifestDepth, "manifest");
  } catch (const std::exception& e) {
    throw AnnotationError(source + ": " + e.what());
  }
  Annotations annotations;
  // "match" is read only when the document is an object; an array form keeps the default window.
  if (doc.is_object()) annotations.match = readMatch(doc, source);
  const std::vector<const json*> entries = manifestEntries(doc, source);
  // Entries are numbered from 0 in the order manifestEntries gives.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    readAnnotatedEntry(*entries[i], EntryPlace{i, ""}, source, annotations);
  }
  return annotations;
}

Annotations readManifestAnnotations(const fs::path& manifest_path) {
  std::ifstream in = openForReading(manifest_path);
  return readManifestAnnotations(in, manifest_path.string());
}

Annotations readEventsTable(std::istream& in, const std::string& source) {
  const std::vector<TableLine> lines = nonBlankLines(in);
  Annotations annotations;
  // Files the table does not list count as having no events: findAnnotation returns an empty
  // annotation for them. An empty table therefore makes every file negative.
  annotations.unlisted_are_negative = true;
  if (lines.empty()) return annotations;
  // A tab anywhere on the first non-blank line makes the whole table tab-separated.
  const char delimiter = lines.front().text.find('\t') != std::string::npos ? '\t' : ',';
  std::map<std::string, std::size_t> first_line_of;
  const bool header = isHeader(splitFields(lines.front().text, delimiter));
  for (std::size_t i = header ? 1 : 0; i < lines.size(); ++i) {
    readTableLine(lines[i], delimiter, source, first_line_of, annotations);
  }
  for (auto& [key, file] : annotations.files) {
    sortAndCheckOverlaps(
        file.events, source,
        "file \"" + key + "\" (first on line " + std::to_string(first_line_of[key]) + ")");
  }
  return annotations;
}

Annotations readEventsTable(const fs::path& path) {
  std::ifstream in = openForReading(path);
  return readEventsTable(in, path.string());
}

TagsByKey readTagsTable(std::istream& in, const std::string& source) {
  const std::vector<TableLine> lines = nonBlankLines(in);
  TagsByKey tags;
  // Unlike the events table, an empty tags table is refused, because the header is required.
  if (lines.empty()) fail(source, "line 1", "no header line naming a \"file\" column");
  const char delimiter = lines.front().text.find('\t') != std::string::npos ? '\t' : ',';
  std::size_t file_column = 0;
  const std::vector<std::string> columns =
      tagColumns(lines.front(), delimiter, source, file_column);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string where = "line " + std::to_string(lines[i].number);
    const std::vector<std::string> fields = lineFields(lines[i], delimiter, source);
    if (fields.size() != columns.size()) {
      fail(source, where,
           std::to_string(fields.size()) + " fields, the header names " +
               std::to_string(columns.size()));
    }
    const std::string& file = fields[file_column];
    if (file.empty()) fail(source, where, "the file field is empty");
    // Each file may have only one row.
    if (tags.count(file) != 0) fail(source, where, "\"" + file + "\" is listed twice");
    Tags& row = tags[file];
    for (std::size_t c = 0; c < columns.size(); ++c) {
      // Empty cells are not stored, so a row may leave out some tags. The file column itself is
      // not a tag.
      if (c != file_column && !fields[c].empty()) row[columns[c]] = fields[c];
    }
  }
  return tags;
}

TagsByKey readTagsTable(const fs::path& path) {
  std::ifstream in = openForReading(path);
  return readTagsTable(in, path.string());
}

Tags findTags(const TagsByKey& tags, const std::string& key) {
  // With no '/', npos + 1 wraps to 0 and the basename is the whole key. E.g. "set/a.wav" matches
  // "set/a.wav" first, then "a.wav".
  const std::string basename = key.substr(key.find_last_of('/') + 1);
  for (const std::string* candidate : {&key, &basename}) {
    const auto found = tags.find(*candidate);
    if (found != tags.end()) return found->second;
  }
  return {};
}

const FileAnnotation* findAnnotation(const Annotations& annotations, const std::string& key) {
  // A shared empty annotation, returned for unlisted files when unlisted files count as negative.
  static const FileAnnotation negative;
  const std::string basename = key.substr(key.find_last_of('/') + 1);
  for (const std::string* candidate : {&key, &basename}) {
    const auto found = annotations.files.find(*candidate);
    if (found != annotations.files.end()) return &found->second;
  }
  // Null means the file is not annotated at all. A non-null result points into `annotations`, or
  // to the shared empty one.
  return annotations.unlisted_are_negative ? &negative : nullptr;
}

}  // namespace tv
