// Speed of detection replay: the block loop's own cost on a 600 s recording next to the cost of
// loading it, and a corpus of 2000 two-second files in nested folders with a manifest, taken apart
// into walk, manifest, canonicalisation and lookup, loading and replay, and set against loading
// the same files one by one with runReplay. Inputs are generated in a temporary directory.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "replay/corpus.h"
#include "replay/detection.h"
#include "replay/loading.h"
#include "replay/wav_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kLongSeconds = 600;
constexpr std::uint32_t kCorpusSeconds = 2;
constexpr int kTopFolders = 10;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 20;  // 10 * 10 * 20 = 2000 files
constexpr double kCorpusFiles = kTopFolders * kSubFolders * kFilesPerFolder;
constexpr std::uint64_t kLongBlocks = std::uint64_t{kLongSeconds} * kRate / 480;

// Confidence is the block's last sample; the state is 3 while it is above one half. The detector
// notes the time at its first block and, when told how many blocks are coming, at the last one.
class LastSampleDetector : public tv::DetectorPipeline {
 public:
  explicit LastSampleDetector(std::uint64_t blocks_expected = 0) : last_block_(blocks_expected) {}

  tv::DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    ++blocks_;
    if (blocks_ == 1) first_block = Clock::now();
    if (blocks_ == last_block_) last_block = Clock::now();
    return tv::DetectorResult{samples[count - 1]};
  }

  Clock::time_point first_block;
  Clock::time_point last_block;

 private:
  std::uint64_t last_block_;
  std::uint64_t blocks_ = 0;
};

class ThresholdStateMachine : public tv::TriggerStateMachine {
 public:
  void update(float confidence, std::int64_t) override { state_ = confidence > 0.5f ? 3 : 0; }
  std::int32_t currentState() const override { return state_; }

 private:
  std::int32_t state_ = 0;
};

// 16-bit mono at 48000 Hz: a 1 Hz sawtooth from 0 to 0.9, so one trigger per second.
void writeSawtoothWav(const fs::path& path, std::uint32_t seconds) {
  const std::uint32_t frames = seconds * kRate;
  std::vector<std::uint8_t> samples;
  samples.reserve(std::size_t{frames} * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const std::uint32_t value = (i % kRate) * 29490 / kRate;
    samples.push_back(static_cast<std::uint8_t>(value));
    samples.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  fs::create_directories(path.parent_path());
  tv::writeWav(path, {1, 1, kRate, 16}, samples);
}

// Generated once per process, on first use, and removed at exit.
struct Inputs {
  Inputs()
      : root(fs::temp_directory_path() /
             ("tv_replay_bench_" + std::to_string(std::random_device{}()))) {
    writeSawtoothWav(long_wav, kLongSeconds);
    std::string manifest = "{\"files\": [";
    for (int top = 0; top < kTopFolders; ++top) {
      for (int sub = 0; sub < kSubFolders; ++sub) {
        for (int file = 0; file < kFilesPerFolder; ++file) {
          const std::string name = "take_" + std::to_string(top) + "_" + std::to_string(sub) + "_" +
                                   std::to_string(file) + ".wav";
          const std::string rel =
              "speaker" + std::to_string(top) + "/session" + std::to_string(sub) + "/" + name;
          writeSawtoothWav(corpus / rel, kCorpusSeconds);
          // Half the entries by relative path, half by file name.
          manifest += std::string(manifest.back() == '[' ? "" : ",") + "\n{\"wav\": \"" +
                      (file % 2 == 0 ? rel : name) +
                      "\", \"expected_triggers\": 2, \"tolerance\": 1}";
        }
      }
    }
    std::ofstream(manifest_path) << manifest << "\n]}\n";
    wavs = tv::collectWavFiles(corpus);
  }
  ~Inputs() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  Inputs(const Inputs&) = delete;
  Inputs& operator=(const Inputs&) = delete;

  fs::path root;
  fs::path long_wav = root / "long.wav";
  fs::path corpus = root / "corpus";
  fs::path manifest_path = root / "manifest.json";
  std::vector<fs::path> wavs;
};

const Inputs& inputs() {
  static const Inputs generated;
  return generated;
}

tv::ReplayConfig quietConfig() {
  tv::ReplayConfig cfg;
  cfg.quiet = true;
  return cfg;
}

void setFileRate(benchmark::State& state, double files) {
  state.counters["files_per_s"] =
      benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- One 600 s file ----------------------------------------------------------------------------

void BM_Load600s(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) benchmark::DoNotOptimize(tv::runReplay(in.long_wav, tv::ReplayConfig{}));
}
BENCHMARK(BM_Load600s)->Unit(benchmark::kMillisecond);

void BM_ReplayFile600s(benchmark::State& state) {
  const Inputs& in = inputs();
  LastSampleDetector detector;
  ThresholdStateMachine state_machine;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        tv::replayFile(in.long_wav, quietConfig(), detector, state_machine, std::nullopt, 0));
  }
}
BENCHMARK(BM_ReplayFile600s)->Unit(benchmark::kMillisecond);

