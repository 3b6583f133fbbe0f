/*
 * Tests the corpus side of replay: reading a JSON manifest of expected trigger counts from a
 * stream or a path, listing recordings under a directory, matching each recording to a manifest
 * key, and replaying every listed file in order against the resulting table. Manifest cases check
 * the table, the keys in reading order and the error text together, because a read that fails part
 * way keeps what it read before failing. The replay tests drive scripted detector and state
 * machine components that append to one shared call log, and capture stdout and stderr, so call
 * order and printed lines compare as plain strings.
 */
#include "replay/corpus.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scripted_components.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::CallLog;
using test::ScriptedDetector;
using test::ScriptedStateMachine;
using test::StreamCapture;
using test::TempDir;

// Gives levels copies of open followed by as many of close, e.g. nested("[", "]", 2) is "[[]]", so
// a test can reach an exact nesting depth.
std::string nested(const std::string& open, const std::string& close, int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// ---- Manifest --------------------------------------------------------------------------------

// Key, expected_triggers, tolerance.
using Entry = std::tuple<std::string, std::int32_t, std::int32_t>;

// Flattens the table into tuples in its own iteration order so a whole table compares with one
// EXPECT_EQ; the cases therefore list their expectations in key order.
std::vector<Entry> entries(const ExpectationTable& expectations) {
  std::vector<Entry> out;
  for (const auto& [key, e] : expectations) out.emplace_back(key, e.expected_triggers, e.tolerance);
  return out;
}

// One manifest text with what reading it must yield; error holds only a fragment that the message
// must contain, so the full message may carry more.
struct ManifestCase {
  const char* name;
  std::string text;
  std::vector<Entry> expectations;   // in key order
  std::vector<std::string> keys;     // in reading order
  std::optional<std::string> error;  // a part of the message
};

// The table and the key list are checked even when an error is expected, since entries read before
// a failure stay. The ASSERT only ends this helper, not the calling test, so later cases still
// run.
void expectManifest(const Manifest& m, const ManifestCase& c) {
  EXPECT_EQ(entries(m.expectations), c.expectations);
  EXPECT_EQ(m.keys, c.keys);
  if (c.error) {
    ASSERT_TRUE(m.error.has_value());
    EXPECT_NE(m.error->find(*c.error), std::string::npos) << *m.error;
  } else {
    EXPECT_EQ(m.error, std::nullopt);
  }
}

// Depth counts every array and object, the enclosing one included: in the 64-level case the outer
// object is one level and nested(..., 63) adds 63 more. Out-of-range counts name the field and the
// number as the JSON library prints it, so 1e300 appears as 1e+300.
TEST(ReadManifestTest, ShapesEntriesAndErrors) {
  const std::vector<ManifestCase> cases = {
      {"array of entries",
       R"([{"wav": "a.wav", "expected_triggers": 2, "tolerance": 1},
           {"wav": "sub/b.wav", "expected_triggers": 3}])",
       {{"a.wav", 2, 1}, {"sub/b.wav", 3, 0}},
       {"a.wav", "sub/b.wav"},
       std::nullopt},
      {"object: \"files\" holds the entries, other members are ignored",
       R"({"version": [1, {"x": 2}], "files": [{"wav": "a.wav", "expected_triggers": 1}]})",
       {{"a.wav", 1, 0}},
       {"a.wav"},
       std::nullopt},
      {"object without \"files\"", R"({"name": "corpus"})", {}, {}, std::nullopt},
      {"\"files\" null", R"({"files": null})", {}, {}, std::nullopt},
      // Member values are entries in key order, so "z" is read after "b" and wins.
      {"\"files\" an object",
       R"({"files": {"z": {"wav": "a.wav", "expected_triggers": 1},
                     "b": {"wav": "a.wav", "expected_triggers": 5}}})",
       {{"a.wav", 1, 0}},
       {"a.wav"},
       std::nullopt},
      {"\"files\" a string is one entry that is no object",
       R"({"files": "a.wav"})",
       {},
       {},
       "[json.exception.type_error.306] cannot use value() with string"},
      {"top level a number",
       "42",
       {},
       {},
       "manifest top level is number, expected an array or an object"},
      {"syntax error", R"([{"wav": "a.wav",}])", {}, {}, "[json.exception.parse_error.101]"},
      {"comments are not allowed",
       R"([{"wav": "a.wav"}] /* note */)",
       {},
       {},
       "[json.exception.parse_error.101]"},
      {"a second value is not allowed", "[] []", {}, {}, "[json.exception.parse_error.101]"},
      {"an entry that is no object stops reading; earlier entries stay",
       R"([{"wav": "a.wav", "expected_triggers": 1}, {"wav": "b.wav", "expected_triggers": 2}, 7,
           {"wav": "c.wav"}])",
       {{"a.wav", 1, 0}, {"b.wav", 2, 0}},
       {"a.wav", "b.wav"},
       "[json.exception.type_error.306] cannot use value() with number"},
      {"absent numbers are 0, fractions truncate toward zero, booleans count 1 and 0",
       R"([{"wav": "a.wav"}, {"wav": "b.wav", "expected_triggers": 2.9, "tolerance": -1.9},
           {"wav": "c.wav", "expected_triggers": true, "tolerance": false}])",
       {{"a.wav", 0, 0}, {"b.wav", 2, -1}, {"c.wav", 1, 0}},
       {"a.wav", "b.wav", "c.wav"},
       std::nullopt},
      {"entries without a key are skipped",
       R"([{"expected_triggers": 3}, {"wav": "", "tolerance": 4}, {"wav": "a.wav"}])",
       {{"a.wav", 0, 0}},
       {"a.wav"},
       std::nullopt},
      {"a bad count in an entry without a key is still an error",
       R"([{"wav": "a.wav"}, {"expected_triggers": "3"}, {"wav": "b.wav"}])",
       {{"a.wav", 0, 0}},
       {"a.wav"},
       "[json.exception.type_error.302] type must be number, but is string"},
      {"the later of two entries wins; its key is listed once",
       R"([{"wav": "a.wav", "expected_triggers": 1}, {"wav": "b.wav"},
           {"wav": "a.wav", "expected_triggers": 2}])",
       {{"a.wav", 2, 0}, {"b.wav", 0, 0}},
       {"a.wav", "b.wav"},
       std::nullopt},
      {"\"wav\" not a string",
       R"([{"wav": 5}])",
       {},
       {},
       "[json.exception.type_error.302] type must be string, but is number"},
      {"null tolerance",
       R"([{"wav": "a.wav", "tolerance": null}])",
       {},
       {},
       "[json.exception.type_error.302] type must be number, but is null"},
      {"32-bit limits are accepted",
       R"([{"wav": "a.wav", "expected_triggers": 2147483647, "tolerance": -2147483648},
           {"wav": "b.wav", "expected_triggers": 2147483647.9, "tolerance": -2147483648.9}])",
       {{"a.wav", 2147483647, -2147483648}, {"b.wav", 2147483647, -2147483648}},
       {"a.wav", "b.wav"},
       std::nullopt},
      // Beyond 32 bits the library's conversion would wrap (2^32 -> 0) or be undefined (1e300).
      {"2^31",
       R"([{"wav": "a.wav"}, {"wav": "b.wav", "expected_triggers": 2147483648}])",
       {{"a.wav", 0, 0}},
       {"a.wav"},
       R"("expected_triggers" value 2147483648 is outside the 32-bit signed range)"},
      {"2^32",
       R"([{"wav": "b.wav", "expected_triggers": 4294967296}])",
       {},
       {},
       R"("expected_triggers" value 4294967296 is outside the 32-bit signed range)"},
      {"2^64 - 1",
       R"([{"wav": "b.wav", "tolerance": 18446744073709551615}])",
       {},
       {},
       R"("tolerance" value 18446744073709551615 is outside the 32-bit signed range)"},
      {"-2^31 - 1",
       R"([{"wav": "b.wav", "tolerance": -2147483649}])",
       {},
       {},
       R"("tolerance" value -2147483649 is outside the 32-bit signed range)"},
      {"2^31 as a fraction",
       R"([{"wav": "b.wav", "expected_triggers": 2147483648.0}])",
       {},
       {},
       R"("expected_triggers" value 2147483648.0 is outside the 32-bit signed range)"},
      {"1e300",
       R"([{"wav": "b.wav", "expected_triggers": 1e300}])",
       {},
       {},
       R"("expected_triggers" value 1e+300 is outside the 32-bit signed range)"},
      {"-1e300",
       R"([{"wav": "b.wav", "tolerance": -1e300}])",
       {},
       {},
       R"("tolerance" value -1e+300 is outside the 32-bit signed range)"},
      // A manifest needs three levels; 64 are accepted, more are refused while parsing.
      {"64 levels", R"({"files": [], "note": )" + nested("[", "]", 63) + "}", {}, {}, std::nullopt},
      {"65 levels",
       R"({"files": [], "note": )" + nested("[", "]", 64) + "}",
       {},
       {},
       "manifest nested deeper than 64 levels"},
  };
  // Each case reads from a fresh stream, so nothing left by one case reaches the next.
  for (const ManifestCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    expectManifest(readManifest(in), c);
  }
}

