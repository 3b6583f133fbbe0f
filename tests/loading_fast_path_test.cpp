// The streaming loader against the plain reference loader (tests/support), which spells the rules
// out element by element: on many generated files (every accepted format and container, 1 to 8
// channels, 8 kHz to 384 kHz, lengths around the block and vector-width boundaries, NaN,
// infinities and -0.0) both give the same outcome, the same fields and the same samples to the
// last bit, on each kernel. The kernels on their own against the reference conversion too.
#include <cmath>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "replay/detail/loader.h"
#include "replay/detail/resample.h"
#include "replay/loading.h"
#include "tests/support/reference_loader.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::joinBytes;

// ---- Generated files -----------------------------------------------------------------------

enum class Stored { pcm16, half_float, float32 };

// One way of storing samples that the loader accepts.
struct Layout {
  const char* name;
  WavContainer container;
  Stored stored;
  const char* compression;  // AIFC only; empty elsewhere
};

const Layout kLayouts[] = {
    {"RIFF PCM16", WavContainer::riff, Stored::pcm16, ""},
    {"RIFF float", WavContainer::riff, Stored::float32, ""},
    {"RIFF half", WavContainer::riff, Stored::half_float, ""},
    {"RIFX PCM16", WavContainer::rifx, Stored::pcm16, ""},
    {"RIFX float", WavContainer::rifx, Stored::float32, ""},
    {"RIFX half", WavContainer::rifx, Stored::half_float, ""},
    {"RF64 PCM16", WavContainer::rf64, Stored::pcm16, ""},
    {"RF64 float", WavContainer::rf64, Stored::float32, ""},
    {"W64 PCM16", WavContainer::wave64, Stored::pcm16, ""},
    {"W64 half", WavContainer::wave64, Stored::half_float, ""},
    {"AIFF PCM16", WavContainer::aiff, Stored::pcm16, ""},
    {"AIFC NONE", WavContainer::aifc, Stored::pcm16, "NONE"},
    {"AIFC sowt", WavContainer::aifc, Stored::pcm16, "sowt"},
    {"AIFC fl32", WavContainer::aifc, Stored::float32, "fl32"},
};

std::uint16_t bitsOf(Stored stored) { return stored == Stored::float32 ? 32 : 16; }
std::uint16_t tagOf(Stored stored) { return stored == Stored::pcm16 ? 1 : 3; }

bool bigEndianSamples(const Layout& layout) {
  return layout.container == WavContainer::rifx || layout.container == WavContainer::aiff ||
         (layout.container == WavContainer::aifc && std::strcmp(layout.compression, "sowt") != 0);
}

// Random stored values, little-endian. Floats are mostly within +-1.5, with NaN (two payloads),
// both infinities, -0.0, the smallest subnormal and the largest values mixed in; halves and
// 16-bit integers take every bit pattern.
Bytes randomSamples(Stored stored, std::size_t count, std::mt19937& random) {
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max()};
  Bytes bytes;
  if (stored != Stored::float32) {
    for (std::size_t i = 0; i < count; ++i) test::putLE16(bytes, random() & 0xFFFFu);
    return bytes;
  }
  std::uniform_real_distribution<float> spread(-1.5f, 1.5f);
  std::vector<float> values(count);
  for (float& v : values) {
    const std::uint32_t pick = random() % 64;
    v = pick < std::size(specials) ? specials[pick] : spread(random);
  }
  return test::float32(values);
}

Bytes riffFamilyFile(const Layout& layout, std::uint16_t channels, std::uint32_t rate,
                     std::uint64_t frames, const Bytes& samples) {
  const std::uint16_t tag = tagOf(layout.stored);
  const std::uint16_t bits = bitsOf(layout.stored);
  const Bytes fmt = test::fmtBody(tag, channels, rate, bits);
  switch (layout.container) {
    case WavContainer::rifx:
      return test::rifxWave(
          joinBytes({test::bigEndianChunk("fmt ", test::fmtBodyBE(tag, channels, rate, bits)),
                     test::bigEndianChunk("data", samples)}));
    case WavContainer::rf64: {
      Bytes data_header;  // the usual placeholder size: ds64 holds the real one
      test::putText(data_header, "data");
      test::putLE32(data_header, 0xFFFFFFFFu);
      return test::rf64Wave(samples.size(), frames,
                            joinBytes({test::riffChunk("fmt ", fmt), data_header, samples}));
    }
    case WavContainer::wave64:
      return test::wave64(
          joinBytes({test::wave64Chunk("fmt ", fmt), test::wave64Chunk("data", samples)}));
    default:
      return test::canonicalWav(tag, channels, rate, bits, samples);
  }
}

