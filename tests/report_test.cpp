// Tests of the JSON report writer: the exact report text of each form, the members of a file
// object, the counts, and the failures that must leave the file system as it was.
#include "replay/report.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "replay/report_json.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tv::test::readFile;
using tv::test::TempDir;
using tv::test::writeFile;

// Writes `results` with the list form into a fresh directory and returns the file's text.
std::string listReport(const std::vector<tv::ReplayResult>& results) {
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros need a void function, so after
  // a failed write the file is still read and its text returned.
  TempDir dir;
  const fs::path out = dir / "report.json";
  EXPECT_TRUE(tv::writeJsonOutput(out, results));
  return readFile(out);
}

// Parsing lets tests check members and counts without depending on the report's spacing or key
// order.
json parsedListReport(const std::vector<tv::ReplayResult>& results) {
  return json::parse(listReport(results));
}

// The self-check's report of one default result, line for line; the last line has no newline.
const char* const kDefaultResultReport =
    "{\n"
    "  \"config_path\": \"\",\n"
    "  \"files\": [\n"
    "    {\n"
    "      \"channels\": 1,\n"
    "      \"duration_s\": 0.0,\n"
    "      \"expected_triggers\": null,\n"
    "      \"frames_out\": 0,\n"
    "      \"observed_triggers\": 0,\n"
    "      \"pass\": true,\n"
    "      \"sample_rate\": 0,\n"
    "      \"tolerance\": 0,\n"
    "      \"triggers\": [],\n"
    "      \"wav\": \"\"\n"
    "    }\n"
    "  ],\n"
    "  \"profile_path\": \"\",\n"
    "  \"summary\": {\n"
    "    \"failed\": 0,\n"
    "    \"passed\": 1,\n"
    "    \"total\": 1\n"
    "  }\n"
    "}";

TEST(ReportText, DefaultResultGivesTheTwentyThreeLineReportOverALongerOldFile) {
  TempDir dir;
  const fs::path out = dir / "report.json";
  writeFile(out, std::string(4000, 'x'));  // an earlier, longer report must vanish entirely
  ASSERT_TRUE(tv::writeJsonOutput(out, std::vector<tv::ReplayResult>{tv::ReplayResult{}}));
  // The whole file text is compared, not a prefix, so any of the old 4000 bytes left after the
  // closing brace would make the comparison fail.
  EXPECT_EQ(readFile(out), kDefaultResultReport);
}

// With no results the summary still appears with all three counts 0, and files is written inline
// as an empty array.
TEST(ReportText, EmptyListHasEmptyFilesAndZeroCounts) {
  EXPECT_EQ(listReport({}),
            "{\n"
            "  \"config_path\": \"\",\n"
            "  \"files\": [],\n"
            "  \"profile_path\": \"\",\n"
            "  \"summary\": {\n"
            "    \"failed\": 0,\n"
            "    \"passed\": 0,\n"
            "    \"total\": 0\n"
            "  }\n"
            "}");
}

// Every member of a file object filled: key order, "error" between "duration_s" and
// "expected_triggers", an expected count of 0 (not null), the minus sign, whole doubles with ".0",
// 0.9f widened to double, non-ASCII left unescaped, and neither exit_code nor trigger_output.
TEST(ReportText, FilledResultIsWrittenMemberByMember) {
  tv::ReplayResult r;
  r.exit_code = 0;  // pass false still counts as failed
  r.wav =
      "rec/se\xc3\xb1"
      "al 1.wav";
  r.duration_s = 2.0;
  r.sample_rate = 48000;
  r.frames_out = 96000;
  // An expectation of 0 is set rather than left empty, so the report writes 0 where an unset one
  // gives null.
  r.expected_triggers = 0;
  r.observed_triggers = 2;
  r.tolerance = -1;
  r.pass = false;
  // Events keep the order given, 1.0 s before 0.51 s, with no sorting by time; 0.9f is not exact
  // in float, so widened to double it prints as 0.8999999761581421, while 1.0f prints as 1.0.
  r.triggers = {{1.0, 1.0f, "Triggered"}, {0.51, 0.9f, "Triggered"}};
  // No member of this event appears anywhere in the expected text, because only triggers is
  // written.
  r.trigger_output = {{9.0, 0.5f, "Other"}};
  // An empty error string still produces the member, whereas an unset error omits it.
  r.error = "";
  EXPECT_EQ(listReport({r}),
            "{\n"
            "  \"config_path\": \"\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"channels\": 1,\n"
            "      \"duration_s\": 2.0,\n"
            "      \"error\": \"\",\n"
            "      \"expected_triggers\": 0,\n"
            "      \"frames_out\": 96000,\n"
            "      \"observed_triggers\": 2,\n"
            "      \"pass\": false,\n"
            "      \"sample_rate\": 48000,\n"
            "      \"tolerance\": -1,\n"
            "      \"triggers\": [\n"
            "        {\n"
            "          \"confidence\": 1.0,\n"
            "          \"state\": \"Triggered\",\n"
            "          \"t_s\": 1.0\n"
            "        },\n"
            "        {\n"
            "          \"confidence\": 0.8999999761581421,\n"
            "          \"state\": \"Triggered\",\n"
            "          \"t_s\": 0.51\n"
            "        }\n"
            "      ],\n"
            "      \"wav\": \"rec/se\xc3\xb1"
            "al 1.wav\"\n"
            "    }\n"
            "  ],\n"
            "  \"profile_path\": \"\",\n"
            "  \"summary\": {\n"
            "    \"failed\": 1,\n"
            "    \"passed\": 0,\n"
            "    \"total\": 1\n"
            "  }\n"
            "}");
}

