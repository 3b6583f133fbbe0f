// A small real detector and state machine for tests that compare replays: the detector reports
// each block's RMS level, the state machine triggers at a threshold and holds the triggered state
// for a minimum time counted from the block durations it is given. Plus a WAV with loud bursts.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "replay/detection.h"
#include "tests/support/test_support.h"

namespace tv::test {

class BlockRmsDetector : public DetectorPipeline {
 public:
  DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    double sum = 0.0;
    for (std::uint64_t i = 0; i < count; ++i) sum += double{samples[i]} * double{samples[i]};
    return DetectorResult{static_cast<float>(std::sqrt(sum / static_cast<double>(count)))};
  }
};

// 0 idle, 3 triggered: enters 3 at confidence >= threshold, leaves it once the confidence is below
// and at least `hold_ms` have passed since it entered.
class ThresholdStateMachine : public TriggerStateMachine {
 public:
  explicit ThresholdStateMachine(double threshold, std::int64_t hold_ms = 30)
      : threshold_(threshold), hold_ms_(hold_ms) {}

  void update(float confidence, std::int64_t dt) override {
    const bool above = double{confidence} >= threshold_;
    if (state_ == 3) {
      held_ms_ += dt;
      if (!above && held_ms_ >= hold_ms_) state_ = 0;
    } else if (above) {
      state_ = 3;
      held_ms_ = 0;
    }
  }

  std::int32_t currentState() const override { return state_; }

 private:
  double threshold_;
  std::int64_t hold_ms_;
  std::int64_t held_ms_ = 0;
  std::int32_t state_ = 0;
};

inline std::unique_ptr<TriggerStateMachine> makeThresholdMachine(double threshold) {
  return std::make_unique<ThresholdStateMachine>(threshold);
}

// A 16-bit mono WAV of `seconds` of quiet noise-free silence with square-wave bursts: burst i
// starts at bursts[i].first seconds, lasts 0.1 s and has amplitude bursts[i].second (0..1).
inline Bytes burstWav(double seconds, const std::vector<std::pair<double, double>>& bursts,
                      std::uint32_t rate = 16000) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * rate), 0);
  for (const auto& [start, amplitude] : bursts) {
    const auto first = static_cast<std::size_t>(start * rate);
    for (std::size_t i = first; i < first + rate / 10 && i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>((i % 20 < 10 ? 1 : -1) * amplitude * 32767.0);
    }
  }
  return canonicalWav(1, 1, rate, 16, pcm16(samples));
}

}  // namespace tv::test
