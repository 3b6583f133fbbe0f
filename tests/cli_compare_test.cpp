// Several detectors compared in one run (--detector NAME=SPEC, given more than once) as a user
// runs it: the built tool on the demo corpus with the built-in detector, the example plug-in and
// the example detector process; each section against a separate run of its detector, the console
// table, merge of shards, diff detector by detector, and the refusals.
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

const std::string kPython = TV_PYTHON3;
const std::string kEnergyPlugin = TV_ENERGY_PLUGIN;
const fs::path kExampleScript = fs::path(TV_SOURCE_DIR) / "examples" / "energy_detector.py";

json readJson(const fs::path& path) { return json::parse(readFile(path)); }

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A compared detector: its NAME, its SPEC, and the options that run it alone.
struct Named {
  std::string name;
  std::string spec;
  std::vector<std::string> alone;
};

// Three detectors that hear the demo corpus differently: the reference one, the plug-in with a
// floor so high it hears little, and the process with a lower floor.
std::vector<Named> threeDetectors() {
  const std::string script = kPython + " '" + kExampleScript.string() + "' --floor-db -70";
  return {
      {"ref", "builtin", {}},
      {"deaf",
       "plugin:" + kEnergyPlugin + ":--floor-db -8",
       {"--detector-plugin", kEnergyPlugin, "--detector-args", "--floor-db -8"}},
      {"proc", "cmd:" + script, {"--detector-cmd", script}},
  };
}

class CompareDetectors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kPython.empty());
    ASSERT_EQ(runTool(dir_.path(), {"demo", "demo"}).status, 0);
  }

  ChildRun run(const std::vector<Named>& detectors, std::vector<std::string> more) {
    std::vector<std::string> args = {"run", "demo", "--manifest", "demo/manifest.json"};
    for (const Named& named : detectors) {
      args.insert(args.end(), {"--detector", named.name + "=" + named.spec});
    }
    args.insert(args.end(), more.begin(), more.end());
    return runTool(args, pagesComparable());
  }

  // The pages' "rendered" time fixed, so two of them can be compared.
  tv::test::ChildSetup pagesComparable() const {
    tv::test::ChildSetup setup = tv::test::toolSetup(dir_.path());
    setup.environment = {"SOURCE_DATE_EPOCH=1700000000"};
    return setup;
  }

  ChildRun runAlone(const Named& named, std::vector<std::string> more) {
    std::vector<std::string> args = {"run", "demo", "--manifest", "demo/manifest.json", "-q"};
    args.insert(args.end(), named.alone.begin(), named.alone.end());
    args.insert(args.end(), more.begin(), more.end());
    return runTool(dir_.path(), args);
  }

  TempDir dir_;
};

// Each detector's section holds what a run of that detector alone writes: its settings, files,
// figures and sweep; the run-wide members stand once, at the top.
TEST_F(CompareDetectors, EachSectionIsWhatARunOfItsDetectorAloneWrites) {
  const std::vector<Named> detectors = threeDetectors();
  const std::vector<std::string> evaluation = {"--sweep", "0.2:0.8:0.3", "--timeline"};
  std::vector<std::string> more = evaluation;
  more.insert(more.end(), {"--eval-report", "compared.json", "--html", "run.html", "-q"});
  const ChildRun compared = run(detectors, more);
  // The verdicts, and so the status, are the first detector's; the deaf one misses every event.
  ASSERT_EQ(compared.status, 0) << compared.err;
  const json report = readJson(dir_ / "compared.json");
  ASSERT_EQ(report["detectors"].size(), detectors.size());
  EXPECT_FALSE(report.contains("files"));
  EXPECT_FALSE(report.contains("settings"));
  for (std::size_t d = 0; d < detectors.size(); ++d) {
    SCOPED_TRACE(detectors[d].name);
    std::vector<std::string> alone_args = evaluation;
    alone_args.insert(alone_args.end(), {"--eval-report", "alone.json"});
    runAlone(detectors[d], alone_args);
    json alone = readJson(dir_ / "alone.json");
    json section = report["detectors"][d];
    EXPECT_EQ(section["name"], detectors[d].name);
    section.erase("name");
    for (const auto& [member, value] : report.items()) {
      if (member == "detectors") continue;
      EXPECT_EQ(alone[member], value) << member;
      alone.erase(member);
    }
    EXPECT_EQ(section, alone);
  }
  EXPECT_NE(report["detectors"][0]["metrics"]["misses"],
            report["detectors"][1]["metrics"]["misses"]);
  // The saved report draws the run's page: every detector is in the report.
  const ChildRun page = runTool({"html", "compared.json", "-o", "saved.html"}, pagesComparable());
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(readFile(dir_ / "saved.html"), readFile(dir_ / "run.html"));
  EXPECT_TRUE(contains(readFile(dir_ / "saved.html"), "Detectors compared (3)"));
}

