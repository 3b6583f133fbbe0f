// Throughput of the loading stage on three generated 600 s recordings (44.1 kHz 16-bit stereo,
// 48 kHz 16-bit mono, 48 kHz float stereo), streaming and by the plain reference loader of the
// tests; of the sample routines on their
// own, the rate conversion on each kernel; and of a corpus of 2000 two-second 16 kHz mono files
// loaded one by one in this process, with the per-file overhead (existence test, header pre-scan,
// decoder open and close, allocation) measured apart.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "replay/detail/loader.h"
#include "replay/detail/resample.h"
#include "replay/detail/wav_decoder.h"
#include "replay/loading.h"
#include "replay/wav_writer.h"
#include "tests/support/reference_loader.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSeconds = 600;

struct Input {
  const char* name;
  std::uint16_t format_tag;
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint16_t bits;
};

constexpr Input kInputs[] = {
    {"stereo44k_s16", 1, 2, 44100, 16},
    {"mono48k_s16", 1, 1, 48000, 16},
    {"stereo48k_f32", 3, 2, 48000, 32},
};

void putLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A tone with some noise, so that no sample routine sees only zeros.
std::vector<std::uint8_t> sampleBytes(const Input& in, std::uint32_t seconds) {
  const std::uint64_t values = std::uint64_t{seconds} * in.rate * in.channels;
  std::vector<std::uint8_t> data;
  data.reserve(values * in.bits / 8);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  for (std::uint64_t i = 0; i < values; ++i) {
    const float v = 0.5f * std::sin(static_cast<float>(i % 4800) * 0.0131f) + noise(rng);
    if (in.bits == 16) {
      putLE(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767.0f)), 2);
    } else {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      putLE(data, bits, 4);
    }
  }
  return data;
}

// Writes a canonical WAV of `in` lasting `seconds` to `path`, unless it is there already.
void writeInput(const Input& in, std::uint32_t seconds, const fs::path& path) {
  if (fs::exists(path)) return;
  tv::writeWav(path, {in.format_tag, in.channels, in.rate, in.bits}, sampleBytes(in, seconds));
}

fs::path generate(const Input& in) {
  const fs::path path = fs::temp_directory_path() / (std::string("tv_bench_") + in.name + ".wav");
  writeInput(in, kSeconds, path);
  return path;
}

std::vector<float> decoded(const Input& in) {
  std::vector<float> v(std::uint64_t{kSeconds} * in.rate * in.channels);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (float& x : v) x = dist(rng);
  return v;
}

using Loader = bool (*)(const fs::path&, const tv::ReplayConfig&, tv::ReplayResult&,
                        std::vector<float>&);

// tv::loadAndPrepare with the scalar kernel pinned.
bool loadScalar(const fs::path& wav, const tv::ReplayConfig& cfg, tv::ReplayResult& result,
                std::vector<float>& samples) {
  std::optional<tv::WavSourceInfo> source;
  return tv::detail::loadAndPrepareWith(tv::detail::ResampleKernel::scalar, wav, cfg, result,
                                        samples, source);
}

