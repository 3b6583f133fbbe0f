// tv-replay with other detectors than its own: the example plug-in and the example detector
// process against the built-in detector on the demo corpus, the refusals of plug-ins and commands
// before anything is replayed, and the files a misbehaving detector fails.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/detector_choice.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tv::test::Bytes;
using tv::test::ChildRun;
using tv::test::readFile;
using tv::test::runTool;
using tv::test::TempDir;
using tv::test::writeFile;

const std::string kPython = TV_PYTHON3;
const std::string kEnergyPlugin = TV_ENERGY_PLUGIN;
const fs::path kTestPlugins = TV_TEST_PLUGIN_DIR;
const fs::path kExampleScript = fs::path(TV_SOURCE_DIR) / "examples" / "energy_detector.py";

// A command line word that reaches the program unchanged, whatever the path holds.
std::string quoted(const std::string& word) { return "'" + word + "'"; }

// ---- The examples give the built-in detector's lines -------------------------------------------

TEST(CliDetectorExamples, PluginAndProcessGiveTheBuiltInDetectorsLinesOnTheDemoCorpus) {
  ASSERT_FALSE(kPython.empty()) << "python3 is part of the setup (scripts/dev)";
  TempDir dir;
  ASSERT_EQ(runTool(dir.path(), {"demo", "demo-corpus"}).status, 0);
  const std::vector<std::string> run = {"run", "demo-corpus", "--manifest",
                                        "demo-corpus/manifest.json", "--verbose"};
  const ChildRun builtin = runTool(dir.path(), run);
  ASSERT_EQ(builtin.status, 0);
  // Every file of the demo passes with its trigger count, each trigger with its TRIGGER line.
  ASSERT_NE(builtin.out.find("Summary: files=5 passed=5"), std::string::npos) << builtin.out;
  ASSERT_NE(builtin.out.find("TRIGGER  demo-corpus/alarm/garage/beeps_3.wav"), std::string::npos);

  std::vector<std::string> plugin_run = run;
  plugin_run.insert(plugin_run.end(), {"--detector-plugin", kEnergyPlugin});
  const ChildRun plugin = runTool(dir.path(), plugin_run);
  EXPECT_EQ(plugin.status, 0);
  EXPECT_EQ(plugin.err, "");
  EXPECT_EQ(plugin.out, builtin.out);

  std::vector<std::string> process_run = run;
  process_run.insert(process_run.end(),
                     {"--detector-cmd", kPython + " " + quoted(kExampleScript.string())});
  const std::string hello = "energy_detector.py: protocol 1, 48000 Hz, blocks of 480, window 64\n";
  std::vector<std::string> one_job = process_run;
  one_job.insert(one_job.end(), {"--jobs", "1"});
  const ChildRun process = runTool(dir.path(), one_job);
  EXPECT_EQ(process.status, 0);
  // The script logs its hello on stderr, shown under the script's name; it is started once.
  EXPECT_EQ(process.err, hello);
  EXPECT_EQ(process.out, builtin.out);

  // Two workers, each with a process of its own (if it got a file): the same lines.
  std::vector<std::string> two_jobs = process_run;
  two_jobs.insert(two_jobs.end(), {"--jobs", "2"});
  const ChildRun parallel = runTool(dir.path(), two_jobs);
  EXPECT_EQ(parallel.status, 0);
  EXPECT_TRUE(parallel.err == hello || parallel.err == hello + hello) << parallel.err;
  EXPECT_EQ(parallel.out, builtin.out);
}

// ---- Refusals before any file is replayed ------------------------------------------------------