// An empty or missing path yields an empty table and no error; a directory is opened but reads as
// empty input, so the parser's end-of-input error comes back.
TEST(ReadManifestTest, PathsThatNameNoReadableFile) {
  TempDir dir;
  test::writeFile(dir / "m.json", std::string(R"([{"wav": "a.wav", "expected_triggers": 1}])"));
  // The text field stays empty here; each pair's path supplies the input.
  const std::vector<std::pair<fs::path, ManifestCase>> cases = {
      {"", {"empty path", "", {}, {}, std::nullopt}},
      {dir / "missing.json", {"missing file", "", {}, {}, std::nullopt}},
      {dir.path(),
       {"a directory reads as empty input",
        "",
        {},
        {},
        "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
        "parsing value - unexpected end of input"}},
      {dir / "m.json", {"a file", "", {{"a.wav", 1, 0}}, {"a.wav"}, std::nullopt}},
  };
  for (const auto& [path, c] : cases) {
    SCOPED_TRACE(c.name);
    expectManifest(readManifest(path), c);
  }
}

// ---- Collecting files ------------------------------------------------------------------------

std::vector<std::string> strings(const std::vector<fs::path>& paths) {
  // Paths turned into strings so that a failed comparison prints readable names.
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.string());
  return out;
}

// The walk descends into real subdirectories, takes links to files but does not enter linked
// directories, and keeps a name only when its extension is exactly ".wav": x.WAV and x.wav.bak are
// dropped, and so are ".wav", whose extension is empty as it starts with a dot, and "wav". The
// directory d.wav is not itself taken, but e.wav inside it is.
TEST(CollectWavFilesTest, TakesWavFilesAtAnyDepthInPathOrder) {
  TempDir dir;
  const fs::path corpus = dir / "corpus";
  for (const char* name : {"a/b.wav", "a.wav", "a-b.wav", "deep/er/c.wav", "d.wav/e.wav", "x.WAV",
                           "x.wav.bak", ".wav", "wav", "notes.txt"}) {
    test::writeFile(corpus / name, std::string("x"));
  }
  test::writeFile(dir / "outside" / "o.wav", std::string("x"));
  fs::create_directory_symlink(dir / "outside", corpus / "linked_dir");  // not followed
  fs::create_symlink(dir / "outside" / "o.wav", corpus / "linked.wav");  // taken
  fs::create_symlink(dir / "nothing.wav", corpus / "broken.wav");        // no regular file

  // Path order compares names element by element: the directory "a" comes before "a-b.wav" and
  // "a.wav" (a plain string comparison would put "a/b.wav" last of the three, as '/' > '.' > '-').
  const std::vector<std::string> expected = {
      (corpus / "a/b.wav").string(),       (corpus / "a-b.wav").string(),
      (corpus / "a.wav").string(),         (corpus / "d.wav/e.wav").string(),
      (corpus / "deep/er/c.wav").string(), (corpus / "linked.wav").string()};
  // broken.wav has no target and o.wav is reachable only through the skipped linked_dir, so
  // neither is listed.
  EXPECT_EQ(strings(collectWavFiles(corpus)), expected);
}

