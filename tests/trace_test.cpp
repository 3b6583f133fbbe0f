#include "replay/trace.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/level_components.h"
#include "tests/support/scripted_components.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

using test::BlockRmsDetector;
using test::TempDir;
using test::ThresholdStateMachine;

ReplayConfig quietConfig(std::uint32_t rate) {
  ReplayConfig cfg;
  cfg.target_rate = rate;
  cfg.quiet = true;
  return cfg;
}

// Bursts at different levels, so each threshold sees a different set of triggers; two bursts
// 0.15 s apart test the hold (30 ms) and re-triggering.
const std::vector<std::pair<double, double>> kBursts = {
    {0.20, 0.9}, {0.60, 0.3}, {0.75, 0.3}, {1.30, 0.6}, {1.9, 0.15}};

TEST(ReplayTraceTest, TracedReplayMatchesReplayFileAndKeepsOneConfidencePerBlock) {
  TempDir dir;
  test::writeFile(dir / "bursts.wav", test::burstWav(2.0, kBursts));
  BlockRmsDetector d1, d2;
  ThresholdStateMachine s1(0.2), s2(0.2);
  const ReplayResult plain = replayFile(dir / "bursts.wav", quietConfig(16000), d1, s1, 4, 0);
  TraceOptions options;
  options.keep_confidences = true;
  options.keep_levels = true;
  std::vector<double> heard;
  options.on_trigger = [&](const TriggerEvent& ev) { heard.push_back(ev.t_s); };
  const TracedReplay traced =
      replayFileTraced(dir / "bursts.wav", quietConfig(16000), d2, s2, 4, 0, options);

  EXPECT_EQ(traced.result.triggers, plain.triggers);
  EXPECT_EQ(traced.result.pass, plain.pass);
  EXPECT_EQ(traced.trace.triggers, plain.triggers);
  // 0.9, 0.3, 0.3 (a new edge after the hold), 0.6 cross 0.2; 0.15 does not. A trigger carries
  // its block's start time: the burst at 0.2 s (frame 3200) begins inside block 6 (frames
  // 2880..3359), which starts at 0.18 s.
  ASSERT_EQ(plain.triggers.size(), 4u);
  EXPECT_DOUBLE_EQ(plain.triggers[0].t_s, 0.18);
  EXPECT_EQ(heard.size(), 4u);
  // 2 s at 16000 Hz = 32000 frames = 66 full blocks and one of 320 frames.
  EXPECT_EQ(traced.trace.frames, 32000u);
  EXPECT_EQ(traced.trace.confidences.size(), 67u);
  EXPECT_EQ(traced.trace.levels.size(), 67u);
  EXPECT_FLOAT_EQ(traced.trace.levels[0].max, 0.0f);  // silence
  // Block 7 lies inside the first burst: 0.9 * 32767 stored as 29490, decoded as 29490 / 32768.
  EXPECT_FLOAT_EQ(traced.trace.levels[7].max, 29490.0f / 32768.0f);
}

TEST(ReplayTraceTest, RecordedConfidencesGiveTheTriggersOfALiveReplay) {
  TempDir dir;
  const std::vector<std::pair<std::uint32_t, double>> files = {
      {16000, 2.0}, {48000, 2.0}, {44100, 1.01}};
  for (const auto& [rate, seconds] : files) {
    test::writeFile(dir / "f.wav", test::burstWav(seconds, kBursts, rate));
    BlockRmsDetector recorder;
    ThresholdStateMachine unused(1.0);
    TraceOptions keep;
    keep.keep_confidences = true;
    const ReplayTrace recorded =
        replayFileTraced(dir / "f.wav", quietConfig(rate), recorder, unused, {}, 0, keep).trace;
    for (const double threshold : {0.1, 0.25, 0.5, 0.95}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, threshold " + std::to_string(threshold));
      BlockRmsDetector live_detector;
      ThresholdStateMachine live(threshold), offline(threshold);
      const ReplayResult expected =
          replayFile(dir / "f.wav", quietConfig(rate), live_detector, live, {}, 0);
      const ReplayTrace replayed = replayConfidences(recorded, offline);
      EXPECT_EQ(replayed.triggers, expected.triggers);
      EXPECT_EQ(replayed.frames, recorded.frames);
    }
  }
}

TEST(ReplayTraceTest, RecordedReplayNeedsEveryBlocksConfidence) {
  ReplayTrace trace;
  trace.rate = 48000;
  trace.frames = 481;  // two blocks
  trace.confidences = {0.5f};
  ThresholdStateMachine machine(0.1);
  EXPECT_THROW(replayConfidences(trace, machine), std::invalid_argument);
}

TEST(ReplayTraceTest, BlockArithmetic) {
  EXPECT_EQ(blockCount(0), 0u);
  EXPECT_EQ(blockCount(480), 1u);
  EXPECT_EQ(blockCount(481), 2u);
  ReplayTrace trace;
  trace.rate = 16000;
  trace.frames = 8000;
  EXPECT_DOUBLE_EQ(blockStartSeconds(trace, 2), 0.06);  // 960 / 16000
  EXPECT_DOUBLE_EQ(replayedSeconds(trace), 0.5);
  // A zero target rate times in frames, as replayFile does.
  test::CallLog log;
  test::ScriptedDetector detector(log, {});
  test::ScriptedStateMachine machine(log, {3});
  const std::vector<float> samples(10, 0.0f);
  const ReplayTrace zero_rate = replayStream(samples.data(), samples.size(), 0, detector, machine);
  EXPECT_EQ(zero_rate.rate, 1u);
  ASSERT_EQ(zero_rate.triggers.size(), 1u);
}

}  // namespace
}  // namespace tv