// The corpus form echoes the configuration's paths and copies counts that disagree with the list.
TEST(ReportText, CorpusFormWritesConfigPathsAndTheRecordsCountsAsTheyAre) {
  tv::ReplayConfig cfg;
  cfg.config_path = "conf/main.json";
  // The profile path keeps its "./" and its space in the output, so paths are written without
  // normalization.
  cfg.profile_path = "profiles/./a b.json";
  tv::ReplaySummary summary;
  summary.results = {tv::ReplayResult{}};
  summary.total = 7;
  summary.passed = 0;
  // The report shows total 7 and failed -3 although the list holds one passing result, so this
  // form writes the stored counts without recounting.
  summary.failed = -3;
  TempDir dir;
  ASSERT_TRUE(tv::writeJsonOutput(dir / "corpus.json", cfg, summary));
  EXPECT_EQ(readFile(dir / "corpus.json"),
            "{\n"
            "  \"config_path\": \"conf/main.json\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"channels\": 1,\n"
            "      \"duration_s\": 0.0,\n"
            "      \"expected_triggers\": null,\n"
            "      \"frames_out\": 0,\n"
            "      \"observed_triggers\": 0,\n"
            "      \"pass\": true,\n"
            "      \"sample_rate\": 0,\n"
            "      \"tolerance\": 0,\n"
            "      \"triggers\": [],\n"
            "      \"wav\": \"\"\n"
            "    }\n"
            "  ],\n"
            "  \"profile_path\": \"profiles/./a b.json\",\n"
            "  \"summary\": {\n"
            "    \"failed\": -3,\n"
            "    \"passed\": 0,\n"
            "    \"total\": 7\n"
            "  }\n"
            "}");
}

TEST(ReportCounts, ListFormCountsByPassAloneWhateverTheExitCode) {
  std::vector<tv::ReplayResult> results(5);
  results[0].exit_code = 2;  // passes despite a load-failure code
  results[1].pass = false;   // fails despite exit code 0
  results[2].pass = false;
  results[2].exit_code = 1;
  results[3].exit_code = 1;
  // Results 0 and 3 pass with nonzero exit codes while 1 and 2 fail, giving 3 passed and 2 failed;
  // the summary is compared as parsed JSON, so its key order does not matter.
  const json doc = parsedListReport(results);
  EXPECT_EQ(doc["summary"], json::parse(R"({"failed": 2, "passed": 3, "total": 5})"));
  EXPECT_EQ(doc["files"].size(), 5u);
}