TEST(CliDetectorRefusals, APluginThatCannotServeStopsTheRunWithOneLine) {
  TempDir dir;
  writeFile(dir / "corpus" / "a.wav", Bytes{});  // never read: the plug-in fails first
  struct Case {
    std::string plugin;
    std::vector<std::string> more;
    int status;
    std::string reason;
  };
  const std::string good = (kTestPlugins / "test_plugin_good.so").string();
  const std::string trigger = (kTestPlugins / "test_plugin_trigger.so").string();
  const std::string throwing = (kTestPlugins / "test_plugin_throwing.so").string();
  const std::vector<Case> cases = {
      // A bare name is the file in the working directory, never a search of the library path.
      {"missing.so",
       {},
       66,
       "./missing.so: cannot open shared object file: No such file or directory"},
      {(kTestPlugins / "test_plugin_no_process.so").string(),
       {},
       66,
       "does not export tv_detector_process"},
      {(kTestPlugins / "test_plugin_partial.so").string(),
       {},
       66,
       "does not export tv_trigger_update"},
      {(kTestPlugins / "test_plugin_abi3.so").string(),
       {},
       64,
       "ABI version 3, this tool speaks 1 and 2"},
      {good, {"--detector-args", "fail"}, 64, "detector arguments 'fail' refused: told to fail"},
      {trigger,
       {"--detector-args", "fail-trigger"},
       64,
       "state machine arguments 'fail-trigger' refused: trigger told to fail"},
      // A C++ exception through the C interface is a refusal too, with the exception's text.
      {throwing,
       {"--detector-args", "throw-create"},
       64,
       "detector create threw an exception: no model file"},
      // The plug-in's text reaches the console with its control characters escaped.
      {throwing,
       {"--detector-args", "refuse-escapes"},
       64,
       "detector arguments 'refuse-escapes' refused: bad\\x1b[2J\\x0aerror: forged line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    std::vector<std::string> args = {"run", "corpus", "--detector-plugin", c.plugin};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const ChildRun run = runTool(dir.path(), args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tv-replay: detector plug-in '" + c.plugin + "': " + c.reason + "\n");
  }
}

TEST(CliDetectorRefusals, ConflictingOrBadDetectorOptionsAreUsageErrors) {
  TempDir dir;
  writeFile(dir / "a.wav", Bytes{});
  const std::string hint = "usage: tv-replay run [OPTIONS] PATH  (more: tv-replay run --help)\n";
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"--detector-plugin", kEnergyPlugin, "--detector-cmd", "x"},
       "--detector-plugin excludes --detector-cmd"},
      {{"--detector-args", "x"}, "--detector-args requires --detector-plugin"},
      {{"--detector-timeout", "5"}, "--detector-timeout requires --detector-cmd or --isolate"},
      {{"--isolate"}, "--isolate requires --detector-plugin"},
      // The level mapping belongs to the built-in detector; another one would ignore it.
      {{"--detector-plugin", kEnergyPlugin, "--floor-db", "-50"},
       "--floor-db excludes --detector-plugin"},
      {{"--detector-cmd", "x", "--ceiling-db", "-1"}, "--ceiling-db excludes --detector-cmd"},
      {{"--detector-cmd", "'unclosed"}, "--detector-cmd: unclosed ' in command"},
      {{"--detector-cmd", " "}, "--detector-cmd: empty command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    std::vector<std::string> args = {"run", "a.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildRun run = runTool(dir.path(), args);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tv-replay: " + c.first_line + "\n" + hint);
  }
  // Zero and below is no timeout.
  const ChildRun zero =
      runTool(dir.path(), {"run", "a.wav", "--detector-cmd", "x", "--detector-timeout", "0"});
  EXPECT_EQ(zero.status, 64);
  EXPECT_NE(zero.err.find("--detector-timeout"), std::string::npos) << zero.err;
}

TEST(CliDetectorNames, AProcessIsNamedAfterItsScriptOrItsProgram) {
  struct Case {
    std::vector<std::string> argv;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{"python3", "-u", "tools/my_detector.py", "--model", "m.onnx"}, "my_detector.py"},
      {{"/usr/bin/python3.11", "det.py"}, "det.py"},
      {{"node", "detector.js"}, "detector.js"},
      {{"sh", "-c", "python3 x.py"}, "sh"},  // inline code names no script
      {{"python3", "-c", "print(1)", "x.py"}, "python3"},
      {{"python3"}, "python3"},
      {{"./bin/wakeword", "--model", "m.onnx"}, "wakeword"},  // not an interpreter: the program
      {{"wakeword", "m.onnx"}, "wakeword"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tv::detectorProcessName(c.argv), c.name);
  }
}

