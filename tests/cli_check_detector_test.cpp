// `tv-replay check-detector` and the run's detector timing, run as a user runs them: the built
// tool over real files, with the crafted plug-in's faults (tests/plugins/test_plugin.c).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using tv::test::ChildRun;
using tv::test::runTool;
using tv::test::TempDir;
using tv::test::writeFile;

const fs::path kTestPlugins = TV_TEST_PLUGIN_DIR;

// 1 s of silence at 48000 Hz: 100 blocks at 48000 Hz, 34 at 16000 Hz.
tv::test::Bytes silentSecond() {
  return tv::test::canonicalWav(1, 1, 48000, 16,
                                tv::test::pcm16(std::vector<std::int16_t>(48000, 0)));
}

// A corpus of two silent seconds, a.wav and b.wav.
struct SilentCorpus {
  TempDir dir;
  SilentCorpus() {
    writeFile(dir / "corpus" / "a.wav", silentSecond());
    writeFile(dir / "corpus" / "b.wav", silentSecond());
  }
  ChildRun check(const std::string& spec, std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"check-detector", spec, "corpus"};
    args.insert(args.end(), more.begin(), more.end());
    return runTool(dir.path(), args);
  }
};

std::string plugin(const std::string& args) {
  return "plugin:" + (kTestPlugins / "test_plugin_good.so").string() + ":" + args;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CliCheckDetector, ASoundDetectorPassesEveryCheck) {
  const SilentCorpus corpus;
  for (const std::string& spec : {std::string("builtin"), plugin("")}) {
    SCOPED_TRACE(spec);
    const ChildRun run = corpus.check(spec);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out,
                         "PASS  finite\nPASS  reset\nPASS  jobs\nPASS  rate\n"
                         "PASS  cost  real-time factor "))
        << run.out;
    EXPECT_TRUE(contains(run.out, "check-detector: 5 of 5 checks passed or skipped\n")) << run.out;
  }
}

TEST(CliCheckDetector, TheDemoCorpusServesWithoutPaths) {
  const TempDir dir;
  const ChildRun run = runTool(dir.path(), {"check-detector", "builtin"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "check-detector: 5 of 5 checks passed or skipped\n")) << run.out;
}

// Each fault is found by its own check, naming the file and the first block concerned.
TEST(CliCheckDetector, EachFaultIsNamedWithItsFileAndBlock) {
  const SilentCorpus corpus;
  struct Case {
    std::string spec;
    std::vector<std::string> more;
    std::string finding;
  };
  const std::vector<Case> cases = {
      // a.wav comes after b.wav's 100 blocks: its block 0 answers 0 + 0.001 * 100
      {plugin("stale-reset"),
       {},
       "FAIL  reset\n  a.wav  block 0 (t=0.000 s): confidence 0.1 after another file, 0 fresh\n"},
      {plugin("nan-at-3"),
       {},
       "FAIL  finite\n  a.wav: detector confidence is nan at block 3 (t=0.030 s)\n"},
      // blocks 10 to 19 answer 1: the reference state machine (20 ms above) triggers at block 11
      // (0.11 s) in 10 ms blocks, at block 10 (0.3 s) in the 30 ms blocks of 16000 Hz
      {plugin("block-clock"),
       {},
       "FAIL  rate\n  a.wav  block 11 (t=0.110 s): trigger at t=0.11 s at 48000 Hz, at t=0.3 s at "
       "16000 Hz\n"},
      {"builtin", {"--max-rtf", "0"}, "FAIL  cost  real-time factor "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const ChildRun run = corpus.check(c.spec, c.more);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.out, c.finding)) << run.out;
  }
}

TEST(CliCheckDetector, BadUsageAndMissingInputsHaveTheirStatuses) {
  const SilentCorpus corpus;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"check-detector", "nope:x", "corpus"},
       64,
       "tv-replay: SPEC: unknown detector kind 'nope' (builtin, plugin or cmd)\n"},
      {{"check-detector", "builtin:--gain 3", "corpus"},
       64,
       "tv-replay: SPEC: builtin takes --floor-db and --ceiling-db, not '--gain'\n"},
      {{"check-detector", "builtin", "missing"}, 66, "missing"},
      {{"check-detector", "plugin:./none.so", "corpus"}, 66, "none.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const ChildRun run = runTool(corpus.dir.path(), c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(contains(run.err, c.err)) << run.err;
  }
}

// --timing says what the detector cost; --max-rtf 0 fails any run whose detector took time.
TEST(CliRunTiming, TimingIsPrintedAndGated) {
  const SilentCorpus corpus;
  const ChildRun timed = runTool(corpus.dir.path(), {"run", "corpus", "--timing"});
  EXPECT_EQ(timed.status, 0);
  EXPECT_TRUE(contains(timed.err, "timing: real-time factor ")) << timed.err;
  EXPECT_TRUE(contains(timed.err, " s of detector time per hour of audio\n")) << timed.err;

  const ChildRun plain = runTool(corpus.dir.path(), {"run", "corpus"});
  EXPECT_EQ(plain.err, "");

  const ChildRun gated = runTool(corpus.dir.path(), {"run", "corpus", "--max-rtf", "0"});
  EXPECT_EQ(gated.status, 1);
  EXPECT_TRUE(contains(gated.err, ", above --max-rtf 0\n")) << gated.err;
  EXPECT_EQ(gated.out, plain.out);
}

}  // namespace