// A missing path and a path naming a regular file both give an empty list rather than an
// exception.
TEST(CollectWavFilesTest, NoFilesWithoutACorpusDirectory) {
  TempDir dir;
  test::writeFile(dir / "file.wav", std::string("x"));
  EXPECT_TRUE(collectWavFiles(dir / "missing").empty());
  EXPECT_TRUE(collectWavFiles(dir / "file.wav").empty());
}

// collectFiles lets the predicate choose, with case kept, and puts entries whose status cannot be
// read into problems instead of stopping; the predicate here takes b.WAV, c.aiff and sub/d.w64 and
// rejects a.wav and e.txt.
TEST(CollectFilesTest, TakesWhatThePredicateWantsAndListsLoopsWithoutStopping) {
  TempDir dir;
  const fs::path corpus = dir / "corpus";
  for (const char* name : {"a.wav", "b.WAV", "c.aiff", "sub/d.w64", "sub/e.txt"}) {
    test::writeFile(corpus / name, std::string("x"));
  }
  // Resolving either link runs into the system's limit on following links.
  fs::create_symlink("y.wav", corpus / "sub" / "x.wav");  // x -> y -> x
  fs::create_symlink("x.wav", corpus / "sub" / "y.wav");
  fs::create_symlink("nothing.wav", corpus / "dangling.wav");  // not there: no file, no problem
  const FilePredicate upper_and_aiff = [](const fs::path& file) {
    return file.extension() == ".WAV" || file.extension() == ".aiff" || file.extension() == ".w64";
  };
  const CorpusListing listing = collectFiles(corpus, upper_and_aiff);
  EXPECT_EQ(strings(listing.files),
            (std::vector<std::string>{(corpus / "b.WAV").string(), (corpus / "c.aiff").string(),
                                      (corpus / "sub/d.w64").string()}));
  // Both links of the loop are listed, whatever their names, with the system's reason (ELOOP).
  ASSERT_EQ(listing.problems.size(), 2u);
  // Problems come in path order, x.wav before y.wav.
  EXPECT_EQ(listing.problems[0].path, corpus / "sub/x.wav");
  EXPECT_EQ(listing.problems[1].path, corpus / "sub/y.wav");
  EXPECT_EQ(listing.problems[0].reason, "Too many levels of symbolic links");

  // collectWavFiles keeps throwing for the same corpus, naming the first link.
  try {
    // This walk stops at the first unreadable entry; the thrown error carries the link's path and
    // the ELOOP code.
    collectWavFiles(corpus);
    ADD_FAILURE() << "no exception";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1(), corpus / "sub/x.wav");
    EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
  }
}

