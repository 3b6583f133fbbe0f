// The reference detector and trigger state machine that tv-replay runs recordings through: block
// energy as the confidence, and a threshold with a minimum time above it and a release time.
#pragma once

#include <cstdint>

#include "replay/detection.h"

namespace tv {

// How a block's level maps onto a confidence: `floor_db` and below give 0, `ceiling_db` and above
// give 1, linearly in between. Levels are RMS in dBFS, 0 dB being a full-scale square wave (1.0).
struct EnergySettings {
  double floor_db = -60.0;
  double ceiling_db = 0.0;
};

// Holds no state between blocks, so its reset() has nothing to do.
class BlockEnergyDetector : public DetectorPipeline {
 public:
  explicit BlockEnergyDetector(const EnergySettings& settings) : settings_(settings) {}
  DetectorResult processBlock(const float* samples, std::uint64_t count) override;

 private:
  EnergySettings settings_;
};

// The RMS level of `count` samples in dBFS; minus infinity for silence or an empty block.
double blockLevelDb(const float* samples, std::uint64_t count);

// The level mapped onto 0..1 as EnergySettings describes.
float confidenceFromLevel(double level_db, const EnergySettings& settings);

// Times in whole milliseconds, as the replay hands them out block by block.
struct TriggerSettings {
  float on_threshold = 0.5f;       // a confidence at or above it counts as "above"
  std::int64_t min_above_ms = 20;  // time above before the state becomes triggered
  std::int64_t release_ms = 100;   // time below, once triggered, before it is idle again
};

// States: 0 idle, 1 arming (above the threshold for less than min_above_ms), 3 triggered. While
// triggered, dips below the threshold shorter than release_ms keep it triggered, so one sound
// gives one trigger. Final, with its step in this header, so that a replay that knows it has this
// class (a threshold sweep) binds and inlines its calls.
class ThresholdTrigger final : public TriggerStateMachine {
 public:
  static constexpr std::int32_t kIdle = 0;
  static constexpr std::int32_t kArming = 1;
  static constexpr std::int32_t kTriggered = 3;

  explicit ThresholdTrigger(const TriggerSettings& settings) : settings_(settings) {}
  void reset() override {
    state_ = kIdle;
    above_ms_ = 0;
    below_ms_ = 0;
  }
  void update(float confidence, std::int64_t dt) override {
    const bool above = confidence >= settings_.on_threshold;
    if (state_ == kTriggered) {
      if (above) {
        below_ms_ = 0;
        return;
      }
      below_ms_ += dt;
      if (below_ms_ >= settings_.release_ms) reset();
      return;
    }
    if (!above) {
      reset();
      return;
    }
    // The block that reaches the threshold counts toward the time above.
    above_ms_ += dt;
    if (above_ms_ >= settings_.min_above_ms) {
      state_ = kTriggered;
      below_ms_ = 0;
    } else {
      state_ = kArming;
    }
  }
  std::int32_t currentState() const override { return state_; }
  // The time above the threshold while idle or arming, and below it while triggered: with the
  // state, all that decides what the next blocks do.
  std::int64_t aboveMs() const { return above_ms_; }
  std::int64_t belowMs() const { return below_ms_; }

 private:
  TriggerSettings settings_;
  std::int32_t state_ = kIdle;
  std::int64_t above_ms_ = 0;  // consecutive time above while idle or arming
  std::int64_t below_ms_ = 0;  // consecutive time below while triggered
};

}  // namespace tv
