/*
 * Checks the annotation readers, by what they parse and by the exact text of each refusal: a JSON
 * manifest (a bare array, or an object with "match" and "files"), an events table of comma or tab
 * rows, and tag tables. Input is given as in-memory streams under a fixed source name, and each
 * expected message begins with that name. errorOf turns a thrown AnnotationError into its message,
 * so one loop can compare a whole table of malformed inputs, with SCOPED_TRACE naming the input
 * that failed.
 */
#include "eval/annotations.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace tv {
namespace {

// The fixed source names "m.json" and "events.csv" are the prefix of every expected refusal below.
Annotations fromManifest(const std::string& text) {
  std::istringstream in(text);
  return readManifestAnnotations(in, "m.json");
}

Annotations fromTable(const std::string& text) {
  std::istringstream in(text);
  return readEventsTable(in, "events.csv");
}

// The message of the AnnotationError `read` throws, or "" when it does not throw.
template <typename Read>
std::string errorOf(Read&& read) {
  // Only AnnotationError is caught; any other exception escapes and fails the test. An input that
  // parses gives "", which then mismatches the expected message.
  try {
    read();
  } catch (const AnnotationError& e) {
    return e.what();
  }
  return "";
}

TEST(ManifestAnnotationsTest, ReadsEventsMatchAndAllowances) {
  // The object form: "match" sets the allowances and "files" lists the entries; the failure cases
  // below also use the bare array form.
  const Annotations a = fromManifest(R"({"match": {"early": 0.25},
    "files": [
      {"wav": "a.wav", "expected_triggers": 2,
       "events": [{"start": 3, "end": 4}, {"start": 1.2, "end": 1.85, "label": "doorbell"}],
       "max_misses": 1},
      {"wav": "neg.wav", "events": [], "max_false_accepts": 2},
      {"wav": "counted.wav", "expected_triggers": 1}]})");
  EXPECT_EQ(a.match.early_s, 0.25);
  EXPECT_EQ(a.match.late_s, 1.0);  // default
  // neg.wav counts because it has an "events" key, even an empty one; without that key an entry is
  // left out.
  ASSERT_EQ(a.files.size(), 2u);   // counted.wav has no events: not annotated
  const FileAnnotation& file = a.files.at("a.wav");
  // Sorted by start.
  EXPECT_EQ(file.events, (std::vector<AnnotatedEvent>{{1.2, 1.85, "doorbell"}, {3, 4, ""}}));
  EXPECT_EQ(file.max_misses, 1);
  // expected_triggers is kept only as whether it was given: a.wav has it, neg.wav does not.
  EXPECT_TRUE(file.has_expected_triggers);
  EXPECT_TRUE(a.files.at("neg.wav").events.empty());
  EXPECT_EQ(a.files.at("neg.wav").max_false_accepts, 2);
  EXPECT_FALSE(a.files.at("neg.wav").has_expected_triggers);
  // Compared by address: the lookup returns the stored entry itself.
  EXPECT_EQ(findAnnotation(a, "sub/a.wav"), &file);    // by file name
  // From a manifest, an unlisted file gives nullptr; an events table, below, gives an empty
  // annotation instead.
  EXPECT_EQ(findAnnotation(a, "other.wav"), nullptr);  // not scored
}

TEST(ManifestAnnotationsTest, MalformedEntriesAreNamedWithTheReason) {
  // Each pair is an input and the whole expected message. The message names the entry index, the
  // entry's "wav" key in quotes and, where an event is at fault, the event index. The second case
  // shows that an entry without events still counts toward the index.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([{"wav": "a.wav", "events": [{"start": 2, "end": 1}]}])",
       "m.json: entry 0 (\"a.wav\"), event 0: end is before start"},
      {R"([{"wav": "x.wav"}, {"wav": "a.wav", "events": [{"start": -1, "end": 1}]}])",
       "m.json: entry 1 (\"a.wav\"), event 0: negative time"},
      {R"([{"wav": "a.wav", "events": [{"start": "1", "end": 2}]}])",
       "m.json: entry 0 (\"a.wav\"), event 0: \"start\" is string, expected a number"},
      {R"([{"wav": "a.wav", "events": [{"start": 1}]}])",
       "m.json: entry 0 (\"a.wav\"), event 0: \"end\" is missing"},
      {R"([{"wav": "a.wav", "events": [{"start": 1, "end": 3}, {"start": 2, "end": 4}]}])",
       "m.json: entry 0 (\"a.wav\"): event 0 (1-3 s) overlaps event 1 (2-4 s)"},
      {R"([{"wav": "a.wav", "events": {}}])",
       "m.json: entry 0 (\"a.wav\"): \"events\" is object, expected an array"},
      {R"([{"events": []}])", "m.json: entry 0: has \"events\" but no \"wav\" key"},
      {R"([{"wav": "a.wav", "events": [], "max_misses": -1}])",
       "m.json: entry 0 (\"a.wav\"): \"max_misses\" is -1, expected a non-negative integer"},
      {R"([{"wav": "a.wav", "events": [], "max_false_accepts": 1.5}])",
       "m.json: entry 0 (\"a.wav\"): \"max_false_accepts\" is 1.5, expected a non-negative "
       "integer"},
      {R"([{"wav": "a.wav", "events": []}, {"wav": "a.wav", "events": []}])",
       "m.json: entry 1 (\"a.wav\"): events for this key were already given by an earlier entry"},
      {R"({"match": {"late": -1}, "files": []})", "m.json: \"match\": \"late\" is negative"},
      {R"([3])", "m.json: entry 0: is number, expected an object"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(errorOf([&] { fromManifest(text); }), message);
  }
  // Broken JSON: only the source prefix is fixed, and the parser's own words follow it.
  EXPECT_NE(errorOf([] { fromManifest("[{"); }).find("m.json: "), std::string::npos);
  // A hundred nested brackets pass the nesting limit of 64 and are refused with that limit in the
  // message.
  EXPECT_NE(errorOf([] { fromManifest(std::string(100, '[')); }).find("deeper than 64"),
            std::string::npos);
}