// A missing path, a regular file and a path below a regular file give neither files nor problems;
// only a corpus that exists as a name but cannot be resolved is reported.
TEST(CollectFilesTest, NothingAndNoProblemWithoutACorpusDirectory) {
  TempDir dir;
  test::writeFile(dir / "file.wav", std::string("x"));
  const FilePredicate all = [](const fs::path&) { return true; };
  for (const fs::path& corpus : {dir / "missing", dir / "file.wav", dir / "file.wav" / "below"}) {
    SCOPED_TRACE(corpus.string());
    const CorpusListing listing = collectFiles(corpus, all);
    EXPECT_TRUE(listing.files.empty());
    EXPECT_TRUE(listing.problems.empty());
  }
  fs::create_symlink("loop", dir / "loop");  // the corpus itself cannot be resolved
  const CorpusListing loop = collectFiles(dir / "loop", all);
  // Exactly one problem, naming the corpus link itself.
  ASSERT_EQ(loop.problems.size(), 1u);
  EXPECT_EQ(loop.problems[0].path, dir / "loop");
}

// ---- Finding a file's expectation --------------------------------------------------------------

TEST(FindExpectationTest, RelativePathFirstThenFileName) {
  // findExpectation tries the file's path relative to the corpus before its bare file name. Keys
  // are compared as written, so a key using backslashes never matches a path built with '/'.
  TempDir dir;
  const fs::path corpus = dir / "corpus";
  for (const char* name : {"a.wav", "sub/a.wav", "sub/deep/a.wav"}) {
    test::writeFile(corpus / name, std::string("x"));
  }
  test::writeFile(dir / "outside" / "target.wav", std::string("x"));
  fs::create_symlink(dir / "outside" / "target.wav", corpus / "link.wav");

  // key is the entry findExpectation must choose, or none when no entry fits.
  struct Case {
    const char* name;
    ExpectationTable expectations;
    fs::path wav;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"relative path over file name",
       {{"a.wav", {1, 0}}, {"sub/a.wav", {2, 1}}},
       corpus / "sub/a.wav",
       "sub/a.wav"},
      {"file name in any subdirectory", {{"a.wav", {1, 0}}}, corpus / "sub/deep/a.wav", "a.wav"},
      {"another separator never matches",
       {{"sub\\deep\\a.wav", {3, 0}}},
       corpus / "sub/deep/a.wav",
       std::nullopt},
      {"no entry", {{"b.wav", {1, 0}}}, corpus / "a.wav", std::nullopt},
      // A link's relative path is its target's, leading out of the corpus...
      {"link: target's relative path",
       {{"../outside/target.wav", {4, 0}}, {"link.wav", {5, 0}}},
       corpus / "link.wav",
       "../outside/target.wav"},
      // ...while its file name is the link's own.
      {"link: own file name",
       {{"target.wav", {6, 0}}, {"link.wav", {5, 0}}},
       corpus / "link.wav",
       "link.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ExpectationMatch> match = findExpectation(c.expectations, corpus, c.wav);
    ASSERT_EQ(match.has_value(), c.key.has_value());
    if (!match) continue;
    EXPECT_EQ(match->key, *c.key);
    // The match must carry the chosen key's own numbers, not those of another entry.
    EXPECT_EQ(match->expectation.expected_triggers, c.expectations.at(*c.key).expected_triggers);
    EXPECT_EQ(match->expectation.tolerance, c.expectations.at(*c.key).tolerance);
  }
}

