// End-to-end tests of the evaluation's numbers in tv-replay: intervals at --confidence, groups by
// tags and folders (adding up to the corpus totals, the same for any --jobs and merged shards),
// the nearest misses with the thresholds that would have hit them, and --alpha's gate.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tv::test::ChildRun;
using tv::test::readFile;
using tv::test::runTool;
using tv::test::TempDir;
using tv::test::writeFile;

// Parses a whole report file; text that is not valid JSON makes json::parse throw, which gtest
// records as a failure of the running test.
json readJson(const fs::path& path) { return json::parse(readFile(path)); }

// Plain substring search, used to look for console lines and report keys without parsing anything.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Builds a quiet run of the demo corpus against its own manifest, with the test's options appended
// after the fixed ones; "-q" stays at index 4, which the misses test relies on when it erases that
// element to get console output.
std::vector<std::string> demoRun(std::vector<std::string> extra) {
  std::vector<std::string> args = {"run", "demo", "--manifest", "demo/manifest.json", "-q"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The demo corpus (10 events in 5 files) with a tags table naming two of its files.
void writeTaggedDemo(const TempDir& dir) {
  // The demo command writes the corpus into a folder named demo, the folder that demoRun's corpus
  // and manifest arguments both name.
  ASSERT_EQ(runTool(dir.path(), {"demo", "demo"}).status, 0);
  // The header's file column keys each row by file name; only two of the five files get an snr
  // value, so the rest fall into "(untagged)" groups.
  writeFile(dir / "tags.csv", std::string("file,snr\nbeeps_3.wav,0dB\nsmoke_4.wav,10dB\n"));
}

TEST(CliNumbers, IntervalsAtTheAskedLevelAndGroupsThatAddUp) {
  TempDir dir;
  writeTaggedDemo(dir);
  // Groups by the snr tag and by the first folder level below the corpus, and asks for 90%
  // intervals in the evaluation report read below.
  ASSERT_EQ(runTool(dir.path(), demoRun({"--confidence", "0.9", "--tags", "tags.csv", "--group-by",
                                         "snr,dir:1", "--eval-report", "e.json"}))
                .status,
            0);
  const json report = readJson(dir / "e.json");
  const json& m = report["metrics"];
  EXPECT_EQ(m["confidence"], 0.9);
  // 0 misses of 10 at 90%: SciPy's binomtest(0, 10).proportion_ci(0.9, 'exact').
  EXPECT_EQ(m["miss_rate_ci"][0], 0.0);
  EXPECT_NEAR(m["miss_rate_ci"][1].get<double>(), 0.25886555089334723, 1e-9);
  EXPECT_TRUE(m["latency_p90_s_ci"].is_null());  // 10 hits are too few for a p90 interval
  const json& groups = report["groups"];
  // In value order: alarm untagged (the negative hum_0.wav), alarm 0dB, alarm 10dB, doorbell.
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0]["group"], json({{"dir:1", "alarm"}, {"snr", "(untagged)"}}));
  EXPECT_EQ(groups[1]["group"], json({{"dir:1", "alarm"}, {"snr", "0dB"}}));
  EXPECT_EQ(groups[3]["group"], json({{"dir:1", "doorbell"}, {"snr", "(untagged)"}}));
  // Every count summed over the groups must equal the corpus total, so each file and event lands
  // in exactly one group and none is dropped or counted twice.
  for (const char* count : {"events", "hits", "misses", "false_accepts", "files"}) {
    SCOPED_TRACE(count);
    std::int64_t sum = 0;
    for (const json& row : groups) sum += row[count].get<std::int64_t>();
    EXPECT_EQ(sum, m[count].get<std::int64_t>());
  }
}

TEST(CliNumbers, SameFiguresForAnyJobsAndMergedShards) {
  TempDir dir;
  writeTaggedDemo(dir);
  const std::vector<std::string> grouped = {"--tags",         "tags.csv", "--group-by", "snr",
                                            "--on-threshold", "0.749",    "--sweep",    "0.5,0.75"};
  // Each run shares the grouping, threshold and sweep options and differs only in its extra
  // arguments and report name; the statuses of these runs are not checked, only the reports they
  // leave.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = grouped;
    args.insert(args.end(), extra.begin(), extra.end());
    return runTool(dir.path(), demoRun(args));
  };
  with({"--jobs", "1", "--eval-report", "one.json"});
  with({"--jobs", "3", "--eval-report", "three.json"});
  // Shards 1/2 and 2/2 split the corpus between them; each writes a partial report that merge then
  // combines.
  with({"--shard", "1/2", "--eval-report", "s1.json"});
  with({"--shard", "2/2", "--eval-report", "s2.json"});
  ASSERT_EQ(runTool(dir.path(), {"merge", "merged.json", "s1.json", "s2.json"}).status, 0);
  const std::string one = readFile(dir / "one.json");
  EXPECT_TRUE(contains(one, "\"groups\""));
  // Byte equality means neither the content nor the order of files and groups may depend on how
  // many jobs ran.
  EXPECT_EQ(one, readFile(dir / "three.json"));
  const json merged = readJson(dir / "merged.json");
  const json single = json::parse(one);
  // Only the metrics and groups are compared for the merged report, not its full text.
  EXPECT_EQ(merged["metrics"], single["metrics"]);
  EXPECT_EQ(merged["groups"], single["groups"]);
}

