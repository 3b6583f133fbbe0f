// Whole-process driver for /usr/bin/time -v: writes long recordings and corpora of tone bursts,
// and replays them streamed, loaded whole, or over N jobs through a block-RMS threshold detector.
//   tv_stream_driver write FILE.wav SECONDS       16 kHz mono, a 0.2 s tone every second
//   tv_stream_driver write-corpus DIR FILES        FILES recordings of 3 s, 16 kHz mono, 2 tones
//   tv_stream_driver write-annotated DIR FILES SECONDS
//                                                  FILES recordings of noise whose level wanders,
//                                                  a 0.3 s tone every 5 s at levels from -50 to
//                                                  -6 dBFS, and DIR/events.csv naming the tones
//   tv_stream_driver stream FILE.wav               streamed at 48 kHz, no duration limit
//   tv_stream_driver whole FILE.wav                replayFile at 48 kHz (600 s limit)
//   tv_stream_driver corpus DIR JOBS               every .wav of DIR over JOBS workers
// Replays print the trigger count (and the files for a corpus) on one line.
#include <algorithm>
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

// 16-bit little-endian bytes of `value` (full scale at 1.0), appended to `bytes`.
void appendSample(std::vector<std::uint8_t>& bytes, double value) {
  const auto sample =
      static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
  bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
}

// A recording that gives the energy detector a different set of triggers at each threshold: noise
// whose level changes every 100 ms (between -58 and -30 dBFS), and tones at stepped levels.
bool writeAnnotated(const std::string& dir, std::uint64_t files, std::uint64_t seconds) {
  std::ofstream events(dir + "/events.csv");
  events << "file,start,end\n";
  std::uint64_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;  // [0, 1)
  };
  for (std::uint64_t f = 0; f < files; ++f) {
    const std::string name = "a" + std::to_string(f) + ".wav";
    std::vector<std::uint8_t> bytes;
    bytes.reserve(seconds * kRate * 2);
    double noise_level = 0.0;
    for (std::uint64_t i = 0; i < seconds * kRate; ++i) {
      if (i % (kRate / 10) == 0) noise_level = std::pow(10.0, (-58.0 + 28.0 * next()) / 20.0);
      const std::uint64_t in_period = i % (5 * kRate);
      const std::uint64_t tone_start = 2 * kRate;
      double value = noise_level * (2.0 * next() - 1.0) * 1.7;
      if (in_period >= tone_start && in_period < tone_start + 3 * kRate / 10) {
        const std::uint64_t period = i / (5 * kRate);
        const double level_db = -50.0 + 4.0 * static_cast<double>((period + f) % 12);
        const double t = static_cast<double>(i) / kRate;
        value +=
            std::pow(10.0, level_db / 20.0) * std::sqrt(2.0) * std::sin(2.0 * M_PI * 1000.0 * t);
      }
      appendSample(bytes, value);
    }
    if (!tv::writeWav(dir + "/" + name, tv::WavLayout{1, 1, kRate, 16}, bytes)) return false;
    for (std::uint64_t start = 2; start + 1 < seconds; start += 5) {
      events << name << "," << start << "," << start << ".3\n";
    }
  }
  return static_cast<bool>(events);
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
  if (args.size() == 4 && args[0] == "write-annotated") {
    return writeAnnotated(args[1], std::strtoull(args[2].c_str(), nullptr, 10),
                          std::strtoull(args[3].c_str(), nullptr, 10))
               ? 0
               : 1;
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
