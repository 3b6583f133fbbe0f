// End-to-end tests of event evaluation in tv-replay: the built program runs on the demo corpus and
// on tiny crafted corpora; the evaluation report, the console lines, gates, sweeps and the diff
// command's exit statuses are checked.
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

json readJson(const fs::path& path) { return json::parse(readFile(path)); }

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// 16-bit mono at 48000 Hz: 100 ms of silence, then per burst 100 ms at a quarter of full scale and
// 300 ms of silence. With the default settings each burst triggers once, at its second block:
// 0.11 s, 0.51 s, ... (20 ms above the threshold arms it, block start times).
tv::test::Bytes burstsWav(int bursts) {
  std::vector<std::int16_t> samples(4800, 0);
  for (int i = 0; i < bursts; ++i) {
    samples.insert(samples.end(), 4800, 8192);
    samples.insert(samples.end(), 14400, 0);
  }
  return tv::test::canonicalWav(1, 1, 48000, 16, tv::test::pcm16(samples));
}

// A demo corpus in `dir`/demo.
void writeDemo(const TempDir& dir) { ASSERT_EQ(runTool(dir.path(), {"demo", "demo"}).status, 0); }

// ---- The demo corpus, end to end ---------------------------------------------------------------

TEST(CliEval, DemoCorpusReportHoldsTheMetricsOfItsAnnotations) {
  TempDir dir;
  writeDemo(dir);
  const ChildRun run = runTool(dir.path(), {"run", "demo", "--manifest", "demo/manifest.json",
                                            "--eval-report", "eval.json", "--csv", "eval.csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Verdict lines stay as they were; the event figures follow on the next line.
  EXPECT_TRUE(
      contains(run.out,
               "PASS  demo/alarm/kitchen/hum_0.wav  observed=0 expected=0 (tolerance +/-0)\n"
               "    negative recording: false_accepts=0\n"));
  EXPECT_TRUE(contains(run.out,
                       "PASS  demo/alarm/kitchen/smoke_4.wav  observed=4 expected=4 (tolerance "
                       "+/-0)\n    events=4 hits=4 misses=0 false_accepts=0\n"));
  EXPECT_TRUE(contains(run.out,
                       "Summary: files=5 passed=5 missed=0 load_errors=0 "
                       "unmatched_manifest_entries=0\nEvents: files=5 negative_files=1 "
                       "events=10 hits=10 misses=0 miss_rate=0.000 [0.000, 0.308] "
                       "recall=1.000 [0.692, 1.000]\n"));
  EXPECT_TRUE(contains(run.out, "resolution 10.00 ms (480 frames at 48000 Hz)\n"));

  const json report = readJson(dir / "eval.json");
  const json& m = report["metrics"];
  // Ten bursts in four positive files, one recording without bursts; every burst caught.
  EXPECT_EQ(m["files"], 5);
  EXPECT_EQ(m["negative_files"], 1);
  EXPECT_EQ(m["events"], 10);
  EXPECT_EQ(m["hits"], 10);
  EXPECT_EQ(m["misses"], 0);
  EXPECT_EQ(m["miss_rate"], 0.0);
  EXPECT_EQ(m["false_accepts_per_hour_all"], 0.0);
  // Bursts start on a block boundary at 0.5 s + 0.6 s k and last 150 ms; the trigger comes at the
  // start of the second loud block, 10 ms in: 140 ms before the burst ends, for every burst.
  EXPECT_NEAR(m["latency_p90_s"].get<double>(), -0.14, 1e-9);
  EXPECT_NEAR(m["latency_max_s"].get<double>(), -0.14, 1e-9);
  // Whole audio: 0.5 + 0.6 bursts + 0.5 s per file, 11 s for 10 bursts in 5 files.
  EXPECT_NEAR(m["audio_s"].get<double>(), 11.0, 1e-9);
  EXPECT_EQ(report["match"], (json{{"early", 0.05}, {"late", 0.5}}));
  ASSERT_EQ(report["files"].size(), 5u);
  const json& back_door = report["files"][3];
  EXPECT_EQ(back_door["key"], "doorbell/back_door_1.wav");
  EXPECT_EQ(back_door["source"], (json{{"container", "RIFF"},
                                       {"sample_rate", 44100},
                                       {"channels", 2},
                                       {"bits_per_sample", 16}}));
  EXPECT_NEAR(back_door["hits"][0]["latency_from_start_s"].get<double>(), 0.01, 1e-9);

  const std::string csv = readFile(dir / "eval.csv");
  // The interval columns follow the error: no events, so no miss rate interval; 0 false accepts
  // in 1 s give FA/h <= 3600 * chi2.ppf(0.975, 2) / 2 (SciPy).
  EXPECT_TRUE(contains(csv,
                       "\nalarm/kitchen/hum_0.wav,PASS,1.000000,0,0,0,yes,0,0,0,0,0,,,,,0.000000,"
                       "0.000000,13279.966035\n"));

  // The same run gives the same bytes.
  ASSERT_EQ(runTool(dir.path(), {"run", "demo", "--manifest", "demo/manifest.json", "-q",
                                 "--eval-report", "again.json"})
                .status,
            0);
  EXPECT_EQ(readFile(dir / "again.json"), readFile(dir / "eval.json"));
}

// ---- Annotations ----------------------------------------------------------------------------

TEST(CliEval, MalformedAnnotationsStopWith66BeforeAnythingRuns) {
  TempDir dir;
  writeFile(dir / "corpus" / "one.wav", burstsWav(1));
  writeFile(dir / "m.json",
            std::string(R"([{"wav": "one.wav", "events": [{"start": 0.5, "end": 0.2}]}])"));
  writeFile(dir / "ev.csv", std::string("one.wav,-1,0.2\n"));
  writeFile(dir / "plain.json", std::string(R"([{"wav": "one.wav", "expected_triggers": 1}])"));
  writeFile(dir / "events.json",
            std::string(R"([{"wav": "one.wav", "events": [{"start": 0.1, "end": 0.2}]}])"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_part;
  };
  const std::vector<Case> cases = {
      {{"--manifest", "m.json"}, 66, "m.json"},
      {{"--events", "ev.csv"}, 66, "ev.csv"},
      {{"--events", "missing.csv"}, 66, "missing.csv"},
      // Two sources of events for one run would leave one of them unused.
      {{"--manifest", "events.json", "--events", "ev.csv"}, 64, "both give events"},
      // A gate over nothing annotated would always pass.
      {{"--manifest", "plain.json", "--max-miss-rate", "0"}, 64, "need annotated events"},
      {{"--sweep", "0.5:0.1:0.1"}, 64, "TO is below FROM"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", "corpus", "--eval-report", "r.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back());
    const ChildRun run = runTool(dir.path(), args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, c.err_part)) << run.err;
    EXPECT_FALSE(fs::exists(dir / "r.json"));
  }
}

// With --events, a file the table does not name is a negative recording, and a manifest count
// still applies beside the events.
TEST(CliEval, EventsTableScoresNamedFilesAndTreatsOthersAsNegatives) {
  TempDir dir;
  writeFile(dir / "corpus" / "two.wav", burstsWav(2));
  writeFile(dir / "corpus" / "quiet" / "other.wav", burstsWav(1));
  writeFile(dir / "ev.tsv", std::string("file\tstart\tend\tlabel\ntwo.wav\t0.1\t0.2\tbell\n"
                                        "two.wav\t0.5\t0.6\tbell\n"));
  const ChildRun run = runTool(dir.path(), {"run", "corpus", "--events", "ev.tsv", "--junit",
                                            "j.xml", "--eval-report", "r.json"});
  // other.wav triggers once (0.11 s) where nothing was annotated: a false accept fails it.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.out,
                       "FAIL  corpus/quiet/other.wav  observed=1 expected=n/a (tolerance +/-0)\n"
                       "    negative recording: false_accepts=1  false accepts at 0.110 s\n"));
  EXPECT_TRUE(contains(run.out,
                       "PASS  corpus/two.wav  observed=2 expected=n/a (tolerance +/-0)\n"
                       "    events=2 hits=2 misses=0 false_accepts=0\n"));
  const std::string junit = readFile(dir / "j.xml");
  EXPECT_TRUE(contains(junit, "<property name=\"false_accepts\" value=\"1\"/>"));
  EXPECT_TRUE(contains(junit, "triggers at 0.11s&#10;false accepts at 0.110 s</failure>"));
  // 1 false accept in 0.5 s of negative audio (50 blocks) and 1.4 s in all: 7200 and
  // 2571.43 per hour.
  const json m = readJson(dir / "r.json")["metrics"];
  EXPECT_NEAR(m["false_accepts_per_hour_negatives"].get<double>(), 7200.0, 1e-6);
  EXPECT_NEAR(m["false_accepts_per_hour_all"].get<double>(), 3600.0 / 1.4, 1e-6);
}

