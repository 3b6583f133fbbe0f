/*
 * Tests replayFile, which reads a WAV file, feeds it to a detector in blocks, updates a state
 * machine after each block, records each rise into state 3 as a trigger and judges the trigger
 * count against an optional expectation. The scripted detector and state machine append every call
 * to one shared CallLog, so a test can compare the exact order of calls across both. The detector
 * also keeps each block's start pointer, so a test can check that the blocks lie in one buffer.
 * StreamCapture takes over std::cout or std::cerr, so the printed lines can be compared. The last
 * test checks nonFiniteConfidenceError on its own.
 */
#include "replay/detection.h"

#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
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

// Sets the target rate to the rate of the WAV the test writes, and sets quiet, which suppresses
// the PASS/FAIL line.
ReplayConfig quietConfig(std::uint32_t rate = 48000) {
  ReplayConfig cfg;
  cfg.target_rate = rate;
  cfg.quiet = true;
  return cfg;
}

// Each block must start where the previous one ended: one buffer, no copies.
void expectContiguous(const std::vector<const float*>& starts,
                      const std::vector<std::uint64_t>& sizes) {
  // A block too many or too few fails here, before any pointer is compared.
  ASSERT_EQ(starts.size(), sizes.size());
  for (std::size_t i = 1; i < starts.size(); ++i) {
    // With sizes {480, 1}, the second block must start exactly 480 floats after the first.
    EXPECT_EQ(starts[i], starts[i - 1] + sizes[i - 1]) << "block " << i;
  }
}

// Each block logs process, then update with the detector's confidence and the block's dt in ms,
// then state. Because the state script is empty, every logged state is 0 and no trigger is
// recorded.
TEST(ReplayFileTest, CallsDetectorThenUpdateThenStateOncePerBlock) {
  struct Case {
    const char* name;
    std::uint32_t frames;
    std::uint32_t rate;
    std::vector<std::uint64_t> block_sizes;
    CallLog log;
  };
  // dt = frames * 1000 / rate, truncated: 480 frames are 10 ms at 48000 Hz and 10.88 -> 10 ms at
  // 44100 Hz; 40 frames at 48000 Hz are 0.83 -> 0 ms, 100 frames at 44100 Hz 2.27 -> 2 ms.
  const std::vector<Case> cases = {
      {"empty stream", 0, 48000, {}, {}},
      {"481 samples",
       481,
       48000,
       {480, 1},
       {"process 480 [0..479]", "update 0.25 10", "state 0", "process 1 [480..480]", "update 0.5 0",
        "state 0"}},
      {"1000 samples",
       1000,
       48000,
       {480, 480, 40},
       {"process 480 [0..479]", "update 0.25 10", "state 0", "process 480 [480..959]",
        "update 0.5 10", "state 0", "process 40 [960..999]", "update 0.75 0", "state 0"}},
      {"580 samples at 44100 Hz",
       580,
       44100,
       {480, 100},
       {"process 480 [0..479]", "update 0.25 10", "state 0", "process 100 [480..579]",
        "update 0.5 2", "state 0"}},
  };
  // Each case gets a fresh temporary directory and log, so calls from one case cannot appear in
  // another's log.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::writeFile(dir / "ramp.wav", test::rampWav(c.frames, c.rate));
    CallLog log;
    // The detector answers 0.25, 0.5 and 0.75 in turn, which the update lines echo.
    ScriptedDetector detector(log, {0.25f, 0.5f, 0.75f});
    ScriptedStateMachine state_machine(log, {});

    // An expectation of 0 with tolerance 0 passes only if no trigger is observed.
    const ReplayResult r =
        replayFile(dir / "ramp.wav", quietConfig(c.rate), detector, state_machine, 0, 0);

    EXPECT_EQ(log, c.log);
    expectContiguous(detector.starts, c.block_sizes);
    // The rate is unchanged, so every input frame comes out.
    EXPECT_EQ(r.frames_out, c.frames);
    EXPECT_EQ(r.observed_triggers, 0);
    EXPECT_TRUE(r.pass);  // expected 0, observed 0
    EXPECT_EQ(r.exit_code, 0);
  }
}

// `text` with every "<p>" replaced by the path.
std::string withPath(std::string text, const fs::path& path) {
  // The search resumes after the inserted path, so a path that itself contains "<p>" is not
  // replaced again.
  for (auto at = text.find("<p>"); at != std::string::npos; at = text.find("<p>", at)) {
    text.replace(at, 3, path.string());
    at += path.string().size();
  }
  return text;
}

