// The mixer's sample routines against plain definitions: the rounding every written sample goes
// through, and the peaks read from a background's index.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "mix/background.h"
#include "mix/pcm.h"

namespace {

// What the rounding stands for: std::round, then the 16-bit range.
std::int16_t plainRounding(double value) {
  return static_cast<std::int16_t>(std::clamp(std::round(value), -32768.0, 32767.0));
}

TEST(MixPcm, RoundingMatchesRoundThenClampAtTheEdges) {
  // Halves (away from zero), the double just below a half, the range's ends and beyond.
  const double cases[] = {0.0,
                          -0.0,
                          0.5,
                          -0.5,
                          1.5,
                          -1.5,
                          2.5,
                          -2.5,
                          0.49999999999999994,
                          -0.49999999999999994,
                          1.4999999999999998,
                          32766.5,
                          -32767.5,
                          32767.4,
                          32767.5,
                          -32768.4,
                          -32768.5,
                          40000.0,
                          -40000.0,
                          1e300,
                          -1e300};
  for (const double value : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(tv::roundedSample(value), plainRounding(value));
  }
}

TEST(MixPcm, SamplesAreLittleEndianAfterScaling) {
  std::uint8_t bytes[2] = {};
  // -0.25 x 2 x 32768 = -16384 = 0xC000.
  tv::putPcm16(bytes, -0.25, 2.0);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0xC0);
}

TEST(MixBackground, PeaksOverAnyStretchEqualAPlainPass) {
  // Three blocks and a short one, the loudest samples placed at block edges and inside.
  std::vector<float> samples(3 * tv::kPeakBlock + 100);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.001f * static_cast<float>(i % 97) * (i % 2 == 0 ? 1.0f : -1.0f);
  }
  samples[tv::kPeakBlock - 1] = -0.7f;
  samples[tv::kPeakBlock] = 0.6f;
  samples[2 * tv::kPeakBlock + 5] = 0.9f;
  samples.back() = -0.8f;
  const tv::BackgroundIndex index = tv::indexBackground(samples);
  ASSERT_EQ(index.block_peaks.size(), 4u);
  const std::uint64_t edges[] = {0,
                                 1,
                                 tv::kPeakBlock - 1,
                                 tv::kPeakBlock,
                                 tv::kPeakBlock + 1,
                                 2 * tv::kPeakBlock + 5,
                                 2 * tv::kPeakBlock + 6,
                                 3 * tv::kPeakBlock,
                                 samples.size() - 1,
                                 samples.size()};
  for (const std::uint64_t from : edges) {
    for (const std::uint64_t to : edges) {
      if (to < from) continue;
      SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
      double plain = 0.0;
      for (std::uint64_t i = from; i < to; ++i) {
        plain = std::max(plain, std::abs(static_cast<double>(samples[i])));
      }
      EXPECT_EQ(tv::peakOver(samples, index, from, to), plain);
    }
  }
}

TEST(MixBackground, TheIndexHoldsEverySampleAsWritten) {
  const std::vector<float> samples = {0.0f, 0.5f, -1.0f, 1.0f, 1.0f / 65536.0f};
  const tv::BackgroundIndex index = tv::indexBackground(samples);
  ASSERT_EQ(index.pcm.size(), 2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint8_t expected[2] = {};
    tv::putPcm16(expected, static_cast<double>(samples[i]), 1.0);
    EXPECT_EQ(index.pcm[2 * i], expected[0]) << i;
    EXPECT_EQ(index.pcm[2 * i + 1], expected[1]) << i;
  }
  // 1.0 is clamped to 32767 (0x7FFF); 2^-16 x 32768 = 0.5 rounds away from zero to 1.
  EXPECT_EQ(index.pcm[8], 0x01);
  EXPECT_EQ(index.pcm[6], 0xFF);
  EXPECT_EQ(index.pcm[7], 0x7F);
}

}  // namespace