// From the start of the first block to the start of the last: the block loop with its events,
// without loading and without releasing the buffers. per_block is the time of one block.
void BM_BlockLoop600s(benchmark::State& state) {
  const Inputs& in = inputs();
  ThresholdStateMachine state_machine;
  for (auto _ : state) {
    LastSampleDetector detector(kLongBlocks);
    benchmark::DoNotOptimize(
        tv::replayFile(in.long_wav, quietConfig(), detector, state_machine, std::nullopt, 0));
    state.SetIterationTime(
        std::chrono::duration<double>(detector.last_block - detector.first_block).count());
  }
  state.counters["per_block"] = benchmark::Counter(
      static_cast<double>(kLongBlocks - 1),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// The loop is a small part of each iteration: a fixed count keeps the run short.
BENCHMARK(BM_BlockLoop600s)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- A corpus of 2000 two-second files ---------------------------------------------------------

void BM_CorpusReplay(benchmark::State& state) {
  const Inputs& in = inputs();
  LastSampleDetector detector;
  ThresholdStateMachine state_machine;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        tv::replayCorpus(in.corpus, quietConfig(), detector, state_machine, in.manifest_path));
  }
  setFileRate(state, kCorpusFiles);
}
BENCHMARK(BM_CorpusReplay)->Unit(benchmark::kMillisecond);

void BM_CorpusWalk(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) benchmark::DoNotOptimize(tv::collectWavFiles(in.corpus));
  setFileRate(state, kCorpusFiles);
}
BENCHMARK(BM_CorpusWalk)->Unit(benchmark::kMillisecond);

void BM_CorpusManifest(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) benchmark::DoNotOptimize(tv::readManifest(in.manifest_path));
}
BENCHMARK(BM_CorpusManifest)->Unit(benchmark::kMillisecond);

// The public lookup makes both paths canonical for every file, then looks up at most two keys.
// The corpus replay resolves only links and so skips most of this.
void BM_CorpusFindExpectation(benchmark::State& state) {
  const Inputs& in = inputs();
  const tv::Manifest manifest = tv::readManifest(in.manifest_path);
  for (auto _ : state) {
    for (const fs::path& wav : in.wavs) {
      benchmark::DoNotOptimize(tv::findExpectation(manifest.expectations, in.corpus, wav));
    }
  }
  setFileRate(state, kCorpusFiles);
}
BENCHMARK(BM_CorpusFindExpectation)->Unit(benchmark::kMillisecond);

// Loading alone, file by file: the yardstick of the corpus replay.
void BM_CorpusRunReplayEach(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    for (const fs::path& wav : in.wavs) {
      benchmark::DoNotOptimize(tv::runReplay(wav, tv::ReplayConfig{}));
    }
  }
  setFileRate(state, kCorpusFiles);
}
BENCHMARK(BM_CorpusRunReplayEach)->Unit(benchmark::kMillisecond);

// Loading and the block loop, file by file, without walk, manifest or lookup.
void BM_CorpusReplayFileEach(benchmark::State& state) {
  const Inputs& in = inputs();
  LastSampleDetector detector;
  ThresholdStateMachine state_machine;
  for (auto _ : state) {
    for (const fs::path& wav : in.wavs) {
      benchmark::DoNotOptimize(
          tv::replayFile(wav, quietConfig(), detector, state_machine, std::nullopt, 0));
    }
  }
  setFileRate(state, kCorpusFiles);
}
BENCHMARK(BM_CorpusReplayFileEach)->Unit(benchmark::kMillisecond);

// Corpus replay and the runReplay loop back to back in each iteration, so drift in the machine's
// speed touches both alike. The time is the corpus replay's; ratio is corpus / runReplay loop.
void BM_CorpusOverRunReplay(benchmark::State& state) {
  const Inputs& in = inputs();
  LastSampleDetector detector;
  ThresholdStateMachine state_machine;
  double ratios = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(
        tv::replayCorpus(in.corpus, quietConfig(), detector, state_machine, in.manifest_path));
    const auto corpus_end = Clock::now();
    for (const fs::path& wav : in.wavs) {
      benchmark::DoNotOptimize(tv::runReplay(wav, tv::ReplayConfig{}));
    }
    const auto loads_end = Clock::now();
    const std::chrono::duration<double> corpus = corpus_end - start;
    const std::chrono::duration<double> loads = loads_end - corpus_end;
    state.SetIterationTime(corpus.count());
    ratios += corpus.count() / loads.count();
  }
  state.counters["ratio"] = benchmark::Counter(ratios, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CorpusOverRunReplay)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
