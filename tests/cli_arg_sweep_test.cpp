// Sweeping a detector's own setting (--sweep-arg) as a user runs it: the built tool on the demo
// corpus, each value's figures against a separate run with that value, and the warning of a
// threshold sweep over two-valued confidences.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run/arg_sweep.h"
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

const std::string kPython = TV_PYTHON3;
const std::string kEnergyPlugin = TV_ENERGY_PLUGIN;
const fs::path kExampleScript = fs::path(TV_SOURCE_DIR) / "examples" / "energy_detector.py";

json readJson(const fs::path& path) { return json::parse(readFile(path)); }

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The values as the detector receives them, and the refusals, each naming the problem.
TEST(ArgValues, RangesAreWrittenAsTheDetectorReadsThem) {
  struct Case {
    std::string text;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {"f=-60,-45,abc", {"-60", "-45", "abc"}},
      // 0.1 + 2 * 0.1 is 0.30000000000000004 in double: written as 0.3
      {"t=0.1:0.3:0.1", {"0.1", "0.2", "0.3"}},
      // log10 from -5 to -50 in three steps of -15
      {"t=log:1e-5:1e-50:4", {"1e-05", "1e-20", "1e-35", "1e-50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const tv::ArgValues parsed = tv::parseArgValues(c.text);
    EXPECT_EQ(parsed.name, c.text.substr(0, 1));
    EXPECT_EQ(parsed.values, c.values);
  }
  for (const std::string bad : {"f", "=1,2", "f=1,,2", "f=3:1:1", "t=log:0:1:3", "t=log:1:2:1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(tv::parseArgValues(bad), tv::ArgSweepError);
  }
}

// The figures a run gives in its evaluation report.
json figuresOf(const json& report) {
  const json& m = report["metrics"];
  return {{"miss_rate", m["miss_rate"]},
          {"false_accepts_per_hour", m["false_accepts_per_hour_all"]},
          {"latency_p90_s", m["latency_p90_s"]}};
}

// Each value's row equals a separate run with that value, plug-in and process alike; the files of
// the report are the first value's, as its own run writes them.
TEST(CliArgSweep, EachValueGivesWhatASeparateRunGives) {
  ASSERT_FALSE(kPython.empty());
  TempDir dir;
  ASSERT_EQ(runTool(dir.path(), {"demo", "demo"}).status, 0);
  const std::vector<std::string> values = {"-60", "-20", "-5"};
  struct Detector {
    std::string option;
    std::string spec;  // with {floor} where the value goes
  };
  const std::vector<Detector> detectors = {
      {"--detector-plugin", "--floor-db {floor}"},
      {"--detector-cmd", kPython + " '" + kExampleScript.string() + "' --floor-db {floor}"},
  };
  for (const Detector& detector : detectors) {
    SCOPED_TRACE(detector.option);
    const auto run = [&](const std::string& spec, std::vector<std::string> more) {
      std::vector<std::string> args = {"run", "demo", "--manifest", "demo/manifest.json", "-q"};
      if (detector.option == "--detector-plugin") {
        args.insert(args.end(), {"--detector-plugin", kEnergyPlugin, "--detector-args", spec});
      } else {
        args.insert(args.end(), {"--detector-cmd", spec});
      }
      args.insert(args.end(), more.begin(), more.end());
      return runTool(dir.path(), args);
    };
    const ChildRun swept =
        run(detector.spec, {"--sweep-arg", "floor=-60,-20,-5", "--eval-report", "swept.json",
                            "--target-fa-per-hour", "0", "--csv", "swept.csv"});
    ASSERT_EQ(swept.status, 0) << swept.err;  // the verdicts are the first value's
    const json report = readJson(dir / "swept.json");
    const json& rows = report["arg_sweep"]["values"];
    ASSERT_EQ(rows.size(), values.size());
    std::string csv = "arg,value,miss_rate,false_accepts_per_hour,latency_p90_s\n";
    for (std::size_t v = 0; v < values.size(); ++v) {
      SCOPED_TRACE(values[v]);
      std::string spec = detector.spec;
      spec.replace(spec.find("{floor}"), 7, values[v]);
      run(spec, {"--eval-report", "alone.json"});
      const json alone = readJson(dir / "alone.json");
      json row = rows[v];
      EXPECT_EQ(row["value"], values[v]);
      row.erase("value");
      EXPECT_EQ(row, figuresOf(alone));
      if (v == 0) {
        EXPECT_EQ(report["files"], alone["files"]);
      }
      const auto number = [](const json& value) {
        if (value.is_null()) return std::string();
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", value.get<double>());
        return std::string(text);
      };
      csv += "floor," + values[v] + "," + number(row["miss_rate"]) + "," +
             number(row["false_accepts_per_hour"]) + "," + number(row["latency_p90_s"]) + "\n";
    }
    // The rows differ: the loudest floor hears nothing of the bursts.
    EXPECT_NE(rows[0]["miss_rate"], rows[2]["miss_rate"]);
    EXPECT_EQ(report["arg_sweep"]["operating_point"]["value"], "-60");
    EXPECT_EQ(readFile(dir / "swept.csv"), csv);
  }
}

TEST(CliArgSweep, TheConsoleHasARowPerValueAndTheOperatingPoint) {
  TempDir dir;
  ASSERT_EQ(runTool(dir.path(), {"demo", "demo"}).status, 0);
  const ChildRun run =
      runTool(dir.path(), {"run", "demo", "--manifest", "demo/manifest.json", "--detector-plugin",
                           kEnergyPlugin, "--detector-args", "--floor-db {floor}", "--sweep-arg",
                           "floor=-60:-50:10", "--target-fa-per-hour", "0"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The demo corpus's ten bursts are caught at either floor, none late (10 ms blocks, 20 ms to
  // arm).
  EXPECT_TRUE(contains(run.out,
                       "Sweep of --sweep-arg floor (one detector per value, each file decoded "
                       "once):\nvalue              miss_rate        FA/h     latency_p90\n"
                       "-60                    0.000        0.00         -140 ms\n"
                       "-50                    0.000        0.00         -140 ms\n"
                       "Operating point for FA/h <= 0: floor -60 (miss_rate 0.000, FA/h 0.00)\n"))
      << run.out;
}

// The page draws a DET point per value, marking the operating point, both from the run and from
// its evaluation report read back by the html command.
TEST(CliArgSweep, ThePageHasADetPointPerValue) {
  TempDir dir;
  ASSERT_EQ(runTool(dir.path(), {"demo", "demo"}).status, 0);
  const ChildRun run =
      runTool(dir.path(), {"run", "demo", "--manifest", "demo/manifest.json", "--detector-plugin",
                           kEnergyPlugin, "--detector-args", "--floor-db {floor}", "--sweep-arg",
                           "floor=-60,-50", "--target-fa-per-hour", "0", "--eval-report", "r.json",
                           "--html", "run.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(runTool(dir.path(), {"html", "r.json", "-o", "read.html"}).status, 0);
  for (const char* page : {"run.html", "read.html"}) {
    SCOPED_TRACE(page);
    const std::string html = readFile(dir / page);
    EXPECT_TRUE(contains(html, "<section id=\"arg-sweep\"><h2>Sweep of floor</h2>"));
    EXPECT_TRUE(contains(html, "<title>floor -50: miss rate "));
    EXPECT_TRUE(contains(html, "operating point, floor -60</text>"));
    EXPECT_TRUE(contains(html, "false accepts per hour: floor -60 (marked).</p>"));
  }
}

TEST(CliArgSweep, ASweepItCannotSubstituteIsRefused) {
  TempDir dir;
  ASSERT_EQ(runTool(dir.path(), {"demo", "demo"}).status, 0);
  struct Case {
    std::vector<std::string> more;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--detector-plugin", kEnergyPlugin, "--sweep-arg", "floor=1,2"},
       "tv-replay: {floor} appears in neither --detector-args nor --detector-cmd\n"},
      {{"--sweep-arg", "floor=1,2"},
       "tv-replay: {floor} appears in neither --detector-args nor --detector-cmd\n"},
      {{"--detector-plugin", kEnergyPlugin, "--detector-args", "{floor}", "--sweep-arg", "floor"},
       "tv-replay: --sweep-arg \"floor\" names no NAME=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.more.back());
    std::vector<std::string> args = {"run", "demo", "--manifest", "demo/manifest.json"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const ChildRun run = runTool(dir.path(), args);
    EXPECT_EQ(run.status, 64);
    EXPECT_TRUE(contains(run.err, c.err)) << run.err;
  }
}

// 1 s of 16-bit mono at 48000 Hz, silent but for the first sample of every tenth block, which
// cycles through `levels`: the crafted plug-in answers each block's first sample.
tv::test::Bytes blockStarts(const std::vector<std::int16_t>& levels) {
  std::vector<std::int16_t> samples(48000, 0);
  for (std::size_t block = 0; block < 100; block += 10) {
    samples[block * 480] = levels[(block / 10) % levels.size()];
  }
  return tv::test::canonicalWav(1, 1, 48000, 16, tv::test::pcm16(samples));
}

// A --sweep over a detector whose confidences take two values warns and points to --sweep-arg;
// one whose confidences take three does not.
TEST(CliArgSweep, AThresholdSweepOverTwoValuedConfidencesWarns) {
  TempDir dir;
  writeFile(dir / "two.wav", blockStarts({16384}));
  writeFile(dir / "three.wav", blockStarts({8192, 16384}));
  writeFile(dir / "events.csv", "file,start,end,label\ntwo.wav\nthree.wav\n");
  const std::string plugin = (fs::path(TV_TEST_PLUGIN_DIR) / "test_plugin_good.so").string();
  const std::string warning =
      "warning: --sweep: the detector's confidences take only 2 values, so every threshold "
      "between them gives the same triggers; sweep the detector's own setting with --sweep-arg\n";
  const auto sweep = [&](const std::string& file) {
    return runTool(dir.path(), {"run", file, "--events", "events.csv", "--sweep", "0.2,0.8",
                                "--detector-plugin", plugin});
  };
  EXPECT_TRUE(contains(sweep("two.wav").err, warning));
  EXPECT_FALSE(contains(sweep("three.wav").err, "warning: --sweep"));
}

}  // namespace