// ---- Files a detector fails ---------------------------------------------------------------------

// 16-bit mono at 48000 Hz, `blocks` blocks of 480 frames at a quarter of full scale.
Bytes loudWav(int blocks) {
  const std::vector<std::int16_t> samples(static_cast<std::size_t>(blocks) * 480, 8192);
  return tv::test::canonicalWav(1, 1, 48000, 16, tv::test::pcm16(samples));
}

// Speaks the protocol, answering 0 to every block, except in files whose key holds "bad", where
// its mode says what goes wrong at the file's block 3.
const char* const kFaultyChild = R"(
import os, struct, sys, time
mode = sys.argv[1]
i, o = sys.stdin.buffer, sys.stdout.buffer
def send(b):
    o.write(b); o.flush()
i.read(20); send(b'TVDP' + struct.pack('<I', 1))
bad, blocks = False, 0
while True:
    tag = i.read(1)
    if not tag: sys.exit(0)
    if tag == b'S':
        n, = struct.unpack('<I', i.read(4)); bad = b'bad' in i.read(n); i.read(8); blocks = 0
    elif tag == b'E':
        send(b'XXXX' if bad and mode == 'bad-end' else b'TVDE')
    elif tag == b'B':
        n, = struct.unpack('<I', i.read(4)); i.read(4 * n); blocks += 1
        if bad and blocks == 4:
            if mode == 'exit': sys.exit(5)
            if mode == 'close': os.close(1); time.sleep(30)
            if mode == 'short': send(b'\0\0'); sys.exit(0)
            if mode == 'sleep': time.sleep(30)
            if mode == 'nan': send(struct.pack('<f', float('nan'))); continue
            if mode == 'inf': send(struct.pack('<f', float('-inf'))); continue
        send(struct.pack('<f', 0.0))
)";

// The files `names`, each eight loud blocks, in corpus/, and the faulty child beside them.
struct FaultCorpus {
  TempDir dir;
  explicit FaultCorpus(const std::vector<std::string>& names) {
    writeFile(dir / "faulty.py", std::string(kFaultyChild));
    for (const std::string& name : names) writeFile(dir / "corpus" / name, loudWav(8));
  }
  // Runs the corpus through the child in `mode`, with a JSON report and `more` options. The timeout
  // also bounds the child's start, which on a loaded machine can take seconds: only "sleep" gets a
  // short one.
  ChildRun run(const std::string& mode, const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {
        "run",
        "corpus",
        "--report",
        "report.json",
        "--detector-cmd",
        kPython + " " + quoted((dir / "faulty.py").string()) + " " + mode};
    if (mode == "sleep") args.insert(args.end(), {"--detector-timeout", "4"});
    args.insert(args.end(), more.begin(), more.end());
    return runTool(dir.path(), args);
  }
};

TEST(CliDetectorFaults, AFaultFailsItsFileAndAFreshChildServesTheNext) {
  ASSERT_FALSE(kPython.empty());
  const FaultCorpus corpus({"1_bad.wav", "2_ok.wav"});
  const std::string failed = "error: corpus/1_bad.wav: ";
  const std::string detector = failed + "detector 'faulty.py': ";
  struct Case {
    std::string mode;
    std::string error_start;  // what the error line starts with; pipe timing decides the rest
  };
  const std::vector<Case> cases = {
      {"exit", detector},
      {"close", detector},
      {"short", detector},
      {"sleep", detector + "no answer within 4 s at block 3 (t=0.030 s) of '1_bad.wav'\n"},
      {"bad-end", detector + "is out of step: answered the file end with 58585858 at the end of "
                             "'1_bad.wav'\n"},
      // Not a fault of the process: the child answered, and stays in step.
      {"nan", failed + "detector confidence is nan at block 3 (t=0.030 s)\n"},
      {"inf", failed + "detector confidence is -inf at block 3 (t=0.030 s)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const ChildRun run = corpus.run(c.mode);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind(c.error_start, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out,
              "PASS  corpus/2_ok.wav  observed=0 expected=n/a (tolerance +/-0)\n"
              "Replay corpus: 1/2 passed\n"
              "Summary: files=2 passed=1 missed=0 load_errors=1 unmatched_manifest_entries=0\n");
    const json report = json::parse(readFile(corpus.dir / "report.json"));
    EXPECT_EQ(report["summary"], json::parse(R"({"failed": 1, "passed": 1, "total": 2})"));
  }
}

