// tv-replay against what can stop a run: a signal while a file in flight never finishes, Ctrl-C on
// a terminal (a signal to the whole process group), a second signal, and plug-ins that exit, crash,
// throw or hang, in-process and isolated in a host process (--isolate). Every run is under the
// hang guard: a run that never ends fails its test.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tv::test::Bytes;
using tv::test::ChildRun;
using tv::test::ChildSetup;
using tv::test::readFile;
using tv::test::runTool;
using tv::test::TempDir;
using tv::test::writeFile;

const std::string kPython = TV_PYTHON3;
const std::string kEnergyPlugin = TV_ENERGY_PLUGIN;
const std::string kFaultyPlugin = TV_FAULTY_PLUGIN;
const fs::path kTestPlugins = TV_TEST_PLUGIN_DIR;

// Where faulty_plugin misbehaves: the first block whose first sample is exactly this.
constexpr float kCue = 0.125f;

// 32-bit float mono at 48000 Hz, `blocks` blocks of 480 zero samples; with `cue`, block 2 starts
// with kCue.
Bytes floatWav(int blocks, bool cue) {
  std::vector<float> samples(static_cast<std::size_t>(blocks) * 480, 0.0f);
  if (cue) samples[2 * 480] = kCue;
  return tv::test::canonicalWav(3, 1, 48000, 32, tv::test::float32(samples));
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// True while `pid` runs (a zombie counts as ended).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Waits a little for a killed process to be gone (SIGKILL is delivered asynchronously).
bool endsSoon(pid_t pid) {
  for (int i = 0; i < 200 && running(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !running(pid);
}

// A detector process in Python that answers 0 to every block after `delay` seconds, and starts a
// child of its own (sleep) that holds its stdout and stderr open; both pids are appended to `pids`.
const char* const kSlowDetector = R"(import os, struct, subprocess, sys, time
delay, pids = float(sys.argv[1]), sys.argv[2]
child = subprocess.Popen(["sleep", "300"])
with open(pids, "a") as f:
    f.write("%d %d\n" % (os.getpid(), child.pid))
inp, out = sys.stdin.buffer, sys.stdout.buffer
def read(n):
    data = inp.read(n)
    if len(data) < n:
        sys.exit(0)
    return data
read(20)
out.write(b"TVDP" + struct.pack("<I", 1))
out.flush()
while True:
    tag = inp.read(1)
    if not tag:
        sys.exit(0)
    if tag == b"S":
        (n,) = struct.unpack("<I", read(4))
        read(n + 8)
    elif tag == b"B":
        (n,) = struct.unpack("<I", read(4))
        read(4 * n)
        time.sleep(delay)
        out.write(struct.pack("<f", 0.0))
        out.flush()
    elif tag == b"E":
        out.write(b"TVDE")
        out.flush()
)";

std::vector<pid_t> pidsIn(const fs::path& file) {
  std::istringstream text(readFile(file));
  std::vector<pid_t> pids;
  for (pid_t pid = 0; text >> pid;) pids.push_back(pid);
  return pids;
}

// ---- A file in flight that never finishes ------------------------------------------------------

TEST(CliStopGrace, AFileThatNeverFinishesIsLeftOutOnceTheGraceHasPassed) {
  TempDir dir;
  writeFile(dir / "corpus" / "a_ok.wav", floatWav(5, false));
  writeFile(dir / "corpus" / "b_hang.wav", floatWav(5, true));
  writeFile(dir / "corpus" / "c_ok.wav", floatWav(5, false));
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    ChildSetup setup = tv::test::toolSetup(dir.path());
    setup.signal = SIGTERM;
    setup.signal_after = "\n";  // a_ok's line: b_hang is in flight, hung in the plug-in
    const ChildRun run =
        runTool({"run", "corpus", "--detector-plugin", kFaultyPlugin, "--detector-args", "hang",
                 "--jobs", jobs, "--stop-grace", "0.5", "--report", "r.json", "--junit", "j.xml"},
                setup);
    EXPECT_TRUE(run.signalled);
    EXPECT_EQ(run.status, 143) << run.err;
    EXPECT_EQ(run.out,
              "PASS  corpus/a_ok.wav  observed=0 expected=n/a (tolerance +/-0)\n"
              "Replay corpus: 1/1 passed\n"
              "Summary: files=1 passed=1 missed=0 load_errors=0 unmatched_manifest_entries=0\n");
    // With two jobs c_ok may have finished too, behind b_hang; it is left out as well.
    const std::string left_out =
        "tv-replay: not finished within --stop-grace 0.5 s, left out: corpus/b_hang.wav";
    EXPECT_EQ(run.err.rfind(left_out, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\ntv-replay: interrupted by SIGTERM after 1 of 3 files; reports are "
                           "marked incomplete\n"),
              std::string::npos)
        << run.err;
    const json report = json::parse(readFile(dir / "r.json"));
    EXPECT_EQ(report["incomplete"], true);
    EXPECT_EQ(report["interrupted_by"], "SIGTERM");
    EXPECT_EQ(report["files"].size(), 1u);
    EXPECT_EQ(countOf(readFile(dir / "j.xml"), "<testcase "), 1u);
  }
}

TEST(CliStopGrace, CheckLeavesOutAFileWhoseHintNeverFinishes) {
  TempDir dir;
  writeFile(dir / "corpus" / "a.wav", floatWav(5, false));
  // A Wave64 chunk whose size, rounded up to 8, wraps to 0: the refusal's hint once walked it
  // forever. Files after it keep the run going when that walk is quick.
  const Bytes w64 = tv::test::wave64(
      tv::test::joinBytes({tv::test::wave64Chunk("fmt ", tv::test::fmtBody(1, 1, 48000, 16)),
                           tv::test::wave64Chunk("junk", Bytes(64, 0), 0xFFFFFFFFFFFFFFF9ull)}));
  writeFile(dir / "corpus" / "b.w64", w64);
  for (int i = 0; i < 300; ++i) {
    writeFile(dir / "corpus" / ("c" + std::to_string(100 + i) + ".wav"), floatWav(5, false));
  }
  ChildSetup setup = tv::test::toolSetup(dir.path());
  setup.signal = SIGTERM;
  setup.signal_after = "\n";
  const ChildRun run = runTool(
      {"check", "corpus", "--extensions", "wav,w64", "--stop-grace", "0.5", "--report", "r.json"},
      setup);
  EXPECT_TRUE(run.signalled);
  EXPECT_EQ(run.status, 143) << run.err;
  const json report = json::parse(readFile(dir / "r.json"));
  EXPECT_EQ(report["incomplete"], true);
  EXPECT_NE(run.err.find("tv-replay: interrupted by SIGTERM after " +
                         std::to_string(report["files"].size()) + " of 302 files"),
            std::string::npos)
      << run.err;
}

// ---- Process groups ----------------------------------------------------------------------------

class CliProcessGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kPython.empty()) << "python3 is part of the setup (scripts/dev)";
    writeFile(dir / "slow.py", std::string(kSlowDetector));
  }

  // `count` files of `blocks` blocks each.
  void makeCorpus(int count, int blocks) {
    for (int i = 0; i < count; ++i) {
      writeFile(dir / "corpus" / ("f" + std::to_string(10 + i) + ".wav"), floatWav(blocks, false));
    }
  }

  std::vector<std::string> args(const std::string& delay) {
    return {"run",      "corpus", "--jobs",         "1",
            "--report", "r.json", "--detector-cmd", kPython + " slow.py " + delay + " pids"};
  }

  // Every detector process and every process one of them started has ended.
  void expectNoneLeft() {
    const std::vector<pid_t> pids = pidsIn(dir / "pids");
    EXPECT_FALSE(pids.empty());
    for (const pid_t pid : pids) EXPECT_TRUE(endsSoon(pid)) << "process " << pid << " is left";
  }

  TempDir dir;
};