TEST(ReportCounts, SingleFormCountsTheOneResultByItsPass) {
  for (const bool pass : {true, false}) {
    SCOPED_TRACE(pass ? "pass" : "fail");
    tv::ReplayConfig cfg;
    cfg.config_path = "c.json";
    tv::ReplayResult r;
    r.pass = pass;
    r.exit_code = pass ? 1 : 0;  // the code must not decide the count
    // A new TempDir per iteration keeps the fail case from reading the file the pass case wrote.
    TempDir dir;
    ASSERT_TRUE(tv::writeJsonOutput(dir / "single.json", cfg, r));
    const json doc = json::parse(readFile(dir / "single.json"));
    EXPECT_EQ(doc["summary"]["total"], 1);
    EXPECT_EQ(doc["summary"]["passed"], pass ? 1 : 0);
    EXPECT_EQ(doc["summary"]["failed"], pass ? 0 : 1);
    EXPECT_EQ(doc["config_path"], "c.json");
    ASSERT_EQ(doc["files"].size(), 1u);
    EXPECT_EQ(doc["files"][0]["pass"], pass);
  }
}

// One member of resultToJson's object, as the report would write it, for one changed field.
struct MemberCase {
  const char* name;
  // Applied to a default-constructed result before conversion; a lambda that does nothing tests
  // the default value.
  std::function<void(tv::ReplayResult&)> change;
  // A JSON Pointer into the object resultToJson returns, such as /triggers/0/confidence.
  const char* pointer;
  std::optional<std::string> text;  // nothing: the member must be absent
};

TEST(ResultToJson, MembersForTheEdgeValuesOfEachField) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case changes one field of a default result and compares the member's compact dump: a
  // whole double keeps its ".0", NaN becomes null, the uint64 and uint32 maxima are written in
  // full digits, and each backslash is escaped to two.
  const MemberCase cases[] = {
      {"no expectation is null", [](tv::ReplayResult&) {}, "/expected_triggers", "null"},
      {"expectation of zero", [](tv::ReplayResult& r) { r.expected_triggers = 0; },
       "/expected_triggers", "0"},
      {"no error, no member", [](tv::ReplayResult&) {}, "/error", std::nullopt},
      {"empty error is kept", [](tv::ReplayResult& r) { r.error = ""; }, "/error", "\"\""},
      {"negative tolerance", [](tv::ReplayResult& r) { r.tolerance = -3; }, "/tolerance", "-3"},
      {"whole duration", [](tv::ReplayResult& r) { r.duration_s = 1.0; }, "/duration_s", "1.0"},
      {"NaN duration", [nan](tv::ReplayResult& r) { r.duration_s = nan; }, "/duration_s", "null"},
      {"largest frame count",
       [](tv::ReplayResult& r) { r.frames_out = std::numeric_limits<std::uint64_t>::max(); },
       "/frames_out", "18446744073709551615"},
      {"largest rate", [](tv::ReplayResult& r) { r.sample_rate = 4294967295u; }, "/sample_rate",
       "4294967295"},
      {"backslashes doubled", [](tv::ReplayResult& r) { r.wav = "C:\\rec\\a.wav"; }, "/wav",
       "\"C:\\\\rec\\\\a.wav\""},
      {"confidence 0.75 stays short",
       [](tv::ReplayResult& r) {
         // 0.75 is exact in float, so widening to double adds no digits, unlike 0.9f.
         r.triggers = {{0.25, 0.75f, "Triggered"}};
       },
       "/triggers/0/confidence", "0.75"},
      {"whole time",
       [](tv::ReplayResult& r) {
         // A whole time of 3.0 keeps its decimal point, marking the value as a float.
         r.triggers = {{3.0, 0.5f, "Armed"}};
       },
       "/triggers/0/t_s", "3.0"},
      {"state as given",
       [](tv::ReplayResult& r) {
         // The state string is copied as given; it need not be "Triggered".
         r.triggers = {{3.0, 0.5f, "Armed"}};
       },
       "/triggers/0/state", "\"Armed\""},
      {"trigger_output is not written",
       [](tv::ReplayResult& r) {
         // The trigger_output event must not reach the object, so triggers stays the default empty
         // array.
         r.trigger_output = {{1.0, 1.0f, "Triggered"}};
       },
       "/triggers", "[]"},
  };
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.name);
    tv::ReplayResult r;
    c.change(r);
    const json f = tv::resultToJson(r);
    const json::json_pointer at(c.pointer);
    // An absent expected text means the member must not exist, so only its presence is checked and
    // the dump is skipped.
    if (!c.text) {
      EXPECT_FALSE(f.contains(at));
      continue;
    }
    // ASSERT ends this case when the member is missing, so the dump is only taken from a member
    // that exists.
    ASSERT_TRUE(f.contains(at));
    EXPECT_EQ(f[at].dump(), *c.text);
  }
}