// A table as a spreadsheet saves it (a byte order mark, no header) and one with quoted names score
// their files as a plain table does, --strict or not (with a manifest count, as --strict wants one
// for every file): the rows were once taken for other files, and two.wav for a negative recording.
TEST(CliEval, EventsTablesWithAByteOrderMarkOrQuotedNamesScoreTheirFiles) {
  TempDir dir;
  writeFile(dir / "corpus" / "two.wav", burstsWav(2));
  writeFile(dir / "bom.csv",
            std::string("\xEF\xBB\xBFtwo.wav,0.1,0.2,bell\ntwo.wav,0.5,0.6,bell\n"));
  writeFile(dir / "quoted.csv",
            std::string("\"two.wav\",0.1,0.2,\"bell\"\n\"two.wav\",\"0.5\",0.6,bell\n"));
  writeFile(dir / "counts.json", std::string(R"([{"wav": "two.wav", "expected_triggers": 2}])"));
  for (const char* table : {"bom.csv", "quoted.csv"}) {
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(std::string(table) + (strict ? " --strict" : ""));
      std::vector<std::string> args = {"run", "corpus", "--events", table};
      if (strict) args.insert(args.end(), {"--strict", "--manifest", "counts.json"});
      const ChildRun run = runTool(dir.path(), args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(contains(run.out, "    events=2 hits=2 misses=0 false_accepts=0\n")) << run.out;
    }
  }
}

