#include "replay/detail/block_replay.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace tv {
namespace {

constexpr std::int32_t kTriggeredState = 3;

// Block durations in whole milliseconds, truncated block by block, remainders not carried.
std::int64_t blockMillis(std::uint64_t frames, std::uint32_t rate) {
  return static_cast<std::int64_t>(frames * 1000) / static_cast<std::int64_t>(rate);
}

LevelRange levelRange(const float* samples, std::uint64_t count) {
  const auto [low, high] = std::minmax_element(samples, samples + count);
  return LevelRange{*low, *high};
}

}  // namespace

namespace detail {

BlockReplay::BlockReplay(std::uint32_t target_rate, TriggerStateMachine& state_machine,
                         const TraceOptions& options)
    : state_machine_(state_machine), options_(options) {
  trace_.rate = target_rate == 0 ? 1 : target_rate;  // the divisor of every time and duration
  full_block_ms_ = blockMillis(kReplayBlockFrames, trace_.rate);
}

void BlockReplay::reserveFor(std::uint64_t frames) {
  if (options_.keep_confidences) trace_.confidences.reserve(blockCount(frames));
  if (options_.keep_levels) trace_.levels.reserve(blockCount(frames));
}

void BlockReplay::replayBlock(DetectorPipeline& detector, const float* samples,
                              std::uint64_t count) {
  replayAnswered(samples, count, detector.processBlock(samples, count).confidence);
}

void BlockReplay::replayAnswered(const float* samples, std::uint64_t count, float confidence) {
  if (options_.keep_confidences) trace_.confidences.push_back(confidence);
  if (options_.keep_levels) trace_.levels.push_back(levelRange(samples, count));
  replayConfidence(confidence, count);
}

void BlockReplay::replayConfidence(float confidence, std::uint64_t count) {
  // A 64-bit division per block would cost as much as the rest of the step: only the last,
  // shorter block needs its own.
  const std::int64_t dt =
      count == kReplayBlockFrames ? full_block_ms_ : blockMillis(count, trace_.rate);
  state_machine_.update(confidence, dt);
  const std::int32_t state = state_machine_.currentState();
  const bool rising = state == kTriggeredState && previous_state_ != kTriggeredState;
  previous_state_ = state;
  if (rising) {
    TriggerEvent ev;
    ev.t_s = static_cast<double>(trace_.frames) / static_cast<double>(trace_.rate);
    ev.confidence = confidence;
    trace_.triggers.push_back(ev);
    if (options_.on_trigger) options_.on_trigger(trace_.triggers.back());
  }
  trace_.frames += count;
}

ReplayTrace BlockReplay::finish() { return std::move(trace_); }

}  // namespace detail

ReplayTrace replayStream(const float* samples, std::uint64_t count, std::uint32_t target_rate,
                         DetectorPipeline& detector, TriggerStateMachine& state_machine,
                         const TraceOptions& options) {
  detail::BlockReplay replay(target_rate, state_machine, options);
  replay.reserveFor(count);
  // Blocks are pointers into `samples`, never copies.
  detail::forEachBlock(count, [&](std::uint64_t position, std::uint64_t n) {
    replay.replayBlock(detector, samples + position, n);
  });
  return replay.finish();
}

ReplayTrace replayConfidences(const ReplayTrace& recorded, TriggerStateMachine& state_machine) {
  if (recorded.confidences.size() != blockCount(recorded.frames)) {
    throw std::invalid_argument("trace holds " + std::to_string(recorded.confidences.size()) +
                                " confidences for " + std::to_string(blockCount(recorded.frames)) +
                                " blocks: replay it with confidences kept");
  }
  const TraceOptions triggers_only;
  detail::BlockReplay replay(recorded.rate, state_machine, triggers_only);
  std::uint64_t block = 0;
  detail::forEachBlock(recorded.frames, [&](std::uint64_t, std::uint64_t n) {
    replay.replayConfidence(recorded.confidences[block++], n);
  });
  return replay.finish();
}

}  // namespace tv