TEST(ResultToJson, KindsOfTheMembersAndNothingElse) {
  tv::ReplayResult r;
  r.expected_triggers = 4;
  r.exit_code = 2;
  r.triggers = {{1.0, 1.0f, "Triggered"}};
  const json f = tv::resultToJson(r);
  // channels, frames_out and sample_rate must be unsigned while expected_triggers,
  // observed_triggers and tolerance are signed; nlohmann::json's type() keeps that distinction.
  const std::vector<std::pair<std::string, json::value_t>> kinds = {
      {"channels", json::value_t::number_unsigned},
      {"duration_s", json::value_t::number_float},
      {"expected_triggers", json::value_t::number_integer},
      {"frames_out", json::value_t::number_unsigned},
      {"observed_triggers", json::value_t::number_integer},
      {"pass", json::value_t::boolean},
      {"sample_rate", json::value_t::number_unsigned},
      {"tolerance", json::value_t::number_integer},
      {"triggers", json::value_t::array},
      {"wav", json::value_t::string},
  };
  ASSERT_EQ(f.size(), kinds.size());  // no "error", "exit_code" or "trigger_output"
  for (const auto& [key, kind] : kinds) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(f.contains(key));
    EXPECT_EQ(f[key].type(), kind);
  }
  const json& tev = f["triggers"][0];
  // Each trigger object holds exactly three members: time, confidence and state.
  EXPECT_EQ(tev.size(), 3u);
  EXPECT_EQ(tev["t_s"].type(), json::value_t::number_float);
  EXPECT_EQ(tev["confidence"].type(), json::value_t::number_float);
  EXPECT_EQ(tev["state"].type(), json::value_t::string);
}

// Places the writer cannot open: it answers false and creates nothing.
TEST(ReportFailure, UnopenablePathsGiveFalseAndNoFile) {
  TempDir dir;
  // A regular file called plain serves as a parent path component that is not a directory.
  writeFile(dir / "plain", std::string("not a directory"));
  fs::create_directories(dir / "a_directory");
  const struct {
    const char* name;
    fs::path path;
  } cases[] = {
      {"directory missing", dir / "missing" / "report.json"},
      {"below a regular file", dir / "plain" / "report.json"},
      {"names a directory", dir / "a_directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(tv::writeJsonOutput(c.path, std::vector<tv::ReplayResult>{}));
    // Every failing case must leave no regular file at the target path.
    EXPECT_FALSE(fs::is_regular_file(c.path));
  }
  // Afterwards the directory and the plain file must be unchanged, so a failed open neither
  // replaced the directory nor wrote into the file.
  EXPECT_TRUE(fs::is_directory(dir / "a_directory"));
  EXPECT_EQ(readFile(dir / "plain"), "not a directory");
}

// /dev/full opens but refuses every byte; a report larger than the stream's buffer is written
// straight through, so the failure shows in the stream's state.
TEST(ReportFailure, FailedWriteGivesFalse) {
  // The test is skipped on systems without that device.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::vector<tv::ReplayResult> results(200);
  // The expected false shows that the answer reflects failed writes, not only a failed open.
  EXPECT_FALSE(tv::writeJsonOutput("/dev/full", results));
}

// A string the encoder refuses throws before the file is opened, so an existing report survives.
TEST(ReportFailure, InvalidUtf8ThrowsAndLeavesTheOldReportIntact) {
  // Each case puts bytes that are not valid UTF-8 into one string member of the result.
  const struct {
    const char* name;
    std::function<void(tv::ReplayResult&)> change;
  } cases[] = {
      {"file name not UTF-8", [](tv::ReplayResult& r) { r.wav = "take\xff.wav"; }},
      {"error message not UTF-8", [](tv::ReplayResult& r) { r.error = "bad \xc3("; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path out = dir / "report.json";
    writeFile(out, std::string(kDefaultResultReport));
    tv::ReplayResult r;
    c.change(r);
    // nlohmann::json's dump throws type_error on invalid UTF-8 under its default error handler,
    // and the test requires that exception to leave writeJsonOutput.
    EXPECT_THROW(tv::writeJsonOutput(out, std::vector<tv::ReplayResult>{r}), json::type_error);
    // The file was seeded with the default-result text, so reading it back byte for byte would
    // reveal any truncation or partial write.
    EXPECT_EQ(readFile(out), kDefaultResultReport);
  }
}

}  // namespace