TEST(CliDetectorFaults, ThreeFaultsInARowStopTheRunWhichReportsTheFilesDone) {
  ASSERT_FALSE(kPython.empty());
  // An answered file ends a run of faults: 1, 2 then 4, 5, 6 fail; the run stops before 7.
  const FaultCorpus corpus(
      {"1_bad.wav", "2_bad.wav", "3_ok.wav", "4_bad.wav", "5_bad.wav", "6_bad.wav", "7_ok.wav"});
  const ChildRun run = corpus.run("exit", {"--eval-report", "eval.json"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 6) << run.err;
  EXPECT_NE(run.err.find("error: corpus/6_bad.wav: detector 'faulty.py': "), std::string::npos);
  const std::string stop =
      "tv-replay: stopping: the detector failed on 3 files in a row; files not replayed: 1\n";
  EXPECT_EQ(run.err.substr(run.err.size() - stop.size()), stop) << run.err;
  EXPECT_EQ(run.out,
            "PASS  corpus/3_ok.wav  observed=0 expected=n/a (tolerance +/-0)\n"
            "Replay corpus: 1/6 passed\n"
            "Summary: files=6 passed=1 missed=0 load_errors=5 unmatched_manifest_entries=0\n");
  const json report = json::parse(readFile(corpus.dir / "report.json"));
  EXPECT_EQ(report["summary"], json::parse(R"({"failed": 5, "passed": 1, "total": 6})"));
  EXPECT_EQ(report["files"].size(), 6u);
  // Both reports say they stopped short, and why, as an interrupted run's do.
  const json eval = json::parse(readFile(corpus.dir / "eval.json"));
  for (const json* doc : {&report, &eval}) {
    EXPECT_EQ(doc->value("incomplete", false), true);
    EXPECT_EQ(doc->value("stopped_by", ""), "detector_fault_limit");
    EXPECT_FALSE(doc->contains("interrupted_by"));
  }
  EXPECT_EQ(eval["files"].size(), 6u);
}

// An argument sweep counts each value's faults in a row apart: the second value's child exits on
// every file, so the run stops after three files although the first value's answered them all.
TEST(CliDetectorFaults, EveryValueOfAnArgumentSweepCountsItsOwnFaults) {
  ASSERT_FALSE(kPython.empty());
  const FaultCorpus corpus({"1_bad.wav", "2_bad.wav", "3_bad.wav", "4_bad.wav"});
  writeFile(corpus.dir / "events.csv", "file,start,end,label\n");  // every file negative
  const ChildRun run =
      corpus.run("{mode}", {"--sweep-arg", "mode=calm,exit", "--events", "events.csv"});
  const std::string stop =
      "tv-replay: stopping: the detector failed on 3 files in a row; files not replayed: 1\n";
  ASSERT_GE(run.err.size(), stop.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - stop.size()), stop) << run.err;
  // The failed files are the second value's: the run's status says so, as with one value.
  EXPECT_EQ(run.status, 2) << run.err;
  const json report = json::parse(readFile(corpus.dir / "report.json"));
  EXPECT_EQ(report["files"].size(), 3u);
}

// 32-bit float mono at 48000 Hz: five blocks whose samples are all `level`, except that block 2
// starts with `odd`.
Bytes floatWav(float level, float odd) {
  std::vector<float> samples(5 * 480, level);
  samples[2 * 480] = odd;
  return tv::test::canonicalWav(3, 1, 48000, 32, tv::test::float32(samples));
}

