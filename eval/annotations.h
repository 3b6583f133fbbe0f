// Annotations for evaluating a detector in time: the annotated events of each corpus file, the
// match window around them, and the per-file allowances, read from the manifest's "events" members
// or from a CSV/TSV events file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tv {

// One annotated sound, in seconds from the start of its file; 0 <= start_s <= end_s.
struct AnnotatedEvent {
  double start_s = 0.0;
  double end_s = 0.0;
  std::string label;  // empty when none was given
};

bool operator==(const AnnotatedEvent& a, const AnnotatedEvent& b);
bool operator!=(const AnnotatedEvent& a, const AnnotatedEvent& b);

// A trigger at t matches an event when start_s - early_s <= t <= end_s + late_s.
struct MatchWindow {
  double early_s = 0.0;
  double late_s = 1.0;
};

// The annotations of one file. An empty `events` list marks a negative recording.
struct FileAnnotation {
  std::vector<AnnotatedEvent> events;  // sorted by start, never overlapping
  std::int32_t max_misses = 0;
  std::int32_t max_false_accepts = 0;
  bool has_expected_triggers = false;  // the manifest entry gives a count to check as well
};

// Conditions of one recording, tag -> value ("snr" -> "0dB", "room" -> "kitchen").
using Tags = std::map<std::string, std::string>;

// Tags by key, as a manifest or a tags table names the files.
using TagsByKey = std::map<std::string, Tags>;

// Annotations by corpus key: the path relative to the corpus root with '/' separators, or a bare
// file name (as manifest keys are).
struct Annotations {
  std::map<std::string, FileAnnotation> files;
  MatchWindow match;                   // from the manifest's "match", else the defaults
  bool unlisted_are_negative = false;  // an events file: a file it does not name has no events
  TagsByKey tags;                      // the manifest entries' "tags", with or without events
};

// A malformed annotation: the message names the entry (index and key, or line number), the source
// and the reason.
class AnnotationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the evaluation members of a manifest (the same shapes readManifest accepts). Per entry:
// "events" (an array of {"start", "end", "label"?} with numbers in seconds), "max_misses" and
// "max_false_accepts" (non-negative integers, default 0) and whether "expected_triggers" is given;
// entries without "events" are not annotated. The object form may carry "match": {"early", "late"}
// (non-negative numbers, defaults 0 and 1.0). Any entry with a "wav" key may carry "tags" (an
// object of strings). Throws AnnotationError naming `source` and the
// entry for: a wrong type, a negative or out-of-range number, end < start, two overlapping events
// in one file, "events" without a "wav" key, two entries giving events for the same key, or
// "tags" that is not an object of strings; and
// for a document that is not JSON or nested deeper than 64 levels.
Annotations readManifestAnnotations(std::istream& in, const std::string& source);

// As above for a manifest file; a missing file is an error (the caller asked for it).
Annotations readManifestAnnotations(const std::filesystem::path& manifest_path);

// Reads an events file: one line per event, "file,start,end[,label]", or a line holding a file
// alone to mark it as a negative recording. The delimiter is a tab when the first non-blank line
// holds one, else a comma; fields are trimmed of spaces, and a field in double quotes may hold the
// delimiter ("" for a quote inside); a UTF-8 byte order mark before the first line is skipped;
// blank lines are skipped; the first line is a header when neither its second nor its third field
// is a number. The result has
// `unlisted_are_negative` set. Throws AnnotationError naming `source`, the line number and the
// reason for: a wrong field count, a number that does not parse, a negative time, end < start, or
// an event overlapping another of the same file.
Annotations readEventsTable(std::istream& in, const std::string& source);
Annotations readEventsTable(const std::filesystem::path& path);

// Reads a tags table: a header line naming a "file" column and one column per tag, then one line
// per file; tab-delimited when the header holds a tab, else comma; fields trimmed of spaces and
// quoted as in an events table; a byte order mark and blank lines skipped; an empty field gives the
// file no such tag. Throws AnnotationError naming `source`, the line and the reason for: no header
// or no "file" column, a repeated or empty column name, a wrong field count, an empty file field, a
// file listed twice, or a quoted field not closed.
TagsByKey readTagsTable(std::istream& in, const std::string& source);
TagsByKey readTagsTable(const std::filesystem::path& path);

// The tags of the corpus file with key `key`: by the key itself, then by its file name; none when
// neither is listed.
Tags findTags(const TagsByKey& tags, const std::string& key);

// The annotation of the corpus file with key `key`: by the key itself, then by its file name (the
// part after the last '/'). A file without one is a negative recording when
// `unlisted_are_negative`, else it is not scored (nullptr).
const FileAnnotation* findAnnotation(const Annotations& annotations, const std::string& key);

}  // namespace tv