TEST(CliNumbers, MissesCarryTheirPeakAndTheThresholdThatWouldHaveHitThem) {
  TempDir dir;
  writeTaggedDemo(dir);
  // The bursts peak near 0.75: at 0.76 every event is missed.
  std::vector<std::string> args = demoRun({"--on-threshold", "0.76", "--eval-report", "e.json"});
  // Removing "-q" by position relies on demoRun placing it at index 4; the console then prints the
  // nearest misses this test looks for.
  args.erase(args.begin() + 4);  // not quiet: the console lists the nearest misses
  const ChildRun run = runTool(dir.path(), args);
  // With every event missed the run fails its expectations and exits with 1.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.out, "Nearest misses")) << run.out;
  const json report = readJson(dir / "e.json");
  std::size_t misses = 0;
  for (const json& file : report["files"]) {
    for (const json& miss : file["misses"]) {
      ++misses;
      ASSERT_TRUE(miss["peak_confidence"].is_number());
      ASSERT_TRUE(miss["hit_threshold"].is_number());
      // A miss's hit threshold must lie at or below its peak, and below 0.76 since the event was
      // missed at 0.76 itself.
      EXPECT_LE(miss["hit_threshold"].get<double>(), miss["peak_confidence"].get<double>());
      EXPECT_LT(miss["hit_threshold"].get<double>(), 0.76);
    }
  }
  // The demo corpus has ten events, so all ten must be listed as misses.
  EXPECT_EQ(misses, 10u);
  // A run just below the threshold that would have hit the first miss hits that event.
  const json& first = report["files"][0]["misses"][0];
  // Going 1e-6 under the reported threshold puts the run just below it; std::to_string prints six
  // decimals, so a threshold of 0.7485 gives "0.748499".
  const std::string threshold = std::to_string(first["hit_threshold"].get<double>() - 1e-6);
  runTool(dir.path(), demoRun({"--on-threshold", threshold, "--eval-report", "at.json"}));
  const json at = readJson(dir / "at.json")["files"][0];
  // The first miss's event must leave the first file's misses and appear among its hits; this
  // run's exit status is not checked.
  for (const json& miss : at["misses"]) EXPECT_NE(miss["event"], first["event"]);
  bool hit = false;
  for (const json& h : at["hits"]) hit = hit || h["event"] == first["event"];
  EXPECT_TRUE(hit);
}

TEST(CliNumbers, AlphaFailsOnlySignificantRegressions) {
  TempDir dir;
  writeTaggedDemo(dir);
  // At the default threshold the demo run has no misses, as the 0-of-10 interval in the first test
  // also shows, so base.json holds only hits.
  ASSERT_EQ(runTool(dir.path(), demoRun({"--eval-report", "base.json"})).status, 0);
  // One miss more of ten events is no evidence (McNemar p = 0.5); ten of ten is (p = 1/1024).
  json one_miss = readJson(dir / "base.json");
  // Moving the first file's first hit into its misses, with a null hit threshold, makes exactly
  // one hit->miss change against base.json.
  json& file = one_miss["files"][0];
  file["misses"].push_back(
      {{"event", file["hits"][0]["event"]}, {"peak_confidence", 0.5}, {"hit_threshold", nullptr}});
  file["hits"].erase(0);
  writeFile(dir / "one.json", one_miss.dump());
  // At 0.8, above the bursts' peaks near 0.75, every event is missed, giving ten hit->miss changes
  // against base.json.
  ASSERT_EQ(
      runTool(dir.path(), demoRun({"--on-threshold", "0.8", "--eval-report", "all.json"})).status,
      1);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string part;
  };
  // Without --alpha any new miss is a regression and exits 1; with --alpha 0.05 a single new miss
  // (p=0.5) passes, while ten new misses (p=1/1024, printed 0.0010) fail.
  const std::vector<Case> cases = {
      {{"base.json", "one.json"}, 1, "REGRESSION  alarm/garage/beeps_3.wav: new miss"},
      {{"base.json", "one.json", "--alpha", "0.05"},
       0,
       "misses: hit->miss 1, miss->hit 0, exact one-sided McNemar p=0.5000"},
      {{"base.json", "one.json", "--alpha", "0.05"}, 0, "not significant at alpha 0.05  "},
      {{"base.json", "all.json", "--alpha", "0.05"},
       1,
       "REGRESSION  misses significantly worse: hit->miss 10, miss->hit 0, exact one-sided "
       "McNemar p=0.0010 <= alpha 0.05"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"diff"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Labels the case by its second report and whether --alpha was given, since two cases share
    // the same pair of files.
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " with --alpha" : ""));
    const ChildRun diff = runTool(dir.path(), args);
    EXPECT_EQ(diff.status, c.status);
    EXPECT_TRUE(contains(diff.out, c.part)) << diff.out;
  }
}

TEST(CliNumbers, BadConditionsAreRefusedWithTheReason) {
  TempDir dir;
  writeTaggedDemo(dir);
  // The header names key instead of file, so the tags table has no column to join on and the run
  // is refused with status 66.
  writeFile(dir / "nofile.csv", std::string("key,snr\nbeeps_3.wav,0dB\n"));
  const ChildRun no_column = runTool(dir.path(), demoRun({"--tags", "nofile.csv"}));
  EXPECT_EQ(no_column.status, 66);
  EXPECT_TRUE(contains(no_column.err, "nofile.csv: line 1: the header names no \"file\" column"))
      << no_column.err;
  // A folder depth of 0 is a usage error with status 64, unlike the unreadable tags table.
  const ChildRun bad_depth = runTool(dir.path(), demoRun({"--group-by", "dir:0"}));
  EXPECT_EQ(bad_depth.status, 64);
  EXPECT_TRUE(contains(bad_depth.err, "dir:N must be a whole number >= 1")) << bad_depth.err;
}

}  // namespace
