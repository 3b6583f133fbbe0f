// Expected values are worked out by hand (hex floats) from the stated arithmetic: sample values in
// float, positions in double. Several cases are chosen because a plausible misreading of the
// arithmetic gives a different last bit.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "replay/loading.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

using test::sameSamples;

TEST(DownmixStereo, AddsThenHalves) {
  const float max = std::numeric_limits<float>::max();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const std::vector<float> in{1.0f, -1.0f, 0.5f, 0.5f,
                              // The sum overflows before the halving: halving each first would
                              // give max.
                              max, max,
                              // Halving each first would round both to 0.
                              tiny, tiny};
  std::vector<float> out{9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f};
  downmixStereo(in.data(), 4, out);
  EXPECT_TRUE(sameSamples(out, {0.0f, 0.5f, std::numeric_limits<float>::infinity(), tiny}));
}

TEST(DownmixToMono, SumsInChannelOrderThenMultipliesByTheFloatReciprocal) {
  struct Case {
    const char* why;
    std::uint16_t channels;
    std::vector<float> in;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"mean of four", 4, {1.0f, 2.0f, 3.0f, 4.0f}, {2.5f}},
      // 5 * 0x1.555556p-2f rounds up; 5.0f / 3 would give 0x1.aaaaaap+0.
      {"reciprocal, not division", 3, {1.0f, 2.0f, 2.0f}, {0x1.aaaaacp+0f}},
      // 1 + 2^-24 rounds back to 1 twice; adding the two small values first gives 1 + 2^-23.
      {"channel order", 3, {1.0f, 0x1p-24f, 0x1p-24f}, {0x1.555556p-2f}},
      // 9 * 0x1.555556p-2f = 3.00000009 and -3 * 0x1.555556p-2f = -1.0000000298 both round back.
      {"several frames", 3, {3.0f, 3.0f, 3.0f, -3.0f, 0.0f, 0.0f}, {3.0f, -1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<float> out;
    downmixToMono(c.in.data(), c.in.size() / c.channels, c.channels, out);
    EXPECT_TRUE(sameSamples(out, c.expected));
  }
}

TEST(Downmix, ZeroFramesLeaveTheOutputEmpty) {
  std::vector<float> out{1.0f};
  downmixStereo(nullptr, 0, out);
  EXPECT_TRUE(out.empty());
  out = {1.0f};
  downmixToMono(nullptr, 0, 5, out);
  EXPECT_TRUE(out.empty());
}

// Every case runs on the AVX2 kernel (where the CPU has it) and on the scalar one.
class ResampleLinear : public test::KernelTest {
 protected:
  std::vector<float> resample(const std::vector<float>& input, std::uint32_t source_rate,
                              std::uint32_t target_rate) const {
    return test::resampleOn(GetParam(), input, source_rate, target_rate);
  }
};
INSTANTIATE_TEST_SUITE_P(EachKernel, ResampleLinear, test::kEachKernel, test::kernelName);

TEST_P(ResampleLinear, LengthsAndPassThrough) {
  const std::vector<float> in{0.25f, -0.5f, 0.75f};
  EXPECT_TRUE(sameSamples(resample(in, 44100, 44100), in));
  EXPECT_TRUE(resample({}, 8000, 48000).empty());
  EXPECT_TRUE(resample(in, 48000, 0).empty());
  EXPECT_EQ(resample(std::vector<float>(44100), 44100, 48000).size(), 48000u);
  EXPECT_EQ(resample(std::vector<float>(48000), 48000, 44100).size(), 44100u);
  // 7 * 48000 / 44100 = 7.619: rounds up to 8; 3 * 44100 / 48000 = 2.756: rounds to 3.
  EXPECT_EQ(resample(std::vector<float>(7), 44100, 48000).size(), 8u);
  EXPECT_EQ(resample(std::vector<float>(3), 48000, 44100).size(), 3u);
  // 1 * 44100 / 48000 + 0.5 = 1.41875: one sample.
  EXPECT_EQ(resample({1.0f}, 48000, 44100).size(), 1u);
}

TEST_P(ResampleLinear, SingleSampleIsHeldToTheEnd) {
  EXPECT_TRUE(sameSamples(resample({1.0f}, 8000, 48000), {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}));
}

TEST_P(ResampleLinear, DoublingInterpolatesMidpoints) {
  const std::vector<float> in{1.0f, 0.5f, -0.25f, 0x1.000002p+0f};
  // Output 2k is input k; 2k+1 is 0.5*in[k] + 0.5*in[k+1]; the tail holds the last input.
  // -0.125f + 0x1.000002p-1f is exactly 0x1.800004p-2f.
  const std::vector<float> expected{1.0f,   0.75f,          0.5f,           0.125f,
                                    -0.25f, 0x1.800004p-2f, 0x1.000002p+0f, 0x1.000002p+0f};
  EXPECT_TRUE(sameSamples(resample(in, 24000, 48000), expected));
}

TEST_P(ResampleLinear, OneMinusFracIsTakenInFloat) {
  // From 44100 to 48000, output 7 sits at 7 / (48000/44100) = 6.4312499999999995: i0 = 6 and
  // frac = 0x1.b9999ap-2f. 1.0f - frac rounds up to 0x1.233334p-1f, so interpolating between two
  // equal samples of 0x1.eb851ep-6f (0.03f) gives one ulp more, 0x1.eb852p-6f. Taking 1.0 - frac
  // in double would give the input value back.
  const std::vector<float> out = resample(std::vector<float>(16, 0.03f), 44100, 48000);
  ASSERT_EQ(out.size(), 17u);
  EXPECT_EQ(out[0], 0.03f);
  EXPECT_EQ(out[7], 0x1.eb852p-6f);
}

TEST_P(ResampleLinear, PositionIsADivisionByTheRatio) {
  // 480 / (48000/44100) is 440.99999999999994 in double, one ulp below 441: i0 = 440 and frac
  // rounds to 1.0f, so output 480 = in[440] * 0 + in[441] * 1. Multiplying by 44100/48000 instead
  // lands on 441 exactly and would pull in in[442] * 0, which is NaN for an infinite sample.
  std::vector<float> in(500, 0.25f);
  in[442] = std::numeric_limits<float>::infinity();
  const std::vector<float> out = resample(in, 44100, 48000);
  ASSERT_EQ(out.size(), 544u);
  EXPECT_EQ(out[480], 0.25f);
}

TEST_P(ResampleLinear, ReadsNeverPassTheLastSample) {
  // 44100 -> 48000: the last outputs sit beyond the last input and take it twice.
  std::vector<float> in(44100, 0.0f);
  in.back() = 0.5f;
  const std::vector<float> out = resample(in, 44100, 48000);
  ASSERT_EQ(out.size(), 48000u);
  EXPECT_EQ(out.back(), 0.5f);
}

}  // namespace
}  // namespace tv