// Every layout encodes the same two files, so one set of expectations serves them all: a.wav with
// two events given out of order, and neg.wav alone on its row, meaning no events.
TEST(EventsTableTest, CommaAndTabWithOrWithoutHeader) {
  const std::vector<std::pair<const char*, std::string>> layouts = {
      {"comma, header", "file,start,end,label\na.wav,1.2,1.85,doorbell\na.wav,0.5,0.75\nneg.wav\n"},
      {"tab, no header, CRLF, blank line",
       "a.wav\t1.2\t1.85\tdoorbell\r\n\r\na.wav\t0.5\t0.75\r\nneg.wav\r\n"},
      {"spaces around fields",
       "filename , onset , offset\na.wav, 1.2 ,1.85,doorbell\na.wav,0.5,0.75\nneg.wav\n"},
      // As a spreadsheet saves it: a byte order mark, then rows without a header.
      {"byte order mark, no header",
       "\xEF\xBB\xBF"
       "a.wav,1.2,1.85,doorbell\na.wav,0.5,0.75\nneg.wav\n"},
      {"byte order mark, header",
       "\xEF\xBB\xBF"
       "file,start,end\na.wav,1.2,1.85,doorbell\n"
       "a.wav,0.5,0.75\nneg.wav\n"},
      {"quoted fields", "\"a.wav\",1.2,1.85,\"doorbell\"\n \"a.wav\" ,\"0.5\",0.75\n\"neg.wav\"\n"},
  };
  for (const auto& [name, text] : layouts) {
    SCOPED_TRACE(name);
    const Annotations a = fromTable(text);
    ASSERT_EQ(a.files.size(), 2u);
    EXPECT_EQ(a.files.at("a.wav").events,
              (std::vector<AnnotatedEvent>{{0.5, 0.75, ""}, {1.2, 1.85, "doorbell"}}));
    EXPECT_TRUE(a.files.at("neg.wav").events.empty());
    // A corpus file the table does not name is a negative recording.
    const FileAnnotation* unlisted = findAnnotation(a, "other.wav");
    ASSERT_NE(unlisted, nullptr);
    EXPECT_TRUE(unlisted->events.empty());
  }
}

// Quotes keep a delimiter or a quote inside a field.
TEST(EventsTableTest, QuotedFieldsHoldDelimitersAndQuotes) {
  const Annotations a = fromTable("\"a, \"\"b\"\".wav\",1,2,\"ring, loud\"\n");
  // The name is stored unquoted, with each doubled quote reduced to one.
  ASSERT_EQ(a.files.count("a, \"b\".wav"), 1u);
  EXPECT_EQ(a.files.at("a, \"b\".wav").events,
            (std::vector<AnnotatedEvent>{{1.0, 2.0, "ring, loud"}}));
}

