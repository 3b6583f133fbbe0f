// The one replay loop's step, shared by every replay that pushes blocks through a state machine:
// the whole-stream replay, the recorded-confidence replay and the streaming replay. Internal to
// the library; tv::replayStream, tv::replayConfidences and the streaming replay are built on it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "replay/detection.h"
#include "replay/trace.h"

namespace tv::detail {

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
  TriggerStateMachine& state_machine_;
  const TraceOptions& options_;
  std::int64_t full_block_ms_ = 0;
  std::int32_t previous_state_ = 0;
  ReplayTrace trace_;
};

}  // namespace tv::detail
