// The one replay loop's step, shared by every replay that pushes blocks through a state machine:
// the whole-stream replay, the recorded-confidence replay and the streaming replay. Internal to
// the library; tv::replayStream, tv::replayConfidences and the streaming replay are built on it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "replay/detection.h"
#include "replay/trace.h"

namespace tv::detail {

inline constexpr std::int32_t kTriggeredState = 3;

// The divisor of every time and duration of a replay at `target_rate`.
inline std::uint32_t timingRate(std::uint32_t target_rate) {
  return target_rate == 0 ? 1 : target_rate;
}

// Block durations in whole milliseconds, truncated block by block, remainders not carried.
inline std::int64_t blockMillis(std::uint64_t frames, std::uint32_t rate) {
  return static_cast<std::int64_t>(frames * 1000) / static_cast<std::int64_t>(rate);
}

// The state machine's half of the one replay step: update with the block's duration in whole
// milliseconds, currentState, and whether the state rose into 3 (the state before the first block
// counts as 0). `StateMachine` is TriggerStateMachine for the replays, or a concrete final class
// whose calls are then bound (and inlined) at compile time: the sweep's reference state machine.
template <typename StateMachine>
class StateStep {
 public:
  // `rate` is the trace's timing rate (never 0); `state_machine` must outlive the step.
  StateStep(std::uint32_t rate, StateMachine& state_machine)
      : state_machine_(state_machine),
        rate_(rate),
        full_block_ms_(blockMillis(kReplayBlockFrames, rate)) {}

  // One block of `count` frames with `confidence`; true when its state rose into 3.
  bool operator()(float confidence, std::uint64_t count) {
    // A 64-bit division per block would cost as much as the rest of the step: only the last,
    // shorter block needs its own.
    const std::int64_t dt =
        count == kReplayBlockFrames ? full_block_ms_ : blockMillis(count, rate_);
    state_machine_.update(confidence, dt);
    const std::int32_t state = state_machine_.currentState();
    const bool rising = state == kTriggeredState && previous_state_ != kTriggeredState;
    previous_state_ = state;
    return rising;
  }

 private:
  StateMachine& state_machine_;
  std::uint32_t rate_ = 1;
  std::int64_t full_block_ms_ = 0;
  std::int32_t previous_state_ = 0;
};

// The trigger of a block that starts `frames` frames into a stream timed at `rate`.
inline TriggerEvent triggerAt(std::uint64_t frames, std::uint32_t rate, float confidence) {
  TriggerEvent ev;
  ev.t_s = static_cast<double>(frames) / static_cast<double>(rate);
  ev.confidence = confidence;
  return ev;
}

// The triggers of `recorded`'s per-block confidences (one for each block, which the caller checked)
// replayed through `state_machine`: tv::replayConfidences' triggers, with the state machine's calls
// bound at compile time for a concrete type.
template <typename StateMachine>
std::vector<TriggerEvent> triggersOfConfidences(const ReplayTrace& recorded,
                                                StateMachine& state_machine) {
  std::vector<TriggerEvent> triggers;
  const std::uint32_t rate = timingRate(recorded.rate);
  StateStep<StateMachine> step(rate, state_machine);
  std::uint64_t frames = 0;
  for (const float confidence : recorded.confidences) {
    const std::uint64_t n = std::min(kReplayBlockFrames, recorded.frames - frames);
    if (step(confidence, n)) triggers.push_back(triggerAt(frames, rate, confidence));
    frames += n;
  }
  return triggers;
}

// Calls `step(position, n)` for each block of a stream of `frames` frames, in order.
template <typename Step>
void forEachBlock(std::uint64_t frames, Step&& step) {
  for (std::uint64_t position = 0; position < frames;) {
    const std::uint64_t n = std::min(kReplayBlockFrames, frames - position);
    step(position, n);
    position += n;
  }
}

// Replays blocks handed over in stream order: for each, the confidence (from the detector or
// recorded), update with the block's duration in whole milliseconds, currentState, and a trigger
// at the block's start when the state rose into 3 (the state before the first block counts as 0).
// Keeps what `options` asks for. Exceptions from the components and the callback pass through.
class BlockReplay {
 public:
  // `state_machine` and `options` must outlive the replay.
  BlockReplay(std::uint32_t target_rate, TriggerStateMachine& state_machine,
              const TraceOptions& options);

  // Makes the replay start part-way into a stream: the first `warm_up_frames` frames handed over
  // (whole blocks) go through the components without being kept (no trigger, confidence or
  // level), then `on_kept` is called (at once when there are none), and the kept blocks' triggers
  // are timed as if the stream had begun `kept_from` frames before them. The trace's frames count
  // the kept frames only. Call before the first block.
  void startPartWay(std::uint64_t kept_from, std::uint64_t warm_up_frames,
                    const std::function<void()>& on_kept);

  // Room for the per-block values `options` keeps over a stream of `frames` frames.
  void reserveFor(std::uint64_t frames);

  // The next block: `count` samples (1 to kReplayBlockFrames, fewer for the last block only).
  void replayBlock(DetectorPipeline& detector, const float* samples, std::uint64_t count);

  // The next block, `count` samples whose confidence a detector already gave: kept as replayBlock
  // keeps it, levels included.
  void replayAnswered(const float* samples, std::uint64_t count, float confidence);

  // The next block of `count` frames whose confidence is already known.
  void replayConfidence(float confidence, std::uint64_t count);

  // The trace of the blocks replayed so far; the replay is spent afterwards.
  ReplayTrace finish();

 private:
  // A warm-up block: the state machine follows it, nothing is kept.
  void warmUp(float confidence, std::uint64_t count);

  const TraceOptions& options_;
  ReplayTrace trace_;
  StateStep<TriggerStateMachine> step_;
  std::uint64_t origin_ = 0;   // frames of the stream before the first kept one
  std::uint64_t warm_up_ = 0;  // warm-up frames still to come
  std::function<void()> on_kept_;
};

}  // namespace tv::detail