TEST(ReplayFileTest, RecordsEachRiseIntoStateThreeAtItsBlockStart) {
  struct Case {
    const char* name;
    std::uint32_t frames;
    std::uint32_t rate;
    std::vector<float> confidences;
    std::vector<std::int32_t> states;
    std::vector<TriggerEvent> events;
    std::string out;  // with <p> for the path
  };
  // Each trigger's time is its block index times 480 divided by the rate, and its confidence is
  // that block's confidence.
  const std::vector<Case> cases = {
      // Two rises (blocks 1 and 4); blocks start at 480 / 48000 = 0.01 s and 1920 / 48000 = 0.04 s.
      {"0, 3, 3, 2, 3",
       2400,
       48000,
       {0.125f, 0.25f, 0.375f, 0.5f, 0.625f},
       {0, 3, 3, 2, 3},
       {{0.01, 0.25f, "Triggered"}, {0.04, 0.625f, "Triggered"}},
       "TRIGGER  <p>  t=0.01s  confidence=0.25\n"
       "TRIGGER  <p>  t=0.04s  confidence=0.625\n"
       "PASS  <p>  observed=2 expected=n/a (tolerance +/-0)\n"},
      // The state before the first block counts as 0.
      {"3 from the first block",
       960,
       48000,
       {0.5f, 0.75f},
       {3, 3},
       {{0.0, 0.5f, "Triggered"}},
       "TRIGGER  <p>  t=0s  confidence=0.5\n"
       "PASS  <p>  observed=1 expected=n/a (tolerance +/-0)\n"},
      // 480 / 44100 s = 0.010884353... and 0.123456789f print with six significant digits.
      {"44100 Hz",
       960,
       44100,
       {0.0f, 0.123456789f},
       {0, 3},
       {{480.0 / 44100.0, 0.123456789f, "Triggered"}},
       "TRIGGER  <p>  t=0.0108844s  confidence=0.123457\n"
       "PASS  <p>  observed=1 expected=n/a (tolerance +/-0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path wav = dir / "ramp.wav";
    test::writeFile(wav, test::rampWav(c.frames, c.rate));
    CallLog log;
    ScriptedDetector detector(log, c.confidences);
    ScriptedStateMachine state_machine(log, c.states);
    ReplayConfig cfg;
    cfg.target_rate = c.rate;
    // quiet stays false, so the verdict line follows the TRIGGER lines. With no expectation, the
    // verdict prints expected=n/a and passes.
    cfg.verbose = true;

    StreamCapture out(std::cout);
    const ReplayResult r = replayFile(wav, cfg, detector, state_machine, std::nullopt, 0);

    // triggers and trigger_output must hold the same events.
    EXPECT_EQ(r.triggers, c.events);
    EXPECT_EQ(r.trigger_output, c.events);
    EXPECT_EQ(r.observed_triggers, static_cast<std::int32_t>(c.events.size()));
    EXPECT_EQ(out.text(), withPath(c.out, wav));
  }
}

// States 3, 0, 3, 0, ... give one rise per two blocks.
std::vector<std::int32_t> risesScript(int rises) {
  std::vector<std::int32_t> states;
  // Three rises give {3, 0, 3, 0, 3, 0}; zero rises give an empty script.
  for (int i = 0; i < rises; ++i) states.insert(states.end(), {3, 0});
  return states;
}

// Per the cases, a count passes when it is within tolerance of the expectation: expected 2 with
// tolerance 1 passes observed 1 to 3. The exit code is 0 on a pass and 1 on a fail.
TEST(ReplayFileTest, JudgesTheObservedCountAgainstTheExpectation) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::optional<std::int32_t> expected;
    std::int32_t tolerance;
    int observed;
    bool pass;
    std::string line;  // after the path
  };
  const std::vector<Case> cases = {
      {2, 1, 0, false, "  observed=0 expected=2 (tolerance +/-1)\n"},
      {2, 1, 1, true, "  observed=1 expected=2 (tolerance +/-1)\n"},
      {2, 1, 2, true, "  observed=2 expected=2 (tolerance +/-1)\n"},
      {2, 1, 3, true, "  observed=3 expected=2 (tolerance +/-1)\n"},
      {2, 1, 4, false, "  observed=4 expected=2 (tolerance +/-1)\n"},
      // A negative tolerance fails even an exact match.
      {1, -1, 1, false, "  observed=1 expected=1 (tolerance +/--1)\n"},
      {std::nullopt, 5, 1, true, "  observed=1 expected=n/a (tolerance +/-5)\n"},
      // |0 - (-2^31)| = 2^31 exceeds every 32-bit tolerance; one less fits exactly.
      {kMin, kMax, 0, false, "  observed=0 expected=-2147483648 (tolerance +/-2147483647)\n"},
      {kMin + 1, kMax, 0, true, "  observed=0 expected=-2147483647 (tolerance +/-2147483647)\n"},
  };
  TempDir dir;
  fs::create_directories(dir / "sub");
  // Eight blocks of 480 frames are enough for the four rises of the longest script.
  test::writeFile(dir / "ramp.wav", test::rampWav(480 * 8));
  // The lines show the path exactly as passed, not normalised.
  const fs::path wav = dir / "sub" / ".." / "ramp.wav";
  for (const Case& c : cases) {
    SCOPED_TRACE("expected " + (c.expected ? std::to_string(*c.expected) : "none") +
                 ", tolerance " + std::to_string(c.tolerance) + ", observed " +
                 std::to_string(c.observed));
    CallLog log;
    // Confidences play no part in the verdict, so the detector has no script.
    ScriptedDetector detector(log, {});
    ScriptedStateMachine state_machine(log, risesScript(c.observed));

    StreamCapture out(std::cout);
    const ReplayResult r =
        replayFile(wav, ReplayConfig{}, detector, state_machine, c.expected, c.tolerance);

    EXPECT_EQ(r.observed_triggers, c.observed);
    EXPECT_EQ(r.expected_triggers, c.expected);
    EXPECT_EQ(r.tolerance, c.tolerance);
    EXPECT_EQ(r.pass, c.pass);
    EXPECT_EQ(r.exit_code, c.pass ? 0 : 1);
    EXPECT_EQ(r.wav, wav);
    // Verbose is off, so the verdict line is the only output.
    EXPECT_EQ(out.text(), (c.pass ? "PASS  " : "FAIL  ") + wav.string() + c.line);
  }
}