// The console shows a row per detector, with intervals, and each detector's sweep.
TEST_F(CompareDetectors, TheConsoleHasARowPerDetectorWithIntervals) {
  const ChildRun compared = run(threeDetectors(), {"--sweep", "0.2:0.8:0.3"});
  EXPECT_TRUE(contains(compared.out,
                       "Detectors compared (each file decoded once and fed to every "
                       "one; intervals at 95%; the file lines above are ref's):\n"))
      << compared.out;
  for (const std::string name : {"ref", "deaf", "proc"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(contains(compared.out, "\n" + name + " ")) << compared.out;
    EXPECT_TRUE(contains(compared.out, "Detector " + name + ": Sweep of --on-threshold"));
  }
  EXPECT_TRUE(contains(compared.out, "0.000 [0.000, 0.308]")) << compared.out;
  EXPECT_FALSE(contains(compared.out, "Events: files=")) << compared.out;
}

// Shards of a comparison merge into the whole run's bytes; shards that compared other detectors,
// or the same names with other settings, are refused.
TEST_F(CompareDetectors, ShardsMergeIntoTheWholeRunAndOnlyWithTheSameDetectors) {
  const std::vector<Named> detectors = threeDetectors();
  run(detectors, {"--sweep", "0.2:0.8:0.3", "--eval-report", "whole.json", "-q"});
  for (const std::string shard : {"1", "2"}) {
    run(detectors, {"--sweep", "0.2:0.8:0.3", "--shard", shard + "/2", "--eval-report",
                    "part" + shard + ".json", "-q"});
  }
  const ChildRun merged =
      runTool(dir_.path(), {"merge", "merged.json", "part1.json", "part2.json"});
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(readFile(dir_ / "merged.json"), readFile(dir_ / "whole.json"));

  struct Case {
    std::string change;
    std::vector<Named> shard_detectors;
    std::string message;
  };
  std::vector<Case> cases = {
      {"renamed", detectors, "come from different runs: the detectors differ"},
      {"resettled", detectors, "\"settings\" differs"}};
  cases[0].shard_detectors[2].name = "other";
  cases[1].shard_detectors[0].spec = "builtin:--floor-db -50";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    run(c.shard_detectors,
        {"--sweep", "0.2:0.8:0.3", "--shard", "2/2", "--eval-report", "other.json", "-q"});
    const ChildRun refused = runTool(dir_.path(), {"merge", "x.json", "part1.json", "other.json"});
    EXPECT_EQ(refused.status, 64);
    EXPECT_TRUE(contains(refused.err, c.message)) << refused.err;
  }
}

// diff compares reports of several detectors detector by detector, and a one-detector report
// against each detector of the other; a regression in one detector fails the diff.
TEST_F(CompareDetectors, DiffComparesDetectorByDetector) {
  const std::vector<Named> detectors = threeDetectors();
  run(detectors, {"--eval-report", "base.json", "-q"});
  std::vector<Named> worse = detectors;
  worse[2].spec = "builtin:--floor-db -6";  // "proc" replaced by a detector that misses events
  run(worse, {"--eval-report", "new.json", "-q"});
  const ChildRun diff =
      runTool(dir_.path(), {"diff", "base.json", "new.json", "--markdown", "diff.md"});
  EXPECT_EQ(diff.status, 1) << diff.out << diff.err;
  for (const std::string name : {"ref", "deaf", "proc"}) {
    EXPECT_TRUE(contains(diff.out, "Detector " + name + ":\n")) << diff.out;
    EXPECT_TRUE(contains(readFile(dir_ / "diff.md"), "## Detector " + name + "\n"));
  }
  const std::size_t proc = diff.out.find("Detector proc:");
  EXPECT_TRUE(contains(diff.out.substr(proc), "REGRESSION")) << diff.out;
  EXPECT_FALSE(contains(diff.out.substr(0, proc), "REGRESSION")) << diff.out;

  runAlone(detectors[0], {"--eval-report", "one.json"});
  const ChildRun against_one = runTool(dir_.path(), {"diff", "one.json", "base.json"});
  EXPECT_EQ(against_one.status, 1) << against_one.out;  // the deaf detector misses every event
  const std::size_t deaf = against_one.out.find("Detector deaf:\n");
  const std::size_t after_deaf = against_one.out.find("Detector proc:\n");
  ASSERT_NE(deaf, std::string::npos) << against_one.out;
  ASSERT_NE(after_deaf, std::string::npos) << against_one.out;
  EXPECT_TRUE(contains(against_one.out.substr(deaf, after_deaf - deaf), "REGRESSION"));
  EXPECT_FALSE(contains(against_one.out.substr(0, deaf), "REGRESSION")) << against_one.out;
}

// What cannot name a comparison is refused before any file is replayed, naming the problem.
TEST_F(CompareDetectors, WhatCannotBeComparedIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--detector", "builtin", "--detector", "b=builtin"}, "\"builtin\" names no NAME="},
      {{"--detector", "a=builtin", "--detector", "a=builtin"}, "the name \"a\" is given twice"},
      {{"--detector", "a=builtin", "--detector", "b=sonar"}, "unknown detector kind 'sonar'"},
      {{"--detector", "a=builtin", "--detector-plugin", kEnergyPlugin}, "excludes"},
      {{"--detector", "a=builtin", "--detector", "b=builtin", "--segment", "1"},
       "cannot be combined with --segment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"run", "demo", "--manifest", "demo/manifest.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildRun refused = runTool(dir_.path(), args);
    EXPECT_EQ(refused.status, 64);
    EXPECT_TRUE(contains(refused.err, c.message)) << refused.err;
    EXPECT_TRUE(refused.out.empty()) << refused.out;
  }
}

}  // namespace
