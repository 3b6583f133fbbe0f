#include "replay/trace.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tv {
namespace {

constexpr std::int32_t kTriggeredState = 3;

// Block durations in whole milliseconds, truncated block by block, remainders not carried.
class BlockClock {
 public:
  explicit BlockClock(std::uint32_t rate)
      : rate_(rate), full_block_ms_(millis(kReplayBlockFrames)) {}

  // A 64-bit division per block would cost as much as the rest of the loop: only the last,
  // shorter block needs its own.
  std::int64_t blockMillis(std::uint64_t frames) const {
    return frames == kReplayBlockFrames ? full_block_ms_ : millis(frames);
  }

 private:
  std::int64_t millis(std::uint64_t frames) const {
    return static_cast<std::int64_t>(frames * 1000) / static_cast<std::int64_t>(rate_);
  }

  std::uint32_t rate_;
  std::int64_t full_block_ms_;
};

// The one step every replay takes per block, after the block's confidence is known: update,
// currentState, and whether the state rose into the triggered state.
bool stepStateMachine(TriggerStateMachine& state_machine, float confidence, std::int64_t dt,
                      std::int32_t& previous_state) {
  state_machine.update(confidence, dt);
  const std::int32_t state = state_machine.currentState();
  const bool rising = state == kTriggeredState && previous_state != kTriggeredState;
  previous_state = state;
  return rising;
}

void keepTrigger(ReplayTrace& trace, std::uint64_t position, float confidence,
                 const TraceOptions& options) {
  TriggerEvent ev;
  ev.t_s = static_cast<double>(position) / static_cast<double>(trace.rate);
  ev.confidence = confidence;
  trace.triggers.push_back(ev);
  if (options.on_trigger) options.on_trigger(trace.triggers.back());
}

// The block loop shared by the live and the recorded replay. `confidence_of(block, position, n)`
// yields the confidence of the block of `n` frames starting at frame `position`.
template <typename ConfidenceOf>
ReplayTrace replayBlocks(std::uint64_t frames, std::uint32_t target_rate,
                         TriggerStateMachine& state_machine, const TraceOptions& options,
                         ConfidenceOf&& confidence_of) {
  ReplayTrace trace;
  trace.rate = target_rate == 0 ? 1 : target_rate;  // the divisor of every time and duration
  trace.frames = frames;
  const BlockClock clock(trace.rate);
  std::int32_t previous_state = 0;
  std::uint64_t block = 0;
  for (std::uint64_t position = 0; position < frames; ++block) {
    const std::uint64_t n = std::min(kReplayBlockFrames, frames - position);
    const float confidence = confidence_of(block, position, n);
    if (stepStateMachine(state_machine, confidence, clock.blockMillis(n), previous_state)) {
      keepTrigger(trace, position, confidence, options);
    }
    position += n;
  }
  return trace;
}

LevelRange levelRange(const float* samples, std::uint64_t count) {
  const auto [low, high] = std::minmax_element(samples, samples + count);
  return LevelRange{*low, *high};
}

}  // namespace

std::uint64_t blockCount(std::uint64_t frames) {
  return frames / kReplayBlockFrames + (frames % kReplayBlockFrames != 0 ? 1 : 0);
}

double blockStartSeconds(const ReplayTrace& trace, std::uint64_t block) {
  return static_cast<double>(block * kReplayBlockFrames) / static_cast<double>(trace.rate);
}

double replayedSeconds(const ReplayTrace& trace) {
  return static_cast<double>(trace.frames) / static_cast<double>(trace.rate);
}

ReplayTrace replayStream(const float* samples, std::uint64_t count, std::uint32_t target_rate,
                         DetectorPipeline& detector, TriggerStateMachine& state_machine,
                         const TraceOptions& options) {
  std::vector<float> confidences;
  std::vector<LevelRange> levels;
  if (options.keep_confidences) confidences.reserve(blockCount(count));
  if (options.keep_levels) levels.reserve(blockCount(count));
  ReplayTrace trace = replayBlocks(count, target_rate, state_machine, options,
                                   [&](std::uint64_t, std::uint64_t position, std::uint64_t n) {
                                     const float confidence =
                                         detector.processBlock(samples + position, n).confidence;
                                     if (options.keep_confidences)
                                       confidences.push_back(confidence);
                                     if (options.keep_levels)
                                       levels.push_back(levelRange(samples + position, n));
                                     return confidence;
                                   });
  trace.confidences = std::move(confidences);
  trace.levels = std::move(levels);
  return trace;
}

ReplayTrace replayConfidences(const ReplayTrace& recorded, TriggerStateMachine& state_machine) {
  if (recorded.confidences.size() != blockCount(recorded.frames)) {
    throw std::invalid_argument("trace holds " + std::to_string(recorded.confidences.size()) +
                                " confidences for " + std::to_string(blockCount(recorded.frames)) +
                                " blocks: replay it with confidences kept");
  }
  return replayBlocks(recorded.frames, recorded.rate, state_machine, {},
                      [&](std::uint64_t block, std::uint64_t, std::uint64_t) {
                        return recorded.confidences[block];
                      });
}

}  // namespace tv
