/*
 * Carries out BlockReplay's step and the two public replays built on it. replayBlock asks the
 * detector for a block's confidence. replayAnswered also keeps the confidence and the block's
 * min/max level when the options ask. replayConfidence runs the state step, records a trigger on a
 * rise into the triggered state, and advances the kept frame count. While warm-up frames remain,
 * each entry point hands the block to warmUp instead, so nothing is kept. replayConfidences
 * re-runs recorded confidences through a state machine without a detector.
 */
#include "replay/detail/block_replay.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace tv {
namespace {

// The lowest and highest sample of one block. Every block holds at least one sample, so both
// iterators point at real samples.
LevelRange levelRange(const float* samples, std::uint64_t count) {
  const auto [low, high] = std::minmax_element(samples, samples + count);
  return LevelRange{*low, *high};
}

}  // namespace

namespace detail {

BlockReplay::BlockReplay(std::uint32_t target_rate, TriggerStateMachine& state_machine,
                         const TraceOptions& options)
    : options_(options),
      trace_(ReplayTrace{detail::timingRate(target_rate), 0, {}, {}, {}}),
      step_(trace_.rate, state_machine) {}

void BlockReplay::startPartWay(std::uint64_t kept_from, std::uint64_t warm_up_frames,
                               const std::function<void()>& on_kept) {
  origin_ = kept_from;
  warm_up_ = warm_up_frames;
  on_kept_ = on_kept;
  // With no warm-up, warmUp never runs, so the kept stream starts at once.
  if (warm_up_ == 0 && on_kept_) on_kept_();
}

void BlockReplay::warmUp(float confidence, std::uint64_t count) {
  step_(confidence, count);
  // Clamped at 0 so that a block longer than the remaining warm-up cannot wrap the unsigned count.
  warm_up_ -= std::min(warm_up_, count);
  // Fires only on the block that empties the warm-up, since warmUp is never reached again once
  // warm_up_ is 0.
  if (warm_up_ == 0 && on_kept_) on_kept_();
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
  // Checked before keeping anything, so warm-up blocks leave no confidence or level behind.
  if (warm_up_ > 0) {
    warmUp(confidence, count);
    return;
  }
  if (options_.keep_confidences) trace_.confidences.push_back(confidence);
  if (options_.keep_levels) trace_.levels.push_back(levelRange(samples, count));
  replayConfidence(confidence, count);
}

void BlockReplay::replayConfidence(float confidence, std::uint64_t count) {
  if (warm_up_ > 0) {
    warmUp(confidence, count);
    return;
  }
  if (step_(confidence, count)) {
    // trace_.frames still excludes this block, so the trigger lies at the block's start. For
    // example, origin 48000 plus 24000 kept frames at rate 16000 gives 4.5 s.
    trace_.triggers.push_back(triggerAt(origin_ + trace_.frames, trace_.rate, confidence));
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
  // A trace recorded without kept confidences has none, so it is refused rather than replayed
  // short.
  if (recorded.confidences.size() != blockCount(recorded.frames)) {
    throw std::invalid_argument("trace holds " + std::to_string(recorded.confidences.size()) +
                                " confidences for " + std::to_string(blockCount(recorded.frames)) +
                                " blocks: replay it with confidences kept");
  }
  ReplayTrace replayed;
  replayed.rate = detail::timingRate(recorded.rate);
  replayed.frames = recorded.frames;
  replayed.triggers = detail::triggersOfConfidences(recorded, state_machine);
  return replayed;
}

}  // namespace tv
