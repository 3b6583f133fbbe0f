#include "eval/timeline_stretch.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eval/eval_report.h"

namespace tv {
namespace {

// A replay at 48 kHz (10 ms blocks) of `blocks` blocks whose block b has confidence b and levels
// [-b, b]: a close-up's first value names its first block.
ReplayTrace numberedTrace(std::uint64_t blocks, bool levels = true) {
  ReplayTrace trace;
  trace.rate = 48000;
  trace.frames = blocks * kReplayBlockFrames;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const auto value = static_cast<float>(b);
    trace.confidences.push_back(value);
    if (levels) trace.levels.push_back({-value, value});
  }
  return trace;
}

TEST(TimelineStretchTest, CentresAreFalseAcceptsAndMissMiddlesInTimeOrder) {
  FileScore score;
  score.false_accepts = {FalseAccept{TriggerEvent{5.0, 0.7f, "Triggered"}, false},
                         FalseAccept{TriggerEvent{0.5, 0.6f, "Triggered"}, true}};
  score.misses = {Miss{{1.0, 2.0, "word"}, 0.3f}};
  score.hits = {Hit{{3.0, 3.5, "word"}, TriggerEvent{3.6, 0.9f, "Triggered"}, 0.6, 0.1}};
  EXPECT_EQ(stretchCentres(score), (std::vector<double>{0.5, 1.5, 5.0}));
}

TEST(TimelineStretchTest, CloseUpsCentreOnEachTimeInsideTheReplay) {
  struct Case {
    const char* what;
    std::uint64_t blocks;
    std::vector<double> centres_s;
    std::vector<std::uint64_t> first_blocks;  // of the close-ups made
  };
  // 10 ms blocks: t s is block 100 t; a close-up of 1000 blocks starts 500 blocks before its
  // centre's block, or at 0, or 1000 blocks before the end.
  const std::vector<Case> cases = {
      {"a short file has none", 10000, {50.0}, {}},
      {"centred", 20000, {100.0}, {9500}},
      {"moved inside at the start", 20000, {0.2}, {0}},
      {"moved inside at the end", 20000, {199.99}, {19000}},
      {"a time before the start", 20000, {-3.0}, {0}},
      {"a time past the end", 20000, {500.0}, {19000}},
      {"not a number", 20000, {NAN}, {0}},
      {"a second time inside the first close-up shares it", 20000, {100.0, 104.99}, {9500}},
      {"a time just past it gets its own", 20000, {100.0, 105.0}, {9500, 10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TimelineStretch> stretches =
        stretchesAround(numberedTrace(c.blocks), c.centres_s);
    std::vector<std::uint64_t> first_blocks;
    for (const TimelineStretch& stretch : stretches) {
      first_blocks.push_back(stretch.first_block);
      ASSERT_EQ(stretch.confidences.size(), kStretchBlocks);
      ASSERT_EQ(stretch.levels.size(), kStretchBlocks);
      // The blocks themselves, not a reduction: block first + i at index i.
      EXPECT_EQ(stretch.confidences.front(), static_cast<float>(stretch.first_block));
      EXPECT_EQ(stretch.confidences.back(), static_cast<float>(stretch.first_block + 999));
      EXPECT_EQ(stretch.levels[10].min, -static_cast<float>(stretch.first_block + 10));
    }
    EXPECT_EQ(first_blocks, c.first_blocks);
  }
}

TEST(TimelineStretchTest, AFileKeepsAtMostItsCapAndOnlyWhatTheTraceKept) {
  std::vector<double> centres;
  for (int i = 0; i < 30; ++i) centres.push_back(20.0 * i);  // 2000 blocks apart
  const std::vector<TimelineStretch> capped = stretchesAround(numberedTrace(60000), centres);
  ASSERT_EQ(capped.size(), kMaxStretches);
  EXPECT_EQ(capped.back().first_block, 19u * 2000u - 500u);  // the first 20 in time

  const std::vector<TimelineStretch> no_levels =
      stretchesAround(numberedTrace(20000, false), {100.0});
  ASSERT_EQ(no_levels.size(), 1u);
  EXPECT_TRUE(no_levels[0].levels.empty());
  EXPECT_EQ(no_levels[0].confidences.size(), kStretchBlocks);
}

TEST(TimelineStretchTest, CloseUpsSurviveTheReportAndAreAbsentWithoutThem) {
  EvalReport report;
  report.tool_version = "t";
  EvalFile file;
  file.key = "long.wav";
  file.duration_s = 200;
  file.timeline = Timeline{20, 0.2, {{-0.5f, 0.5f}}, {0.8f}};
  report.files = {file};
  // A report whose timelines kept no close-up reads as it did before they existed.
  EXPECT_EQ(evalReportJson(report).find("stretches"), std::string::npos);

  report.files[0].timeline->stretches = {
      TimelineStretch{9500, {{-0.25f, 0.125f}, {-1.0f, 1.0f}}, {0.5f, NAN}},
      TimelineStretch{12000, {}, {0.75f}}};
  const EvalReport read = parseEvalReport(evalReportJson(report), "r.json");
  ASSERT_EQ(read.files.size(), 1u);
  ASSERT_TRUE(read.files[0].timeline);
  const std::vector<TimelineStretch>& stretches = read.files[0].timeline->stretches;
  ASSERT_EQ(stretches.size(), 2u);
  EXPECT_EQ(stretches[0].first_block, 9500u);
  ASSERT_EQ(stretches[0].levels.size(), 2u);
  EXPECT_EQ(stretches[0].levels[0].min, -0.25f);
  EXPECT_EQ(stretches[0].levels[1].max, 1.0f);
  ASSERT_EQ(stretches[0].confidences.size(), 2u);
  EXPECT_EQ(stretches[0].confidences[0], 0.5f);
  EXPECT_TRUE(std::isnan(stretches[0].confidences[1]));  // written as null
  EXPECT_EQ(stretches[1].first_block, 12000u);
  EXPECT_TRUE(stretches[1].levels.empty());
  EXPECT_EQ(stretches[1].confidences, std::vector<float>{0.75f});
}

}  // namespace
}  // namespace tv