TEST(EventsTableTest, ErrorsNameTheLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.wav,1,2\na.wav,x,3\n", "events.csv: line 2: start \"x\" is not a number"},
      {"a.wav,1,2\na.wav,1,\n", "events.csv: line 2: end \"\" is not a number"},
      {"a.wav,1,2,l,extra\n",
       "events.csv: line 1: 5 fields, expected file,start,end[,label] or a file alone"},
      {"a.wav,1\n",
       "events.csv: line 1: 2 fields, expected file,start,end[,label] or a file alone"},
      {"file,start,end\n\na.wav,3,2\n", "events.csv: line 3: end is before start"},
      {"a.wav,-0.5,2\n", "events.csv: line 1: negative time"},
      {",1,2\n", "events.csv: line 1: the file field is empty"},
      {"a.wav,1,3\nb.wav,0,1\na.wav,2,4\n",
       "events.csv: file \"a.wav\" (first on line 1): event 0 (1-3 s) overlaps event 1 (2-4 s)"},
      {"a.wav,1,inf\n", "events.csv: line 1: end \"inf\" is not a number"},
      {"\"a.wav,1,2\n",
       "events.csv: line 1: a quoted field is not closed (a quote ends it before the delimiter; "
       "\"\" is a quote inside)"},
      {"\"a\"b.wav,1,2\n",
       "events.csv: line 1: a quoted field is not closed (a quote ends it before the delimiter; "
       "\"\" is a quote inside)"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(errorOf([&] { fromTable(text); }), message);
  }
  // The path overload reports a file that cannot be opened under the path itself as the source
  // name.
  test::TempDir dir;
  EXPECT_EQ(errorOf([&] { readEventsTable(dir / "missing.csv"); }),
            (dir / "missing.csv").string() + ": cannot be opened");
}

// Tags are looked up by file name, like annotations, whether they come from the manifest's "tags"
// objects or from a separate table. The manifest gives snr before room, while the expected value
// lists room first.
TEST(TagsTest, ManifestTagsAndTablesByKeyOrFileName) {
  std::istringstream manifest(
      R"([{"wav": "a/x.wav", "tags": {"snr": "0dB", "room": "hall"}},
          {"wav": "y.wav", "events": [], "tags": {}}])");
  const Annotations annotations = readManifestAnnotations(manifest, "m.json");
  EXPECT_EQ(findTags(annotations.tags, "a/x.wav"), (Tags{{"room", "hall"}, {"snr", "0dB"}}));
  // y.wav has an empty "tags" object, so its lookup is empty, like that of an unlisted file.
  EXPECT_TRUE(findTags(annotations.tags, "b/y.wav").empty());

  // A tag table needs a header; its "file" column may stand anywhere, and the other column names
  // become tag keys. The blank line is skipped.
  std::istringstream table("room\tfile\tsnr\nkitchen\tx.wav\t\n\n\tz.wav\t5dB\n");
  const TagsByKey tags = readTagsTable(table, "t.tsv");
  EXPECT_EQ(findTags(tags, "deep/x.wav"), (Tags{{"room", "kitchen"}}));  // empty field: no tag
  EXPECT_EQ(findTags(tags, "z.wav"), (Tags{{"snr", "5dB"}}));

  // As a spreadsheet saves it: a byte order mark before the header (else the column is named
  // "\xEF\xBB\xBFfile" and the table refused), quotes around a field holding the delimiter.
  std::istringstream saved(
      "\xEF\xBB\xBF"
      "file,room\n\"a, b.wav\",\"hall, \"\"big\"\"\"\n");
  EXPECT_EQ(findTags(readTagsTable(saved, "t.csv"), "a, b.wav"), (Tags{{"room", "hall, \"big\""}}));
}

TEST(TagsTest, ErrorsNameTheSourceAndPlace) {
  // The header is required: without one, the first data row is read as the header and refused for
  // lacking a "file" column. Each row must be as wide as the header, and each file may appear only
  // once.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "t.csv: line 1: no header line naming a \"file\" column"},
      {"a.wav,0dB\n",
       "t.csv: line 1: the header names no \"file\" column (a header line is required)"},
      {"file,snr,snr\n", "t.csv: line 1: column \"snr\" is named twice"},
      {"file,snr\na.wav\n", "t.csv: line 2: 1 fields, the header names 2"},
      {"file,snr\n,0dB\n", "t.csv: line 2: the file field is empty"},
      {"file,snr\na.wav,0\na.wav,1\n", "t.csv: line 3: \"a.wav\" is listed twice"},
      {"file,snr\n\"a.wav,0\n",
       "t.csv: line 2: a quoted field is not closed (a quote ends it before the delimiter; \"\" is "
       "a "
       "quote inside)"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    std::istringstream in(text);
    EXPECT_EQ(errorOf([&] { readTagsTable(in, "t.csv"); }), message);
  }
  // Manifest tag values must be JSON strings; a number is refused, with its key named.
  std::istringstream manifest(R"([{"wav": "a.wav", "tags": {"snr": 0}}])");
  EXPECT_EQ(errorOf([&] { readManifestAnnotations(manifest, "m.json"); }),
            "m.json: entry 0 (\"a.wav\"): tag \"snr\" is number, expected a string");
}

}  // namespace
}  // namespace tv