// An exception from the plug-in's process function fails that file, naming the plug-in and the
// file, and counts as a detector fault; the run goes on and writes its report.
TEST(CliDetectorFaults, APluginsExceptionFailsItsFileAndTheRunGoesOn) {
  TempDir dir;
  // The throwing plug-in throws for a block that starts at 0.9 or above: block 2 of the first.
  writeFile(dir / "corpus" / "1_boom.wav", floatWav(0.25f, 0.95f));
  writeFile(dir / "corpus" / "2_fine.wav", floatWav(0.25f, 0.25f));
  const std::string plugin = (kTestPlugins / "test_plugin_throwing.so").string();
  const ChildRun run = runTool(dir.path(), {"run", "corpus", "--detector-plugin", plugin,
                                            "--report", "r.json", "--jobs", "1"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "error: corpus/1_boom.wav: detector plug-in '" + plugin +
                         "': tv_detector_process threw an exception: model exploded\n");
  EXPECT_EQ(run.out,
            "PASS  corpus/2_fine.wav  observed=0 expected=n/a (tolerance +/-0)\n"
            "Replay corpus: 1/2 passed\n"
            "Summary: files=2 passed=1 missed=0 load_errors=1 unmatched_manifest_entries=0\n");
  const json report = json::parse(readFile(dir / "r.json"));
  EXPECT_EQ(report["summary"], json::parse(R"({"failed": 1, "passed": 1, "total": 2})"));
}

TEST(CliDetectorFaults, APluginsNonFiniteConfidenceFailsItsFileNamingTheBlock) {
  TempDir dir;
  // The test plug-in's confidence is its block's first sample.
  writeFile(dir / "corpus" / "a_nan.wav", floatWav(0.25f, std::nanf("")));
  writeFile(dir / "corpus" / "b_inf.wav", floatWav(0.25f, HUGE_VALF));
  writeFile(dir / "corpus" / "c_fine.wav", floatWav(0.25f, 0.75f));
  const std::string plugin = (kTestPlugins / "test_plugin_good.so").string();
  const ChildRun run = runTool(dir.path(), {"run", "corpus", "--detector-plugin", plugin});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "error: corpus/a_nan.wav: detector confidence is nan at block 2 (t=0.020 s)\n"
            "error: corpus/b_inf.wav: detector confidence is inf at block 2 (t=0.020 s)\n");
  // Block 2's 0.75 is at or above the reference threshold for 10 ms only, 20 are needed.
  EXPECT_EQ(run.out,
            "PASS  corpus/c_fine.wav  observed=0 expected=n/a (tolerance +/-0)\n"
            "Replay corpus: 1/3 passed\n"
            "Summary: files=3 passed=1 missed=0 load_errors=2 unmatched_manifest_entries=0\n");
}

}  // namespace

// ---- A plug-in of the second ABI: its own detections are the triggers --------------------------

// 0.5 s of 32-bit float mono at 16000 Hz, silent but for a 0.75 at sample 1000 and a 0.5 at
// sample 5000: the crafted plug-in detects each at its own time, 0.0625 s and 0.3125 s, while
// every block's first sample, its confidence, is 0, so no state machine would trigger.
Bytes twoDetectionsWav() {
  std::vector<float> samples(8000, 0.0f);
  samples[1000] = 0.75f;
  samples[5000] = 0.5f;
  return tv::test::canonicalWav(3, 1, 16000, 32, tv::test::float32(samples));
}