TEST_F(CliProcessGroups, CtrlCReachesOnlyTheToolWhichFinishesTheFileInFlight) {
  makeCorpus(20, 30);  // 0.3 s per file at 10 ms per block
  ChildSetup setup = tv::test::toolSetup(dir.path());
  setup.own_group = true;  // as a terminal's Ctrl-C: the signal reaches every process of the group
  setup.signal = SIGINT;
  setup.signal_after = "\n";
  const ChildRun run = runTool(args("0.01"), setup);
  EXPECT_TRUE(run.signalled);
  EXPECT_EQ(run.status, 130) << run.err;
  // The detector never saw the signal: the file in flight was finished, no file failed.
  const std::size_t done = countOf(run.out, "PASS  corpus/f");
  EXPECT_GE(done, 1u);
  EXPECT_LT(done, 20u);
  EXPECT_EQ(run.err, "tv-replay: interrupted by SIGINT after " + std::to_string(done) +
                         " of 20 files; reports are marked incomplete\n");
  EXPECT_EQ(json::parse(readFile(dir / "r.json"))["files"].size(), done);
  expectNoneLeft();
}

TEST_F(CliProcessGroups, NoDetectorProcessNorOneItStartedOutlivesTheTool) {
  makeCorpus(2, 5);
  {
    SCOPED_TRACE("the run ends");
    const ChildRun run = runTool(dir.path(), args("0"));
    EXPECT_EQ(run.status, 0) << run.err;
    expectNoneLeft();
  }
  fs::remove(dir / "pids");
  makeCorpus(3, 500);  // 5 s per file at 10 ms per block
  {
    SCOPED_TRACE("a second signal while a file is in flight");
    ChildSetup setup = tv::test::toolSetup(dir.path());
    setup.signal = SIGTERM;
    setup.signal_after = "\n";
    setup.resignal_after_s = 0.3;
    const ChildRun run = runTool(args("0.01"), setup);
    EXPECT_TRUE(run.signalled);
    EXPECT_EQ(run.status, 143) << run.err;  // the default action of the second SIGTERM
    expectNoneLeft();
  }
}

