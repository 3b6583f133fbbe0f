// Whole-process driver for /usr/bin/time -v: writes long recordings and corpora of tone bursts,
// and replays them streamed, loaded whole, or over N jobs through a block-RMS threshold detector.
//   tv_stream_driver write FILE.wav SECONDS       16 kHz mono, a 0.2 s tone every second
//   tv_stream_driver write-corpus DIR FILES        FILES recordings of 3 s, 16 kHz mono, 2 tones
//   tv_stream_driver stream FILE.wav               streamed at 48 kHz, no duration limit
//   tv_stream_driver whole FILE.wav                replayFile at 48 kHz (600 s limit)
//   tv_stream_driver corpus DIR JOBS               every .wav of DIR over JOBS workers
// Replays print the trigger count (and the files for a corpus) on one line.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "replay/corpus.h"
#include "replay/detection.h"
#include "replay/parallel.h"
#include "replay/stream.h"
#include "replay/wav_writer.h"

namespace {

constexpr std::uint32_t kRate = 16000;

class BlockRms : public tv::DetectorPipeline {
 public:
  tv::DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    float sum = 0.0f;
    for (std::uint64_t i = 0; i < count; ++i) sum += samples[i] * samples[i];
    return tv::DetectorResult{std::sqrt(sum / static_cast<float>(count))};
  }
};

// Triggered (3) while the confidence is at least 0.1.
class Threshold : public tv::TriggerStateMachine {
 public:
  void reset() override { state_ = 0; }
  void update(float confidence, std::int64_t) override { state_ = confidence >= 0.1f ? 3 : 0; }
  std::int32_t currentState() const override { return state_; }

 private:
  std::int32_t state_ = 0;
};

// One second: a 0.2 s 1 kHz tone at half scale, then silence.
std::vector<std::uint8_t> toneSecond() {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t i = 0; i < kRate; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double value = i < kRate / 5 ? 0.5 * std::sin(2.0 * M_PI * 1000.0 * t) : 0.0;
    const auto sample = static_cast<std::int16_t>(std::lround(value * 32767.0));
    bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
  }
  return bytes;
}

bool writeSeconds(const std::string& path, std::uint64_t seconds) {
  const std::vector<std::uint8_t> second = toneSecond();
  const auto data_bytes = static_cast<std::uint32_t>(second.size() * seconds);
  const std::vector<std::uint8_t> header =
      tv::wavFileBytes(tv::WavLayout{1, 1, kRate, 16}, {}, data_bytes);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  for (std::uint64_t s = 0; s < seconds; ++s) {
    out.write(reinterpret_cast<const char*>(second.data()),
              static_cast<std::streamsize>(second.size()));
  }
  return static_cast<bool>(out);
}

tv::ReplayConfig config() {
  tv::ReplayConfig cfg;
  cfg.quiet = true;
  return cfg;
}

int report(const tv::ReplayResult& result) {
  if (result.error) std::cerr << "error: " << *result.error << "\n";
  std::cout << "triggers=" << result.observed_triggers << "\n";
  return result.exit_code;
}

int corpus(const std::string& dir, std::size_t jobs) {
  std::vector<tv::CorpusFile> files;
  for (const auto& wav : tv::collectWavFiles(dir)) files.push_back({wav, std::nullopt});
  tv::ParallelOptions options;
  options.jobs = jobs;
  const tv::ComponentFactory factory = [] {
    return tv::DetectorComponents{std::make_unique<BlockRms>(), std::make_unique<Threshold>()};
  };
  const tv::ReplaySummary summary = tv::replayCorpus(files, config(), factory, options);
  std::int64_t triggers = 0;
  for (const auto& result : summary.results) triggers += result.observed_triggers;
  std::cout << "files=" << summary.total << " triggers=" << triggers << "\n";
  return summary.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "write") {
    return writeSeconds(args[1], std::strtoull(args[2].c_str(), nullptr, 10)) ? 0 : 1;
  }
  if (args.size() == 3 && args[0] == "write-corpus") {
    const auto count = std::strtoull(args[2].c_str(), nullptr, 10);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!writeSeconds(args[1] + "/f" + std::to_string(i) + ".wav", 3)) return 1;
    }
    return 0;
  }
  BlockRms detector;
  Threshold threshold;
  if (args.size() == 2 && args[0] == "stream") {
    tv::StreamOptions options;
    options.max_duration_s = 0;
    return report(
        tv::streamReplayFile(args[1], config(), options, detector, threshold, std::nullopt, 0)
            .result);
  }
  if (args.size() == 2 && args[0] == "whole") {
    return report(tv::replayFile(args[1], config(), detector, threshold, std::nullopt, 0));
  }
  if (args.size() == 3 && args[0] == "corpus") {
    return corpus(args[1], std::strtoull(args[2].c_str(), nullptr, 10));
  }
  std::cerr << "usage: see the first lines of bench/stream_driver.cpp\n";
  return 64;
}