TEST(CliDetectorV2, APluginsDetectionsAreTheTriggersAtTheirOwnTimes) {
  TempDir dir;
  writeFile(dir / "a.wav", twoDetectionsWav());
  const std::string plugin = (kTestPlugins / "test_plugin_v2.so").string();
  const std::string detected =
      "TRIGGER  a.wav  t=0.0625s  confidence=0.75\n"
      "TRIGGER  a.wav  t=0.3125s  confidence=0.5\n"
      "PASS  a.wav  observed=2 expected=n/a (tolerance +/-0)\n";
  struct Case {
    std::string args;
    std::string rate;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"", "16000", 0, detected, ""},
      // reported at the file's end, newest first: the same triggers
      {"late", "16000", 0, detected, ""},
      {"outside", "16000", 2, "",
       "error: a.wav: detection at t=1.500 s lies outside the file (0 .. 0.500 s)\n"},
      {"", "44100", 64, "",
       "tv-replay: detector plug-in '" + plugin +
           "': does not accept 44100 Hz (it accepts 16000 Hz, 48000 Hz): see --target-rate\n"},
  };
  // In a host process of its own (--isolate) the plug-in hears of the same files and its
  // detections reach the run unchanged: the very same lines.
  for (const bool isolate : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("args '" + c.args + "' at " + c.rate + (isolate ? ", isolated" : ""));
      std::vector<std::string> args = {"run",           "a.wav", "--detector-plugin", plugin,
                                       "--target-rate", c.rate,  "--verbose"};
      if (!c.args.empty()) args.insert(args.end(), {"--detector-args", c.args});
      if (isolate) args.push_back("--isolate");
      const ChildRun run = runTool(dir.path(), args);
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.err, c.err);
    }
  }
}

// A detector that reports its own detections times them from the first sample it was given: a
// segment's detector starts at the segment's warm-up, and may report after the segment's end, so
// --segment refuses it before anything is replayed (a process and a host tell so in their hello).
// A detector of the first version is cut into segments as before.
TEST(CliDetectorV2, SegmentsRefuseADetectorThatReportsItsOwnDetections) {
  ASSERT_FALSE(kPython.empty());
  TempDir dir;
  writeFile(dir / "a.wav", twoDetectionsWav());
  const std::string v2_plugin = (kTestPlugins / "test_plugin_v2.so").string();
  const fs::path v2_script = fs::path(TV_SOURCE_DIR) / "tests" / "plugins" / "v2_child.py";
  const std::string refusal =
      "tv-replay: --segment cannot place the detections the detector reports itself (each "
      "segment's detector starts at its warm-up); run without --segment\n";
  struct Case {
    std::vector<std::string> detector;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--detector-plugin", v2_plugin}, 64},
      {{"--detector-plugin", v2_plugin, "--isolate"}, 64},
      {{"--detector-cmd", quoted(kPython) + " " + quoted(v2_script.string())}, 64},
      {{"--detector-plugin", (kTestPlugins / "test_plugin_good.so").string()}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detector.back());
    std::vector<std::string> args = {"run", "a.wav", "--target-rate", "16000", "--segment",
                                     "0.2", "-q"};
    args.insert(args.end(), c.detector.begin(), c.detector.end());
    const ChildRun run = runTool(dir.path(), args);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 64) {
      EXPECT_EQ(run.err.rfind(refusal, 0), 0u) << run.err;
    }
  }
}