// A file of `frames` random frames in `layout`.
Bytes generatedFile(const Layout& layout, std::uint16_t channels, std::uint32_t rate,
                    std::uint64_t frames, std::mt19937& random) {
  const std::size_t width = bitsOf(layout.stored) / 8u;
  Bytes samples = randomSamples(layout.stored, static_cast<std::size_t>(frames * channels), random);
  if (bigEndianSamples(layout)) samples = test::swapBytes(samples, width);
  if (layout.container != WavContainer::aiff && layout.container != WavContainer::aifc) {
    return riffFamilyFile(layout, channels, rate, frames, samples);
  }
  const bool aifc = layout.container == WavContainer::aifc;
  const Bytes comm = test::commBody(channels, static_cast<std::uint32_t>(frames),
                                    bitsOf(layout.stored), rate, layout.compression);
  return test::aiffForm(aifc ? "AIFC" : "AIFF",
                        joinBytes({test::bigEndianChunk("COMM", comm),
                                   test::bigEndianChunk("SSND", test::ssndBody(samples))}));
}

// ---- The loader and the reference on one file
// --------------------------------------------------------------

struct Outcome {
  bool ok = false;
  ReplayResult result;
  std::vector<float> samples;
  std::string err;
};

// Earlier content of `samples`, which a failed load must leave in place.
const std::vector<float> kUntouched = {0.25f, -7.0f};

template <typename Loader>
Outcome run(Loader loader, const fs::path& wav, const ReplayConfig& cfg) {
  Outcome o;
  o.result.tolerance = 5;  // a field the loader keeps on success and resets on failure
  o.samples = kUntouched;
  test::StreamCapture err(std::cerr);
  o.ok = loader(wav, cfg, o.result, o.samples);
  o.err = err.text();
  return o;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSameOutcome(const Outcome& fast, const Outcome& reference) {
  SCOPED_TRACE("the loader (left) against the reference (right)");
  EXPECT_EQ(fast.ok, reference.ok);
  EXPECT_EQ(fast.err, reference.err);
  EXPECT_EQ(fast.result.exit_code, reference.result.exit_code);
  EXPECT_EQ(fast.result.wav, reference.result.wav);
  EXPECT_TRUE(sameBits(fast.result.duration_s, reference.result.duration_s));
  EXPECT_EQ(fast.result.sample_rate, reference.result.sample_rate);
  EXPECT_EQ(fast.result.channels, reference.result.channels);
  EXPECT_EQ(fast.result.frames_out, reference.result.frames_out);
  EXPECT_EQ(fast.result.tolerance, reference.result.tolerance);
  EXPECT_EQ(fast.result.pass, reference.result.pass);
  EXPECT_EQ(fast.result.error, reference.result.error);
  ASSERT_EQ(fast.samples.size(), reference.samples.size());
  for (std::size_t i = 0; i < fast.samples.size(); ++i) {
    ASSERT_TRUE(test::sameSamples({fast.samples[i]}, {reference.samples[i]}))
        << "sample " << i << ": " << fast.samples[i] << " vs " << reference.samples[i];
  }
}

void expectSameAsReference(test::Kernel kernel, const fs::path& wav, const ReplayConfig& cfg) {
  const Outcome reference = run(test::referenceLoad, wav, cfg);
  const Outcome fast = run(
      [kernel](const fs::path& path, const ReplayConfig& config, ReplayResult& result,
               std::vector<float>& samples) {
        return test::loadOn(kernel, path, config, result, samples);
      },
      wav, cfg);
  expectSameOutcome(fast, reference);
}

class LoadFastPath : public test::KernelTest {};
INSTANTIATE_TEST_SUITE_P(EachKernel, LoadFastPath, test::kEachKernel, test::kernelName);

constexpr std::uint32_t kRates[] = {8000,  11025, 16000, 22050,  32000,
                                    44100, 48000, 96000, 192000, 384000};
constexpr std::uint32_t kTargets[] = {48000, 16000, 44100, 8000, 384000, 22050};

// Frame counts around the loader's block (which depends on the channel count), the kernel's
// eight-output steps and its 4096-output blocks.
std::vector<std::uint64_t> lengthsFor(std::uint16_t channels) {
  const std::uint64_t block = detail::kLoadBlockValues / channels;
  return {0, 1, 2, 7, 8, 9, 17, 4095, 4097, block - 1, block, block + 1, 2 * block + 3};
}

TEST_P(LoadFastPath, GeneratedFilesMatchTheReference) {
  test::TempDir dir;
  std::mt19937 random(2024);
  std::size_t file = 0;
  for (const Layout& layout : kLayouts) {
    for (std::uint16_t channels = 1; channels <= 8; ++channels) {
      const std::vector<std::uint64_t> lengths = lengthsFor(channels);
      // Each layout and channel count meets three lengths, rates and targets; over the table
      // every length, rate and target comes up many times.
      for (std::size_t k = 0; k < 3; ++k, ++file) {
        const std::uint64_t frames = lengths[(file * 5 + k) % lengths.size()];
        const std::uint32_t rate = kRates[(file * 3 + k) % std::size(kRates)];
        ReplayConfig cfg;
        cfg.target_rate = kTargets[(file + k) % std::size(kTargets)];
        SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(channels) + " channels, " +
                     std::to_string(frames) + " frames, " + std::to_string(rate) + " Hz to " +
                     std::to_string(cfg.target_rate) + " Hz");
        const fs::path wav = dir / ("f" + std::to_string(file) + ".wav");
        test::writeFile(wav, generatedFile(layout, channels, rate, frames, random));
        expectSameAsReference(GetParam(), wav, cfg);
        fs::remove(wav);
      }
    }
  }
}