// The two runs differ only in verbose. Neither prints the verdict line, but the TRIGGER line still
// appears when verbose is set.
TEST(ReplayFileTest, QuietSilencesOnlyTheVerdictLine) {
  TempDir dir;
  const fs::path wav = dir / "ramp.wav";
  test::writeFile(wav, test::rampWav(480));
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "not verbose");
    CallLog log;
    ScriptedDetector detector(log, {0.5f});
    ScriptedStateMachine state_machine(log, {3});
    ReplayConfig cfg = quietConfig();
    cfg.verbose = verbose;

    StreamCapture out(std::cout);
    const ReplayResult r = replayFile(wav, cfg, detector, state_machine, 0, 0);

    // The state script rises once, so the one trigger exceeds the expected 0 with tolerance 0.
    EXPECT_FALSE(r.pass);  // one trigger against none expected
    EXPECT_EQ(out.text(), verbose ? "TRIGGER  " + wav.string() + "  t=0s  confidence=0.5\n" : "");
  }
}

// The file is never written, so loading fails before the detector or state machine runs.
TEST(ReplayFileTest, LoadFailureReturnsTheLoadersResultAndCallsNothing) {
  TempDir dir;
  const fs::path wav = dir / "missing.wav";
  CallLog log;
  ScriptedDetector detector(log, {});
  ScriptedStateMachine state_machine(log, {});

  StreamCapture out(std::cout);
  StreamCapture err(std::cerr);
  // The expectation 3 and tolerance 2 are passed in, but the result does not keep them.
  const ReplayResult r = replayFile(wav, ReplayConfig{}, detector, state_machine, 3, 2);

  // Exit code 2 sets a load failure apart from a verdict failure, which gives 1.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(r.pass);
  EXPECT_EQ(r.error, std::optional<std::string>("file not found"));
  EXPECT_EQ(r.expected_triggers, std::nullopt);  // the expectation is not stored
  EXPECT_EQ(r.tolerance, 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(out.text(), "");
  // The error goes only to stderr, as "error: <path>: <message>".
  EXPECT_EQ(err.text(), "error: " + wav.string() + ": file not found\n");
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

// The function returns nullopt for any finite confidence, even one outside 0..1. For NaN or an
// infinity, it returns a message naming the value, the block index and the block time in seconds
// with three decimals.
TEST(NonFiniteConfidenceTest, NamesTheBlockAndTimeOfANanOrInfinity) {
  struct Case {
    float confidence;
    std::optional<std::string> error;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Block 12 of 480 frames at 48000 Hz starts at 0.12 s.
  const std::vector<Case> cases = {
      {0.5f, std::nullopt},
      {-3.0f, std::nullopt},  // out of 0..1 but finite: passed on
      {std::numeric_limits<float>::quiet_NaN(),
       "detector confidence is nan at block 12 (t=0.120 s)"},
      {inf, "detector confidence is inf at block 12 (t=0.120 s)"},
      {-inf, "detector confidence is -inf at block 12 (t=0.120 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.confidence);
    // The arguments are the confidence, block index 12 and its start time of 0.12 s.
    EXPECT_EQ(nonFiniteConfidenceError(c.confidence, 12, 0.12), c.error);
  }
}

}  // namespace
}  // namespace tv