// ---- Corpus replay ---------------------------------------------------------------------------

std::vector<std::string> resultPaths(const ReplaySummary& s) {
  // The order in which replayCorpus visited the files.
  std::vector<std::string> out;
  for (const ReplayResult& r : s.results) out.push_back(r.wav.string());
  return out;
}

// True when any logged call mentions reset, used to show that replayCorpus itself never resets the
// state machine.
bool anyReset(const CallLog& log) {
  return std::any_of(log.begin(), log.end(), [](const std::string& call) {
    return call.find("reset") != std::string::npos;
  });
}

// Four files in path order with one shared detector and state machine. a/b.wav rises once and
// passes at 1 of 1; a.wav also rises once and fails at 1 of 0 with tolerance 0; bad.wav cannot be
// opened and fails with exit code 2; c.wav, with no expectation, passes at 0, giving 2/4.
TEST(ReplayCorpusTest, ReplaysFilesInOrderAgainstTheManifest) {
  TempDir dir;
  const fs::path corpus = dir / "corpus";
  // Two blocks per loadable file; "bad.wav" is text and fails to open.
  for (const char* name : {"a/b.wav", "a.wav", "c.wav"}) {
    test::writeFile(corpus / name, test::rampWav(960));
  }
  test::writeFile(corpus / "bad.wav", std::string("not a wav file"));
  // Reading stops at the number, after three entries; c.wav has none.
  test::writeFile(dir / "manifest.json", std::string(R"([{"wav": "a/b.wav", "expected_triggers": 1},
                                  {"wav": "a.wav", "expected_triggers": 0},
                                  {"wav": "bad.wav"}, 5, {"wav": "c.wav"}])"));
  const std::string a_b = (corpus / "a/b.wav").string(), a = (corpus / "a.wav").string(),
                    bad = (corpus / "bad.wav").string(), c = (corpus / "c.wav").string();
  const std::string errors =
      "manifest parse failed: [json.exception.type_error.306] cannot use value() with number\n"
      "error: " +
      bad + ": WAV open failed (drwav_init_file_w)\n";

  // Quiet removes the PASS/FAIL lines and the summary from stdout, but the stderr messages are the
  // same both times.
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    CallLog log;
    ScriptedDetector detector(log, {});
    // One state machine for all files: a/b.wav rises in its second block; a.wav starts in 3,
    // which is a rise again because each file starts from state 0.
    ScriptedStateMachine state_machine(log, {0, 3, 3, 3, 0, 0});
    ReplayConfig cfg;
    cfg.quiet = quiet;

    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    const ReplaySummary s =
        replayCorpus(corpus, cfg, detector, state_machine, dir / "manifest.json");

    EXPECT_EQ(resultPaths(s), (std::vector<std::string>{a_b, a, bad, c}));
    EXPECT_EQ(s.total, 4);
    EXPECT_EQ(s.passed, 2);
    EXPECT_EQ(s.failed, 2);
    ASSERT_EQ(s.results.size(), 4u);
    // a.wav's one trigger is at 0.0 s because its first block already reads state 3.
    EXPECT_EQ(s.results[1].triggers, (std::vector<TriggerEvent>{{0.0, 0.0f, "Triggered"}}));
    // bad.wav fails to open and its result keeps exit code 2.
    EXPECT_EQ(s.results[2].exit_code, 2);
    EXPECT_EQ(s.results[3].expected_triggers, std::nullopt);
    // The state machine is shared across files and no reset call is logged between them.
    EXPECT_FALSE(anyReset(log));
    EXPECT_EQ(err.text(), errors);
    EXPECT_EQ(out.text(), quiet ? ""
                                : "PASS  " + a_b +
                                      "  observed=1 expected=1 (tolerance +/-0)\n"
                                      "FAIL  " +
                                      a +
                                      "  observed=1 expected=0 (tolerance +/-0)\n"
                                      "PASS  " +
                                      c +
                                      "  observed=0 expected=n/a (tolerance +/-0)\n"
                                      "Replay corpus: 2/4 passed\n");
  }
}