// ---- A plug-in that ends the process -----------------------------------------------------------

TEST(CliPluginExit, AnInProcessPluginsExitEndsTheToolWith74NamingThePlugin) {
  TempDir dir;
  writeFile(dir / "corpus" / "a_ok.wav", floatWav(5, false));
  writeFile(dir / "corpus" / "b_exit.wav", floatWav(5, true));
  for (const char* misdeed : {"exit0", "exit3", "quick_exit0"}) {
    SCOPED_TRACE(misdeed);
    const ChildRun run = runTool(dir.path(), {"run", "corpus", "--jobs", "1", "--detector-plugin",
                                              kFaultyPlugin, "--detector-args", misdeed});
    EXPECT_EQ(run.status, 74);
    EXPECT_EQ(run.out, "PASS  corpus/a_ok.wav  observed=0 expected=n/a (tolerance +/-0)\n");
    EXPECT_EQ(run.err, "tv-replay: detector plug-in '" + kFaultyPlugin +
                           "' ended the process (exit) during the replay; no reports were "
                           "written (--isolate runs it in a process of its own)\n");
  }
}

// ---- --isolate ---------------------------------------------------------------------------------

TEST(CliIsolate, GivesTheInProcessBytesOnTheDemoCorpus) {
  TempDir dir;
  ASSERT_EQ(runTool(dir.path(), {"demo", "demo-corpus"}).status, 0);
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const auto run = [&](const std::string& name, bool isolate) {
      std::vector<std::string> args = {"run",
                                       "demo-corpus",
                                       "--manifest",
                                       "demo-corpus/manifest.json",
                                       "--verbose",
                                       "--jobs",
                                       jobs,
                                       "--detector-plugin",
                                       kEnergyPlugin,
                                       "--report",
                                       name + ".json",
                                       "--junit",
                                       name + ".xml",
                                       "--eval-report",
                                       name + ".eval.json",
                                       "--timeline",
                                       "--csv",
                                       name + ".csv"};
      if (isolate) args.push_back("--isolate");
      return runTool(dir.path(), args);
    };
    const ChildRun in_process = run("in", false);
    const ChildRun isolated = run("iso", true);
    ASSERT_EQ(in_process.status, 0) << in_process.err;
    // Every demo file passes with its triggers, each with its TRIGGER line.
    ASSERT_NE(in_process.out.find("Summary: files=5 passed=5"), std::string::npos);
    EXPECT_EQ(isolated.status, 0);
    EXPECT_EQ(isolated.err, "");
    EXPECT_EQ(isolated.out, in_process.out);
    EXPECT_EQ(readFile(dir / "iso.json"), readFile(dir / "in.json"));
    EXPECT_EQ(readFile(dir / "iso.xml"), readFile(dir / "in.xml"));
    EXPECT_EQ(readFile(dir / "iso.csv"), readFile(dir / "in.csv"));
    // The evaluation report (timelines of every block's confidence included) says how the plug-in
    // ran, and nothing else differs.
    json isolated_eval = json::parse(readFile(dir / "iso.eval.json"));
    EXPECT_EQ(isolated_eval["settings"]["detector"]["isolated"], true);
    isolated_eval["settings"]["detector"].erase("isolated");
    EXPECT_EQ(isolated_eval, json::parse(readFile(dir / "in.eval.json")));
  }
}