TEST_P(LoadFastPath, EveryRatePairOnBlockSizedFiles) {
  test::TempDir dir;
  std::mt19937 random(7);
  const fs::path wav = dir / "f.wav";
  for (const std::uint32_t rate : kRates) {
    for (const std::uint32_t target : kRates) {
      SCOPED_TRACE(std::to_string(rate) + " Hz to " + std::to_string(target) + " Hz");
      // Two channels: the stereo fold; a length just past two loader blocks.
      test::writeFile(wav,
                      generatedFile(kLayouts[1], 2, rate, detail::kLoadBlockValues + 5, random));
      ReplayConfig cfg;
      cfg.target_rate = target;
      expectSameAsReference(GetParam(), wav, cfg);
    }
  }
}

TEST_P(LoadFastPath, TargetRateZeroGivesAnEmptyStream) {
  test::TempDir dir;
  std::mt19937 random(3);
  test::writeFile(dir / "f.wav", generatedFile(kLayouts[0], 1, 8000, 100, random));
  ReplayConfig cfg;
  cfg.target_rate = 0;
  const Outcome fast = run(loadAndPrepare, dir / "f.wav", cfg);
  EXPECT_TRUE(fast.ok);
  EXPECT_TRUE(fast.samples.empty());
  expectSameAsReference(GetParam(), dir / "f.wav", cfg);
}

// ---- The kernels on their own --------------------------------------------------------------

// Both kernels against the reference conversion and against each other, on inputs with every kind
// of float, at lengths around the eight-output step and the 4096-output block, for rate pairs from
// 8 kHz to 384 kHz.
class KernelConversion : public test::KernelTest {};
INSTANTIATE_TEST_SUITE_P(EachKernel, KernelConversion, test::kEachKernel, test::kernelName);

std::vector<float> randomFloats(std::size_t length, std::mt19937& random) {
  const Bytes bytes = randomSamples(Stored::float32, length, random);
  std::vector<float> input(length);
  std::memcpy(input.data(), bytes.data(), bytes.size());
  return input;
}