// The streaming loader (tv::loadAndPrepare) or the plain reference one.
void BM_LoadAndPrepare(benchmark::State& state, Input in, Loader loader) {
  const fs::path path = generate(in);
  const auto file_bytes = static_cast<std::int64_t>(fs::file_size(path));
  const tv::ReplayConfig cfg;
  for (auto _ : state) {
    tv::ReplayResult result;
    std::vector<float> samples;
    benchmark::DoNotOptimize(loader(path, cfg, result, samples));
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetBytesProcessed(state.iterations() * file_bytes);
}

void BM_DownmixStereo(benchmark::State& state) {
  const std::vector<float> in = decoded(kInputs[0]);
  std::vector<float> out;
  for (auto _ : state) {
    tv::downmixStereo(in.data(), in.size() / 2, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(in.size() * sizeof(float)));
}

void BM_DownmixToMono(benchmark::State& state) {
  const auto channels = static_cast<std::uint16_t>(state.range(0));
  std::vector<float> in = decoded(kInputs[1]);
  in.resize(in.size() / channels * channels);
  std::vector<float> out;
  for (auto _ : state) {
    tv::downmixToMono(in.data(), in.size() / channels, channels, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(in.size() * sizeof(float)));
}

// Arguments: source rate, then 1 to pin the scalar kernel. Also reports the time per output.
void BM_ResampleLinear(benchmark::State& state) {
  const auto source_rate = static_cast<std::uint32_t>(state.range(0));
  const tv::detail::ResampleKernel kernel = state.range(1) != 0
                                                ? tv::detail::ResampleKernel::scalar
                                                : tv::detail::fastestResampleKernel();
  const std::vector<float> in = decoded(Input{"", 1, 1, source_rate, 16});
  std::size_t outputs = 0;
  for (auto _ : state) {
    std::vector<float> out = tv::detail::resampleLinearWith(kernel, in, source_rate, 48000);
    outputs = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(in.size() * sizeof(float)));
  state.counters["time_per_output"] = benchmark::Counter(
      static_cast<double>(outputs),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Corpus --------------------------------------------------------------------------------

constexpr std::size_t kCorpusFiles = 2000;
constexpr std::uint32_t kCorpusSeconds = 2;

// 2000 two-second 16 kHz 16-bit mono files, written once and kept under the temporary directory.
const std::vector<fs::path>& corpus() {
  static const std::vector<fs::path> files = [] {
    const fs::path dir = fs::temp_directory_path() / "tv_bench_corpus";
    fs::create_directories(dir);
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < kCorpusFiles; ++i) {
      paths.push_back(dir / ("clip_" + std::to_string(i) + ".wav"));
      writeInput(Input{"", 1, 1, 16000, 16}, kCorpusSeconds, paths.back());
    }
    return paths;
  }();
  return files;
}

void reportPerFile(benchmark::State& state) {
  state.counters["time_per_file"] = benchmark::Counter(
      static_cast<double>(kCorpusFiles),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every corpus file loaded and prepared at 48 kHz, one after another.
void BM_Corpus(benchmark::State& state, Loader loader) {
  const std::vector<fs::path>& files = corpus();
  const tv::ReplayConfig cfg;
  for (auto _ : state) {
    for (const fs::path& file : files) {
      tv::ReplayResult result;
      std::vector<float> samples;
      benchmark::DoNotOptimize(loader(file, cfg, result, samples));
      benchmark::DoNotOptimize(samples.data());
    }
  }
  reportPerFile(state);
}

// What each load costs besides decoding and converting, step by step: the first `steps` of the
// existence test, the header pre-scan, the decoder's open and close, and the allocation of the
// prepared stream.
void BM_CorpusOverhead(benchmark::State& state) {
  const std::vector<fs::path>& files = corpus();
  const auto steps = state.range(0);
  constexpr std::size_t kPreparedFrames = std::size_t{kCorpusSeconds} * 48000;
  for (auto _ : state) {
    for (const fs::path& file : files) {
      benchmark::DoNotOptimize(fs::exists(file));
      if (steps >= 2) {
        std::uint64_t data_size = 0;
        std::uint16_t channels = 0;
        std::uint32_t rate = 0;
        std::uint16_t bits = 0;
        benchmark::DoNotOptimize(tv::readWavHeader(file, data_size, channels, rate, bits));
      }
      if (steps >= 3) {
        tv::detail::WavDecoder decoder;
        benchmark::DoNotOptimize(decoder.open(file));
      }
      if (steps >= 4) {
        std::vector<float> prepared;
        prepared.reserve(kPreparedFrames);
        benchmark::DoNotOptimize(prepared.data());
      }
    }
  }
  reportPerFile(state);
}

constexpr Loader kStreaming = tv::loadAndPrepare;
constexpr Loader kScalar = loadScalar;
constexpr Loader kPlain = tv::test::referenceLoad;

BENCHMARK_CAPTURE(BM_LoadAndPrepare, stereo44k_s16, kInputs[0], kStreaming)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndPrepare, mono48k_s16, kInputs[1], kStreaming)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndPrepare, stereo48k_f32, kInputs[2], kStreaming)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndPrepare, plain_stereo44k_s16, kInputs[0], kPlain)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndPrepare, plain_mono48k_s16, kInputs[1], kPlain)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndPrepare, plain_stereo48k_f32, kInputs[2], kPlain)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownmixStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownmixToMono)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleLinear)
    ->ArgNames({"source_rate", "scalar"})
    ->Args({44100, 0})
    ->Args({44100, 1})
    ->Args({16000, 0})
    ->Args({16000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Corpus, fast, kStreaming)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Corpus, fast_scalar_kernel, kScalar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Corpus, plain, kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusOverhead)->ArgName("steps")->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
