// The run pipeline as a library user drives it (the same evaluation report bytes as the tool), and
// what a run says about itself: the detector that really ran, the parts of a sharded run, the
// files a table of events names, load failures kept out of the figures, and numbers without
// binary noise.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "detectors/description.h"
#include "eval/eval_report.h"
#include "eval/merge.h"
#include "run/plan.h"
#include "run/run.h"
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

const std::string kEnergyPlugin = TV_ENERGY_PLUGIN;
const std::string kPython = TV_PYTHON3;
const fs::path kExampleScript = fs::path(TV_SOURCE_DIR) / "examples" / "energy_detector.py";

// Events of the demo corpus that the reference detector partly misses (the late one of beeps_3)
// and partly fires beside (smoke_4 is given none), with a file the corpus does not hold.
const char* kEvents =
    "file,start,end,label\n"
    "doorbell/front_door_2.wav,0.25,0.45,bell\n"
    "doorbell/front_door_2.wav,1.20,1.40,bell\n"
    "doorbell/back_door_1.wav,0.30,0.50,bell\n"
    "alarm/garage/beeps_3.wav,0.20,0.40,beep\n"
    "alarm/garage/beeps_3.wav,3.00,3.20,beep\n"
    "gone/missing.wav,0.10,0.20,beep\n";

// A demo corpus with the events table beside it, and a file that cannot be loaded.
fs::path demoWithEvents(const TempDir& dir) {
  EXPECT_EQ(runTool(dir.path(), {"demo", "demo"}).status, 0);
  writeFile(dir / "events.csv", std::string(kEvents));
  writeFile(dir / "demo" / "alarm" / "broken.wav", std::string("RIFF\x04\x00\x00\x00WAVE", 12));
  return dir / "demo";
}

json readJson(const fs::path& path) { return json::parse(readFile(path)); }

// ---- The library pipeline gives the tool's report -----------------------------------------------

TEST(RunPipeline, ALibraryRunWithAPluginAndASweepWritesTheToolsEvaluationReport) {
  TempDir dir;
  demoWithEvents(dir);
  const ChildRun tool =
      runTool(dir.path(), {"run", "demo", "--events", "events.csv", "--detector-plugin",
                           kEnergyPlugin, "--sweep", "0.3:0.7:0.1", "--target-fa-per-hour", "5000",
                           "--timeline", "--eval-report", "tool.json", "--jobs", "2"});
  ASSERT_EQ(tool.status, 2) << tool.err;  // the broken file is a load error

  tv::DetectorDescription detector;
  detector.kind = tv::DetectorKind::kPlugin;
  detector.plugin = kEnergyPlugin;
  const tv::WorkerFactory factory = tv::detectorFactory(detector, 48000);
  std::vector<tv::WorkerComponents> workers;
  workers.push_back(factory());
  workers.push_back(factory());

  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());  // keys and paths as the tool, run in `dir`, names them
  tv::CorpusPlan plan = tv::planCorpus(tv::Manifest{}, "demo");
  const tv::PlanAnnotations annotations{tv::readEventsTable(dir / "events.csv"), true};
  tv::annotatePlan(annotations, plan.files);
  tv::RunSettings settings;
  settings.jobs = workers.size();
  settings.window = annotations.annotations.match;
  settings.keep_timelines = true;
  settings.thresholds = tv::parseThresholds("0.3:0.7:0.1");
  const tv::RunRecords run = tv::runFiles(plan.files, workers, settings);
  fs::current_path(cwd);
  ASSERT_EQ(run.files.size(), 6u);
  EXPECT_EQ(run.files.front().outcome, tv::FileOutcome::kLoadFailed);  // alarm/broken.wav

  tv::RunIdentity identity;
  identity.settings = tv::runSettingsJson(detector, false, 600);
  identity.corpus_root = "demo";
  identity.match = settings.window;
  tv::FigureSettings wanted;
  wanted.scored = true;
  wanted.thresholds = settings.thresholds;
  wanted.target_false_accepts_per_hour = 5000.0;
  const tv::RunFigures figures = tv::runFigures(run.files, wanted);
  EXPECT_EQ(tv::evalReportJson(tv::evalReportOf(run.files, figures, identity)),
            readFile(dir / "tool.json"));
}

// ---- Every report names the detector that ran --------------------------------------------------