// ---- Gates -------------------------------------------------------------------------------------

TEST(CliEval, EachExceededGateGivesOneLineAndStatus1) {
  TempDir dir;
  // Triggers at 0.11 s and 0.51 s; the event 0.1-0.2 s with a 0.1 s late window catches the first
  // (latency from end -90 ms); the second is an allowed false accept. 0.9 s of audio: one false
  // accept is 4000 per hour.
  writeFile(dir / "corpus" / "one.wav", burstsWav(2));
  writeFile(dir / "m.json", std::string(R"({"files": [{"wav": "one.wav", "max_false_accepts": 1,
      "events": [{"start": 0.1, "end": 0.2}]}], "match": {"early": 0, "late": 0.1}})"));
  struct Case {
    std::vector<std::string> gates;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--max-fa-per-hour", "4000", "--max-miss-rate", "0", "--max-latency-p90", "-90"}, 0, ""},
      {{"--max-fa-per-hour", "3999"},
       1,
       "tv-replay: gate max-fa-per-hour exceeded: 4000 > 3999 (by 1)\n"},
      {{"--max-latency-p90", "-100", "--max-fa-per-hour", "1000"},
       1,
       "tv-replay: gate max-fa-per-hour exceeded: 4000 > 1000 (by 3000)\n"
       "tv-replay: gate max-latency-p90 exceeded: -90 > -100 (by 10)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"run", "corpus", "--manifest", "m.json", "-q"};
    args.insert(args.end(), c.gates.begin(), c.gates.end());
    const ChildRun run = runTool(dir.path(), args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
  }
}

// ---- Sweeps
// --------------------------------------------------------------------------------------

// Each sweep row equals a separate run of the live replay at that threshold.
TEST(CliEval, SweepRowsEqualSeparateRunsAtEachThreshold) {
  TempDir dir;
  writeDemo(dir);
  const std::vector<std::string> thresholds = {"0.2", "0.3", "0.5", "0.74", "0.8"};
  std::string list;
  for (const std::string& t : thresholds) list += (list.empty() ? "" : ",") + t;
  const ChildRun sweep =
      runTool(dir.path(), {"run", "demo", "--manifest", "demo/manifest.json", "--sweep", list,
                           "--target-fa-per-hour", "0", "--eval-report", "sweep.json"});
  EXPECT_TRUE(contains(sweep.out, "Operating point for FA/h <= 0: threshold "));
  const json rows = readJson(dir / "sweep.json")["sweep"];
  ASSERT_EQ(rows.size(), thresholds.size());
  for (std::size_t i = 0; i < thresholds.size(); ++i) {
    SCOPED_TRACE(thresholds[i]);
    const std::string name = "at" + std::to_string(i) + ".json";
    runTool(dir.path(), {"run", "demo", "--manifest", "demo/manifest.json", "-q", "--on-threshold",
                         thresholds[i], "--eval-report", name});
    const json live = readJson(dir / name);
    EXPECT_EQ(rows[i]["miss_rate"], live["metrics"]["miss_rate"]);
    EXPECT_EQ(rows[i]["false_accepts_per_hour"], live["metrics"]["false_accepts_per_hour_all"]);
    EXPECT_EQ(rows[i]["latency_p90_s"], live["metrics"]["latency_p90_s"]);
    for (std::size_t f = 0; f < live["files"].size(); ++f) {
      const json& row = rows[i]["files"][f];
      const json& file = live["files"][f];
      EXPECT_EQ(row["hits"], file["hits"]) << f;
      EXPECT_EQ(row["false_accepts"], file["false_accepts"]) << f;
      // A plain run keeps no confidences, so its misses carry no peak confidence.
      ASSERT_EQ(row["misses"].size(), file["misses"].size()) << f;
      for (std::size_t k = 0; k < file["misses"].size(); ++k) {
        EXPECT_EQ(row["misses"][k]["event"], file["misses"][k]["event"]) << f;
      }
    }
  }
  // The rows differ, so the comparison above can fail: noise triggers at 0.2, the bursts reach
  // about 0.75, so nothing is caught at 0.8.
  EXPECT_GT(rows[0]["false_accepts_per_hour"].get<double>(), 0.0);
  EXPECT_EQ(rows[4]["miss_rate"], 1.0);
}

// ---- diff and --baseline ---------------------------------------------------------------------

TEST(CliEval, DiffExitStatusFollowsTheRegressionRules) {
  TempDir dir;
  writeDemo(dir);
  ASSERT_EQ(runTool(dir.path(), {"run", "demo", "--manifest", "demo/manifest.json", "-q",
                                 "--eval-report", "base.json"})
                .status,
            0);
  const json base = readJson(dir / "base.json");
  const auto variant = [&](const std::string& name, const auto& change) {
    json report = base;
    change(report);
    writeFile(dir / name, report.dump(2));
    return name;
  };
  // File 4 is doorbell/front_door_2.wav with two hits.
  const std::string missed = variant("missed.json", [](json& r) {
    json& file = r["files"][4];
    file["misses"].push_back({{"event", file["hits"][1]["event"]}, {"peak_confidence", nullptr}});
    file["hits"].erase(1);
    r["metrics"]["misses"] = 1;
    r["metrics"]["miss_rate"] = 0.1;
  });
  const std::string false_accept = variant("fa.json", [](json& r) {
    r["files"][1]["false_accepts"].push_back(
        {{"trigger", {{"t_s", 0.3}, {"confidence", 0.6}}}, {"repeat", false}});
  });
  const std::string slower = variant("slower.json", [](json& r) {
    r["metrics"]["latency_p90_s"] = r["metrics"]["latency_p90_s"].get<double>() + 0.01;
  });
  const std::string added = variant("added.json", [](json& r) {
    json extra = r["files"][0];
    extra["key"] = "new/extra.wav";
    r["files"].push_back(extra);
  });
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_part;
  };
  const std::vector<Case> cases = {
      {{"base.json", "base.json"}, 0, "No regression.\n"},
      {{"base.json", missed},
       1,
       "REGRESSION  doorbell/front_door_2.wav: new miss of the event at 1.1 s-1.25 s\n"},
      {{missed, "base.json"}, 0, "fixed miss 1.100-1.250 s doorbell"},
      {{"base.json", false_accept}, 1, "new false accept at 0.3 s"},
      // 10 ms worse: within the default 20 ms slack, beyond a 5 ms one.
      {{"base.json", slower}, 0, "No regression.\n"},
      {{"base.json", slower, "--latency-slack", "5"}, 1, "REGRESSION  latency_p90_s worse"},
      {{"base.json", added}, 0, "added    new/extra.wav\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"diff"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildRun diff = runTool(dir.path(), args);
    EXPECT_EQ(diff.status, c.status);
    EXPECT_TRUE(contains(diff.out, c.out_part)) << diff.out;
  }

  const ChildRun markdown =
      runTool(dir.path(), {"diff", "base.json", missed, "--markdown", "c.md"});
  EXPECT_EQ(markdown.status, 1);
  EXPECT_TRUE(contains(readFile(dir / "c.md"), "**Regression.**"));

  writeFile(dir / "broken.json", std::string("{\"schema_version\": 7}"));
  const ChildRun broken = runTool(dir.path(), {"diff", "base.json", "broken.json"});
  EXPECT_EQ(broken.status, 66);
  EXPECT_TRUE(contains(broken.err, "broken.json")) << broken.err;
}

TEST(CliEval, RunWithBaselineComparesInline) {
  TempDir dir;
  writeDemo(dir);
  const std::vector<std::string> run = {"run", "demo", "--manifest", "demo/manifest.json", "-q"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = run;
    args.insert(args.end(), extra.begin(), extra.end());
    return runTool(dir.path(), args);
  };
  ASSERT_EQ(with({"--eval-report", "base.json"}).status, 0);
  const ChildRun same = with({"--baseline", "base.json"});
  EXPECT_EQ(same.status, 0);
  EXPECT_TRUE(contains(same.out, "No regression.\n"));
  // The bursts peak near 0.75: at 0.8 every event is missed, each a new miss.
  const ChildRun worse = with({"--baseline", "base.json", "--on-threshold", "0.8"});
  EXPECT_EQ(worse.status, 1);
  EXPECT_TRUE(contains(worse.out, "REGRESSION  miss_rate worse: 0 -> 1\n")) << worse.out;
  EXPECT_EQ(with({"--baseline", "absent.json"}).status, 66);
}

}  // namespace