TEST(CliDetectorV2, ADetectorProcessOfTheSecondVersionReportsTheTriggersToo) {
  TempDir dir;
  writeFile(dir / "a.wav", twoDetectionsWav());
  const fs::path child = fs::path(TV_SOURCE_DIR) / "tests" / "plugins" / "v2_child.py";
  const std::string command = quoted(kPython) + " " + quoted(child.string());
  // The two rising samples, then the child's detection at the file's very end (0.5 s).
  const ChildRun run = runTool(dir.path(), {"run", "a.wav", "--detector-cmd", command,
                                            "--target-rate", "16000", "--verbose"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "TRIGGER  a.wav  t=0.0625s  confidence=0.75\n"
            "TRIGGER  a.wav  t=0.3125s  confidence=0.5\n"
            "TRIGGER  a.wav  t=0.5s  confidence=0.25\n"
            "PASS  a.wav  observed=3 expected=n/a (tolerance +/-0)\n");
}

// ---- Every report names what ran --------------------------------------------------------------

// The evaluation report's detector: the interface each speaks (a plug-in's ABI, a process's
// protocol version from its hello) and, from the second version on, the name and version text the
// detector gives of itself (those of the crafted plug-in and child, written out from their
// sources). A detector of the first version gives none.
TEST(CliDetectorIdentity, TheReportNamesTheInterfaceAndWhatTheDetectorSaysOfItself) {
  ASSERT_FALSE(kPython.empty());
  const FaultCorpus corpus({"ok.wav"});
  writeFile(corpus.dir / "corpus" / "ok.wav", twoDetectionsWav());
  const std::string v1_plugin = (kTestPlugins / "test_plugin_good.so").string();
  const std::string v2_plugin = (kTestPlugins / "test_plugin_v2.so").string();
  const std::string v1_child = kPython + " " + quoted((corpus.dir / "faulty.py").string()) + " ok";
  const fs::path v2_script = fs::path(TV_SOURCE_DIR) / "tests" / "plugins" / "v2_child.py";
  const std::string v2_child = kPython + " " + quoted(v2_script.string());
  struct Case {
    std::vector<std::string> detector;
    json expected;
    std::string trigger_time;  // "detector" where the detector reports its detections
  };
  const std::vector<Case> cases = {
      {{"--detector-plugin", v1_plugin},
       {{"name", "plugin"}, {"path", v1_plugin}, {"args", ""}, {"abi_version", 1}},
       "block_start"},
      {{"--detector-plugin", v2_plugin},
       {{"name", "plugin"},
        {"path", v2_plugin},
        {"args", ""},
        {"abi_version", 2},
        {"reported_name", "test-v2"},
        {"reported_version", "0.1 (crafted)"}},
       "detector"},
      // Isolated: its host answers in the protocol version equal to the plug-in's ABI.
      {{"--detector-plugin", v1_plugin, "--isolate"},
       {{"name", "plugin"},
        {"path", v1_plugin},
        {"args", ""},
        {"isolated", true},
        {"abi_version", 1}},
       "block_start"},
      {{"--detector-plugin", v2_plugin, "--isolate"},
       {{"name", "plugin"},
        {"path", v2_plugin},
        {"args", ""},
        {"isolated", true},
        {"abi_version", 2},
        {"reported_name", "test-v2"},
        {"reported_version", "0.1 (crafted)"}},
       "detector"},
      {{"--detector-cmd", v1_child},
       {{"name", "process"}, {"command", v1_child}, {"protocol_version", 1}},
       "block_start"},
      {{"--detector-cmd", v2_child},
       {{"name", "process"},
        {"command", v2_child},
        {"protocol_version", 2},
        {"reported_name", "v2-child"},
        {"reported_version", "2.0 (crafted)"}},
       "detector"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detector[1] + (c.detector.size() > 2 ? " " + c.detector[2] : ""));
    std::vector<std::string> args = {"run",   "corpus",        "--target-rate",
                                     "16000", "--eval-report", "r.json"};
    args.insert(args.end(), c.detector.begin(), c.detector.end());
    const ChildRun run = runTool(corpus.dir.path(), args);
    ASSERT_EQ(run.status, 0) << run.err;
    const json report = json::parse(readFile(corpus.dir / "r.json"));
    EXPECT_EQ(report["settings"]["detector"], c.expected);
    EXPECT_EQ(report["trigger_time"], c.trigger_time);
  }
}

// The console says how the triggers were timed: block starts for a state machine's (the line
// scripts parse, unchanged), the detector's own times for one that reports its detections.
TEST(CliDetectorIdentity, TheConsoleSaysWhoTimedTheTriggers) {
  TempDir dir;
  writeFile(dir / "a.wav", twoDetectionsWav());
  // One event around the first rising sample (0.0625 s), so that the run is scored.
  writeFile(dir / "events.csv", "file,start,end,label\na.wav,0.05,0.07,x\n");
  struct Case {
    std::string plugin;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"test_plugin_v2.so",
       "Trigger times are the detector's own: it reports its detections (block clock not used)\n"},
      {"test_plugin_good.so",
       "Trigger times are block start times: resolution 30.00 ms (480 frames at 16000 Hz)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    const ChildRun run =
        runTool(dir.path(), {"run", "a.wav", "--events", "events.csv", "--target-rate", "16000",
                             "--detector-plugin", (kTestPlugins / c.plugin).string()});
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
  }
}
