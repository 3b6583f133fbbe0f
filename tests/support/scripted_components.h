// Scripted stand-ins for the caller's detector and trigger state machine, and the ramp WAV files
// they are meant for: the components play back one confidence and one state code per block and
// write every call into a shared log, so a single comparison checks call order and arguments.
#pragma once

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "replay/detection.h"
#include "tests/support/test_support.h"

namespace tv::test {

using CallLog = std::vector<std::string>;

// A 16-bit mono WAV whose sample i holds the value i (i below 32768), so a block's first and last
// sample tell which frames of the stream it covers.
inline Bytes rampWav(std::uint32_t frames, std::uint32_t rate = 48000) {
  std::vector<std::int16_t> ramp(frames);
  for (std::uint32_t i = 0; i < frames; ++i) ramp[i] = static_cast<std::int16_t>(i);
  return canonicalWav(1, 1, rate, 16, pcm16(ramp));
}

// Logs "process <count> [<first frame>..<last frame>]" for ramp input and returns the scripted
// confidence of the block (0 once the script has run out). Keeps every block's start pointer.
class ScriptedDetector : public DetectorPipeline {
 public:
  ScriptedDetector(CallLog& log, std::vector<float> confidences)
      : log_(log), confidences_(std::move(confidences)) {}

  void reset() override { log_.push_back("detector reset"); }

  DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    log_.push_back("process " + std::to_string(count) + " [" + frameOf(samples[0]) + ".." +
                   frameOf(samples[count - 1]) + "]");
    starts.push_back(samples);
    const std::size_t block = blocks_++;
    return DetectorResult{block < confidences_.size() ? confidences_[block] : 0.0f};
  }

  std::vector<const float*> starts;

 private:
  static std::string frameOf(float sample) {
    return std::to_string(std::lround(sample * 32768.0f));
  }

  CallLog& log_;
  std::vector<float> confidences_;
  std::size_t blocks_ = 0;
};

// Logs "update <confidence> <dt>" and "state <code>"; the n-th update selects the n-th scripted
// state code (0 once the script has run out).
class ScriptedStateMachine : public TriggerStateMachine {
 public:
  ScriptedStateMachine(CallLog& log, std::vector<std::int32_t> states)
      : log_(log), states_(std::move(states)) {}

  void reset() override { log_.push_back("state machine reset"); }

  void update(float confidence, std::int64_t dt) override {
    std::ostringstream entry;
    entry << "update " << confidence << " " << dt;
    log_.push_back(entry.str());
    state_ = updates_ < states_.size() ? states_[updates_] : 0;
    ++updates_;
  }

  std::int32_t currentState() const override {
    log_.push_back("state " + std::to_string(state_));
    return state_;
  }

 private:
  CallLog& log_;
  std::vector<std::int32_t> states_;
  std::size_t updates_ = 0;
  std::int32_t state_ = 0;
};

}  // namespace tv::test