TEST(CliIsolate, APluginsFaultFailsItsFileAndTheRunGoesOn) {
  TempDir dir;
  writeFile(dir / "corpus" / "1_bad.wav", floatWav(5, true));
  writeFile(dir / "corpus" / "2_ok.wav", floatWav(5, false));
  const std::string failed = "error: corpus/1_bad.wav: detector 'faulty_plugin.so': ";
  // The timeout leaves a restarted host time to answer its hello in a sanitizer build on a busy
  // machine (1 s did not); only the hang waits it out.
  for (const char* misdeed :
       {"exit0", "_exit0", "exit3", "quick_exit0", "abort", "crash", "throw", "hang"}) {
    SCOPED_TRACE(misdeed);
    const ChildRun run = runTool(
        dir.path(), {"run", "corpus", "--detector-plugin", kFaultyPlugin, "--detector-args",
                     misdeed, "--isolate", "--detector-timeout", "5", "--report", "r.json"});
    EXPECT_EQ(run.status, 2);
    // The host's own line (the exception's text, say) may come first, under the plug-in's name.
    EXPECT_NE(run.err.find(failed), std::string::npos) << run.err;
    EXPECT_EQ(countOf(run.err, "error: "), 1u) << run.err;
    EXPECT_EQ(run.out,
              "PASS  corpus/2_ok.wav  observed=0 expected=n/a (tolerance +/-0)\n"
              "Replay corpus: 1/2 passed\n"
              "Summary: files=2 passed=1 missed=0 load_errors=1 unmatched_manifest_entries=0\n");
    EXPECT_EQ(json::parse(readFile(dir / "r.json"))["summary"],
              json::parse(R"({"failed": 1, "passed": 1, "total": 2})"));
  }
  // The exception's text reaches the user once, under the plug-in's name, naming the function
  // that threw as an in-process run names it.
  const ChildRun thrown =
      runTool(dir.path(), {"run", "corpus/1_bad.wav", "--detector-plugin", kFaultyPlugin,
                           "--detector-args", "throw", "--isolate"});
  EXPECT_EQ(thrown.err.rfind("faulty_plugin.so: detector plug-in '" + kFaultyPlugin +
                                 "': tv_detector_process threw an exception: the plug-in gave "
                                 "up\n",
                             0),
            0u)
      << thrown.err;
}

TEST(CliIsolate, ThreeFaultsInARowStopTheRun) {
  TempDir dir;
  for (const char* name : {"1_bad.wav", "2_bad.wav", "3_bad.wav", "4_ok.wav"}) {
    writeFile(dir / "corpus" / name,
              floatWav(5, std::string(name).find("bad") != std::string::npos));
  }
  const ChildRun run =
      runTool(dir.path(), {"run", "corpus", "--jobs", "1", "--detector-plugin", kFaultyPlugin,
                           "--detector-args", "crash", "--isolate"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(countOf(run.err, "error: corpus/"), 3u) << run.err;
  EXPECT_NE(run.err.find("tv-replay: stopping: the detector failed on 3 files in a row; files not "
                         "replayed: 1\n"),
            std::string::npos)
      << run.err;
}

TEST(CliIsolate, RefusesWhatAnInProcessLoadRefusesWithTheSameLine) {
  TempDir dir;
  writeFile(dir / "a.wav", floatWav(5, false));
  struct Case {
    std::string plugin;
    std::string args;
    int status;
  } cases[] = {
      {(kTestPlugins / "test_plugin_abi3.so").string(), "", 64},
      {(kTestPlugins / "test_plugin_no_process.so").string(), "", 66},
      {(dir / "missing.so").string(), "", 66},
      {kFaultyPlugin, "nonsense", 64},  // refused arguments
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin + " " + c.args);
    std::vector<std::string> args = {"run",    "a.wav",           "--detector-plugin",
                                     c.plugin, "--detector-args", c.args};
    const ChildRun in_process = runTool(dir.path(), args);
    args.push_back("--isolate");
    const ChildRun isolated = runTool(dir.path(), args);
    EXPECT_EQ(in_process.status, c.status);
    EXPECT_EQ(isolated.status, c.status);
    EXPECT_NE(in_process.err, "");
    EXPECT_EQ(isolated.err, in_process.err);
    EXPECT_EQ(isolated.out, "");
  }
  // A plug-in's own state machine cannot run behind the protocol, which carries confidences.
  const std::string trigger = (kTestPlugins / "test_plugin_trigger.so").string();
  const ChildRun refused =
      runTool(dir.path(), {"run", "a.wav", "--detector-plugin", trigger, "--isolate"});
  EXPECT_EQ(refused.status, 64);
  EXPECT_EQ(refused.err, "tv-replay: detector plug-in '" + trigger +
                             "': brings its own trigger state machine, which --isolate cannot "
                             "run (a host process answers confidences only); run it without "
                             "--isolate\n");
}

}  // namespace
