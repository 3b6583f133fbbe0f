// What it costs to reach a detector outside the library, per block: a 600 s file's 60,000 blocks
// through a trivial detector (the confidence is the block's first sample) as a C++
// DetectorPipeline, as a C plug-in, and as a process over the detector protocol, in lock-step
// (processBlock) and pipelined (processBlocks, 10 s of blocks per call). ns_per_block is the
// figure to read.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "detectors/plugin_loader.h"
#include "detectors/process_detector.h"

namespace {

constexpr std::uint64_t kBlockFrames = 480;
constexpr std::uint64_t kFileBlocks = 60000;  // 600 s at 48000 Hz
constexpr std::uint64_t kChunkBlocks = 1000;  // 10 s handed over per call

class FirstSampleDetector : public tv::DetectorPipeline {
 public:
  tv::DetectorResult processBlock(const float* samples, std::uint64_t) override {
    return tv::DetectorResult{samples[0]};
  }
};

const std::vector<float>& chunk() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(kChunkBlocks * kBlockFrames);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i % 997) / 997.0f;
    return s;
  }();
  return samples;
}

void reportPerBlock(benchmark::State& state) {
  state.counters["ns_per_block"] = benchmark::Counter(
      static_cast<double>(kFileBlocks) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One file, block by block through processBlock.
float replayBlockByBlock(tv::DetectorPipeline& detector) {
  const std::vector<float>& samples = chunk();
  float sum = 0.0f;
  for (std::uint64_t block = 0; block < kFileBlocks; ++block) {
    const float* start = samples.data() + (block % kChunkBlocks) * kBlockFrames;
    sum += detector.processBlock(start, kBlockFrames).confidence;
  }
  return sum;
}

void BM_CppDetector(benchmark::State& state) {
  FirstSampleDetector detector;
  for (auto _ : state) benchmark::DoNotOptimize(replayBlockByBlock(detector));
  reportPerBlock(state);
}
BENCHMARK(BM_CppDetector)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PluginDetector(benchmark::State& state) {
  const tv::PluginComponents components = tv::DetectorPlugin::load(TV_TRIVIAL_PLUGIN, "").create();
  for (auto _ : state) benchmark::DoNotOptimize(replayBlockByBlock(*components.detector));
  reportPerBlock(state);
}
BENCHMARK(BM_PluginDetector)->UseRealTime()->Unit(benchmark::kMillisecond);

tv::ProcessDetectorOptions trivialProcess(std::uint32_t window) {
  tv::ProcessDetectorOptions options;
  options.argv = {TV_TRIVIAL_PROCESS};
  options.window_blocks = window;
  return options;
}

void BM_ProcessDetectorLockStep(benchmark::State& state) {
  tv::ProcessDetector detector(trivialProcess(1));
  for (auto _ : state) {
    detector.beginFile("600s.wav", 600.0);
    benchmark::DoNotOptimize(replayBlockByBlock(detector));
    detector.endFile();
  }
  reportPerBlock(state);
}
BENCHMARK(BM_ProcessDetectorLockStep)->UseRealTime()->Unit(benchmark::kMillisecond);

// Argument: the window.
void BM_ProcessDetectorPipelined(benchmark::State& state) {
  tv::ProcessDetector detector(trivialProcess(static_cast<std::uint32_t>(state.range(0))));
  std::vector<float> confidences(kChunkBlocks);
  for (auto _ : state) {
    detector.beginFile("600s.wav", 600.0);
    for (std::uint64_t done = 0; done < kFileBlocks; done += kChunkBlocks) {
      detector.processBlocks(chunk().data(), chunk().size(), confidences.data());
    }
    detector.endFile();
    benchmark::DoNotOptimize(confidences.data());
  }
  reportPerBlock(state);
}
BENCHMARK(BM_ProcessDetectorPipelined)
    ->Arg(8)
    ->Arg(64)
    ->Arg(256)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