TEST(RunPipeline, EachReportNamesTheDetectorThatRanAndComparingTwoSaysSo) {
  TempDir dir;
  demoWithEvents(dir);
  const std::vector<std::string> run = {"run", "demo", "--events", "events.csv", "-q"};
  struct Case {
    std::string report;
    std::vector<std::string> options;
    json detector;
  };
  const std::vector<Case> cases = {
      {"builtin.json",
       {"--floor-db", "-50"},
       {{"name", "block-energy"}, {"floor_db", -50.0}, {"ceiling_db", 0.0}}},
      // The examples speak the second ABI and protocol version and name themselves "energy" 1.0.
      {"plugin.json",
       {"--detector-plugin", kEnergyPlugin, "--detector-args", "--floor-db -50"},
       {{"name", "plugin"},
        {"path", kEnergyPlugin},
        {"args", "--floor-db -50"},
        {"abi_version", 2},
        {"reported_name", "energy"},
        {"reported_version", "1.0"}}},
      {"process.json",
       {"--detector-cmd", kPython + " " + kExampleScript.string()},
       {{"name", "process"},
        {"command", kPython + " " + kExampleScript.string()},
        {"protocol_version", 2},
        {"reported_name", "energy"},
        {"reported_version", "1.0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    std::vector<std::string> args = run;
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--eval-report", c.report});
    const ChildRun done = runTool(dir.path(), args);
    ASSERT_NE(done.status, 64) << done.err;
    const json settings = readJson(dir / c.report)["settings"];
    EXPECT_EQ(settings["detector"], c.detector);
    EXPECT_EQ(settings["state_machine"]["name"], "threshold");
  }
  // Two detectors are two runs: diff shows both descriptions, merge refuses them as parts of one.
  const ChildRun diff = runTool(dir.path(), {"diff", "builtin.json", "plugin.json"});
  EXPECT_NE(diff.out.find("settings differ"), std::string::npos) << diff.out;
  EXPECT_NE(diff.out.find("\"name\":\"plugin\""), std::string::npos) << diff.out;
  const ChildRun same = runTool(dir.path(), {"diff", "builtin.json", "builtin.json"});
  EXPECT_EQ(same.out.find("settings differ"), std::string::npos) << same.out;
  const ChildRun merge = runTool(dir.path(), {"merge", "m.json", "builtin.json", "plugin.json"});
  EXPECT_EQ(merge.status, 64) << merge.err;
  EXPECT_NE(merge.err.find("\"settings\" differs"), std::string::npos) << merge.err;
}

// ---- Shards -----------------------------------------------------------------------------------

TEST(RunPipeline, ShardReportsOfAnAnnotatedRunMergeIntoTheWholeRunsBytesAndOnlyThose) {
  TempDir dir;
  demoWithEvents(dir);
  const std::vector<std::string> run = {"run", "demo", "--events", "events.csv", "-q"};
  const auto runWith = [&](const std::string& name, std::vector<std::string> more) {
    std::vector<std::string> args = run;
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--report", name + ".json", "--junit", name + ".xml", "--eval-report",
                             name + ".eval.json"});
    return runTool(dir.path(), args).status;
  };
  ASSERT_EQ(runWith("whole", {}), 2);
  runWith("s1", {"--shard", "1/2"});
  runWith("s2", {"--shard", "2/2"});
  runWith("t1", {"--shard", "1/3"});
  runWith("o1", {"--shard", "1/2", "--on-threshold", "0.6"});
  for (const std::string kind : {".json", ".xml", ".eval.json"}) {
    SCOPED_TRACE(kind);
    const ChildRun merged = runTool(dir.path(), {"merge", "m" + kind, "s1" + kind, "s2" + kind});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(readFile(dir / ("m" + kind)), readFile(dir / ("whole" + kind)));
  }
  // Parts of other runs: another shard count, another threshold, a whole run, a part twice.
  const std::vector<std::vector<std::string>> refused = {
      {"s1.json", "t1.json"}, {"s2.json", "o1.json"},           {"s1.json", "whole.json"},
      {"s1.json", "s1.json"}, {"s2.eval.json", "t1.eval.json"}, {"s2.eval.json", "o1.eval.json"}};
  for (const std::vector<std::string>& inputs : refused) {
    SCOPED_TRACE(inputs[0] + " " + inputs[1]);
    const ChildRun merged = runTool(dir.path(), {"merge", "x.json", inputs[0], inputs[1]});
    EXPECT_EQ(merged.status, 64) << merged.err;
    EXPECT_FALSE(fs::exists(dir / "x.json"));
  }
}

// ---- What a run says of its files --------------------------------------------------------------

TEST(RunPipeline, EventsOfUnknownFilesAreNamedAndLoadFailuresStayOutOfTheFigures) {
  TempDir dir;
  demoWithEvents(dir);
  const ChildRun quiet = runTool(dir.path(), {"run", "demo", "--events", "events.csv", "-q",
                                              "--eval-report", "r.json", "--junit", "r.xml"});
  EXPECT_EQ(quiet.status, 2);
  EXPECT_NE(quiet.err.find("warning: events table names a file that matches no recording: "
                           "gone/missing.wav\n"),
            std::string::npos)
      << quiet.err;
  const json report = readJson(dir / "r.json");
  // Five files loaded (three annotated, two negatives); the broken one is no negative recording.
  EXPECT_EQ(report["metrics"]["files"], 5);
  EXPECT_EQ(report["metrics"]["negative_files"], 2);
  EXPECT_EQ(report["files"][0]["key"], "alarm/broken.wav");
  EXPECT_EQ(report["files"][0]["scored"], false);
  // A scored file fails for its misses and false accepts, and says so.
  const std::string junit = readFile(dir / "r.xml");
  EXPECT_NE(junit.find("message=\"misses=1 (allowed 0) false_accepts=2 (allowed 0)\""),
            std::string::npos)
      << junit;
  EXPECT_EQ(junit.find("expected=n/a"), std::string::npos) << junit;
}

TEST(RunPipeline, ThresholdsAndLatenciesAreWrittenAsTheDecimalsTheyAre) {
  TempDir dir;
  demoWithEvents(dir);
  runTool(dir.path(), {"run", "demo", "--events", "events.csv", "-q", "--sweep", "0.1:0.9:0.1",
                       "--eval-report", "r.json"});
  const std::string text = readFile(dir / "r.json");
  // 0.1 + 2 * 0.1 is 0.30000000000000004 in binary; a trigger at 0.51 s after an event ending at
  // 0.4 s is 0.10999999999999999 s late.
  for (const char* noise : {"0000000000", "9999999999"}) {
    EXPECT_EQ(text.find(noise), std::string::npos) << noise;
  }
  const json report = json::parse(text);
  EXPECT_EQ(report["sweep"][2]["threshold"], 0.3);
  EXPECT_EQ(report["metrics"]["latency_max_s"], 0.11);
}

}  // namespace