// Expectation keys come out the same however the corpus path is spelled: plain, with a trailing
// slash, with a '.' component, through a '..' detour or through a link to the directory.
// link.wav's key follows its target, so ../outside/target.wav is the one found.
TEST(ReplayCorpusTest, RelativeKeysWhateverTheSpellingOfTheCorpusDirectory) {
  TempDir dir;
  const fs::path corpus = dir / "corpus";
  test::writeFile(corpus / "deep" / "a.wav", test::rampWav(480));
  test::writeFile(dir / "outside" / "target.wav", test::rampWav(480));
  fs::create_symlink(dir / "outside" / "target.wav", corpus / "link.wav");
  // sub is created so that sub/../corpus names a real path.
  fs::create_directory(dir / "sub");
  fs::create_directory_symlink(corpus, dir / "corpus_link");
  const ExpectationTable expectations = {{"deep/a.wav", {1, 0}}, {"../outside/target.wav", {2, 0}}};

  for (const fs::path& spelling : {corpus, fs::path(corpus.string() + "/"), corpus / ".",
                                   dir / "sub" / ".." / "corpus", dir / "corpus_link"}) {
    SCOPED_TRACE(spelling.string());
    CallLog log;
    ScriptedDetector detector(log, {});
    ScriptedStateMachine state_machine(log, {});
    ReplayConfig cfg;
    cfg.quiet = true;

    const ReplaySummary s = replayCorpus(spelling, cfg, detector, state_machine, expectations);

    // Results come in path order: deep/a.wav before link.wav.
    ASSERT_EQ(s.results.size(), 2u);
    EXPECT_EQ(s.results[0].expected_triggers, std::optional<std::int32_t>(1));  // deep/a.wav
    EXPECT_EQ(s.results[1].expected_triggers, std::optional<std::int32_t>(2));  // link.wav
  }
}

