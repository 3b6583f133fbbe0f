// Throughput of the loading stage on three generated 600 s recordings (44.1 kHz 16-bit stereo,
// 48 kHz 16-bit mono, 48 kHz float stereo), and of the sample routines on their own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "replay/loading.h"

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

void putLE(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

// A tone with some noise, so that no sample routine sees only zeros.
std::string sampleBytes(const Input& in) {
  const std::uint64_t values = std::uint64_t{kSeconds} * in.rate * in.channels;
  std::string data;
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

fs::path generate(const Input& in) {
  const fs::path path = fs::temp_directory_path() / (std::string("tv_bench_") + in.name + ".wav");
  if (fs::exists(path)) return path;
  const std::string data = sampleBytes(in);
  const std::uint32_t block = in.channels * (in.bits / 8u);
  std::string header = "RIFF";
  putLE(header, static_cast<std::uint32_t>(data.size() + 36), 4);
  header += "WAVEfmt ";
  putLE(header, 16, 4);
  putLE(header, in.format_tag, 2);
  putLE(header, in.channels, 2);
  putLE(header, in.rate, 4);
  putLE(header, in.rate * block, 4);
  putLE(header, block, 2);
  putLE(header, in.bits, 2);
  header += "data";
  putLE(header, static_cast<std::uint32_t>(data.size()), 4);
  std::ofstream(path, std::ios::binary) << header << data;
  return path;
}

std::vector<float> decoded(const Input& in) {
  std::vector<float> v(std::uint64_t{kSeconds} * in.rate * in.channels);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (float& x : v) x = dist(rng);
  return v;
}

void BM_LoadAndPrepare(benchmark::State& state, Input in) {
  const fs::path path = generate(in);
  const auto file_bytes = static_cast<std::int64_t>(fs::file_size(path));
  const tv::ReplayConfig cfg;
  for (auto _ : state) {
    tv::ReplayResult result;
    std::vector<float> samples;
    benchmark::DoNotOptimize(tv::loadAndPrepare(path, cfg, result, samples));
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
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size() * sizeof(float)));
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
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size() * sizeof(float)));
}

void BM_ResampleLinear(benchmark::State& state) {
  const auto source_rate = static_cast<std::uint32_t>(state.range(0));
  const std::vector<float> in = decoded(Input{"", 1, 1, source_rate, 16});
  for (auto _ : state) {
    std::vector<float> out = tv::resampleLinear(in, source_rate, 48000);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size() * sizeof(float)));
}

BENCHMARK_CAPTURE(BM_LoadAndPrepare, stereo44k_s16, kInputs[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndPrepare, mono48k_s16, kInputs[1])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndPrepare, stereo48k_f32, kInputs[2])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownmixStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownmixToMono)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleLinear)->Arg(44100)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