constexpr std::size_t kKernelLengths[] = {1, 2, 3, 8, 9, 16, 17, 31, 4095, 4096, 4097, 20011};

TEST_P(KernelConversion, MatchesTheReference) {
  std::mt19937 random(98);
  for (const std::size_t length : kKernelLengths) {
    const std::vector<float> input = randomFloats(length, random);
    for (const std::uint32_t rate : kRates) {
      for (const std::uint32_t target : kRates) {
        SCOPED_TRACE(std::to_string(length) + " samples, " + std::to_string(rate) + " Hz to " +
                     std::to_string(target) + " Hz");
        ASSERT_TRUE(test::sameSamples(test::resampleOn(GetParam(), input, rate, target),
                                      test::referenceResample(input, rate, target)));
      }
    }
  }
}

// The converter takes its input in pieces, each read only up to its end: every piece here sits in
// a buffer of its own followed by a NaN, which would show in the output if a kernel read one sample
// past a piece (the neighbour across a seam comes from the converter's memory instead).
TEST_P(KernelConversion, PiecesAreReadOnlyUpToTheirEnd) {
  const detail::ResampleKernel kernel = GetParam() == test::Kernel::scalar
                                            ? detail::ResampleKernel::scalar
                                            : detail::fastestResampleKernel();
  const std::size_t piece_lengths[] = {1, 2, 7, 8, 9, 16, 17, 4095, 4097, 65539};
  std::vector<float> input;
  for (const std::size_t length : piece_lengths) {
    for (std::size_t i = 0; i < length; ++i) {
      input.push_back(static_cast<float>(input.size() % 997) * 0.002f - 1.0f);
    }
  }
  const std::pair<std::uint32_t, std::uint32_t> rate_pairs[] = {
      {44100, 48000}, {48000, 16000}, {8000, 384000}, {384000, 8000}};
  for (const auto& [rate, target] : rate_pairs) {
    SCOPED_TRACE(std::to_string(rate) + " Hz to " + std::to_string(target) + " Hz");
    detail::RateConverter converter(input.size(), rate, target, kernel);
    std::size_t at = 0;
    for (const std::size_t length : piece_lengths) {
      std::vector<float> guarded(input.begin() + static_cast<std::ptrdiff_t>(at),
                                 input.begin() + static_cast<std::ptrdiff_t>(at + length));
      guarded.push_back(std::numeric_limits<float>::quiet_NaN());
      converter.push(guarded.data(), length);
      at += length;
    }
    ASSERT_TRUE(
        test::sameSamples(converter.finish(), test::referenceResample(input, rate, target)));
  }
}

TEST(ResampleKernels, Avx2MatchesScalar) {
  if (!detail::cpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  std::mt19937 random(99);
  for (const std::size_t length : kKernelLengths) {
    const std::vector<float> input = randomFloats(length, random);
    for (const std::uint32_t rate : kRates) {
      for (const std::uint32_t target : kRates) {
        SCOPED_TRACE(std::to_string(length) + " samples, " + std::to_string(rate) + " Hz to " +
                     std::to_string(target) + " Hz");
        const std::vector<float> scalar =
            detail::resampleLinearWith(detail::ResampleKernel::scalar, input, rate, target);
        ASSERT_TRUE(test::sameSamples(
            detail::resampleLinearWith(detail::ResampleKernel::avx2, input, rate, target), scalar));
      }
    }
  }
}

// Inputs longer than one interpolation window (2^20 samples) are converted in several windows
// joined by their neighbouring samples; the seams leave no trace.
TEST_P(LoadFastPath, SeamsBetweenKernelWindowsLeaveNoTrace) {
  constexpr std::size_t kLength = (std::size_t{1} << 21) + 3;
  std::vector<float> input(kLength);
  for (std::size_t i = 0; i < kLength; ++i) input[i] = static_cast<float>(i % 1000) * 0.001f;
  const std::vector<float> out = test::resampleOn(GetParam(), input, 44100, 48000);
  const std::vector<float> expected = test::referenceResample(input, 44100, 48000);
  ASSERT_EQ(out.size(), expected.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!test::sameSamples({out[i]}, {expected[i]})) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace tv