// A missing corpus is not an error: nothing is replayed, no component is called, and the summary
// still prints 0/0.
TEST(ReplayCorpusTest, MissingCorpusReportsNoneOfNone) {
  TempDir dir;
  CallLog log;
  ScriptedDetector detector(log, {});
  ScriptedStateMachine state_machine(log, {});

  StreamCapture out(std::cout);
  const ReplaySummary s =
      replayCorpus(dir / "missing", ReplayConfig{}, detector, state_machine, fs::path());

  EXPECT_TRUE(s.results.empty());
  EXPECT_EQ(s.total, 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(out.text(), "Replay corpus: 0/0 passed\n");
}

// A manifest far too deep is refused with the depth message instead of being walked, and the
// corpus is still replayed.
TEST(ReplayCorpusTest, DeeplyNestedManifestIsAParseFailure) {
  // Deep enough to overflow the stack of anything that walks the value recursively.
  constexpr int kLevels = 100000;
  const std::vector<std::pair<const char*, std::string>> manifests = {
      {"top-level array", nested("[", "]", kLevels)},
      {"\"files\" member", R"({"files": )" + nested("[", "]", kLevels) + "}"},
  };
  TempDir dir;
  test::writeFile(dir / "corpus" / "a.wav", test::rampWav(480));
  for (const auto& [name, text] : manifests) {
    SCOPED_TRACE(name);
    test::writeFile(dir / "manifest.json", text);
    CallLog log;
    ScriptedDetector detector(log, {});
    ScriptedStateMachine state_machine(log, {});

    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    const ReplaySummary s = replayCorpus(dir / "corpus", ReplayConfig{}, detector, state_machine,
                                         dir / "manifest.json");

    EXPECT_EQ(err.text(), "manifest parse failed: manifest nested deeper than 64 levels\n");
    EXPECT_EQ(s.passed, 1);  // replayed without an expectation
  }
}

// File system errors are thrown rather than turned into results: the overlong manifest name and
// the self-linked file each end the call with an exception. In neither case does anything reach
// stdout, not even the summary line.
TEST(ReplayCorpusTest, FileSystemErrorsPassToTheCaller) {
  TempDir dir;
  const fs::path corpus = dir / "corpus";
  test::writeFile(corpus / "a.wav", test::rampWav(480));
  CallLog log;
  ScriptedDetector detector(log, {});
  ScriptedStateMachine state_machine(log, {});
  StreamCapture out(std::cout);

  // A name longer than any file system allows: whether it exists cannot be answered.
  const fs::path overlong_manifest = dir / std::string(300, 'm');
  EXPECT_THROW(replayCorpus(corpus, ReplayConfig{}, detector, state_machine, overlong_manifest),
               fs::filesystem_error);

  // A link to itself has no status to read.
  fs::create_symlink("loop.wav", corpus / "loop.wav");
  EXPECT_THROW(replayCorpus(corpus, ReplayConfig{}, detector, state_machine, fs::path()),
               fs::filesystem_error);

  EXPECT_EQ(out.text(), "");
}

// before_file receives the zero-based index, the total and the path before any component call for
// that file, and after_file receives the finished result, so the two bracket each file's process,
// update and state calls.
TEST(ReplayCorpusTest, ObserverSeesEachFileAroundItsReplay) {
  TempDir dir;
  const fs::path corpus = dir / "corpus";
  test::writeFile(corpus / "a.wav", test::rampWav(480));
  test::writeFile(corpus / "b.wav", test::rampWav(480));
  CallLog log;
  ScriptedDetector detector(log, {0.5f, 0.25f});
  // Each file is one block: a.wav reaches state 3 and counts one trigger with no table entry,
  // b.wav stays at 0 and meets its expectation of 0, so both pass.
  ScriptedStateMachine state_machine(log, {3, 0});
  CorpusObserver observer;
  // Resetting between files is the observer's business, never the replay's.
  observer.before_file = [&](std::size_t index, std::size_t total, const fs::path& wav) {
    log.push_back("before " + std::to_string(index) + "/" + std::to_string(total) + " " +
                  wav.filename().string());
    state_machine.reset();
  };
  observer.after_file = [&](const ReplayResult& r) {
    log.push_back("after " + r.wav.filename().string() + " observed " +
                  std::to_string(r.observed_triggers));
  };

  StreamCapture out(std::cout);
  const ReplaySummary s = replayCorpus(corpus, ReplayConfig{}, detector, state_machine,
                                       ExpectationTable{{"b.wav", {0, 0}}}, observer);

  // The reset entries come from the observer's lambda, one right after each before entry.
  const CallLog expected = {"before 0/2 a.wav",
                            "state machine reset",
                            "process 480 [0..479]",
                            "update 0.5 10",
                            "state 3",
                            "after a.wav observed 1",
                            "before 1/2 b.wav",
                            "state machine reset",
                            "process 480 [0..479]",
                            "update 0.25 10",
                            "state 0",
                            "after b.wav observed 0"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(s.passed, 2);
  // b.wav's entry from the table reaches its result.
  EXPECT_EQ(s.results[1].expected_triggers, std::optional<std::int32_t>(0));
}

}  // namespace
}  // namespace tv
