// What one replay saw: the triggers with their block start times and confidences, and, when a
// sweep or a picture asks for them, each block's confidence and level range. Also the replays that
// fill it: a prepared stream through the caller's components, and recorded confidences through a
// state machine alone. Both step block by block exactly as replayFile does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "replay/detection.h"
#include "replay/records.h"
#include "replay/wav_source.h"

namespace tv {

// Frames per replay block: 10 ms at 48000 Hz, whatever the rate.
inline constexpr std::uint64_t kReplayBlockFrames = 480;

// The lowest and highest sample of one block.
struct LevelRange {
  float min = 0.0f;
  float max = 0.0f;
};

// What to keep beyond the triggers, and who hears of each trigger as it happens.
struct TraceOptions {
  bool keep_confidences = false;                        // 4 bytes a block
  bool keep_levels = false;                             // 8 bytes a block
  std::function<void(const TriggerEvent&)> on_trigger;  // called right after each trigger is kept
};

// One replay's record. Block b starts at frame b * kReplayBlockFrames, at time
// b * kReplayBlockFrames / rate; trigger times are the start times of their blocks, so their
// resolution is one block.
struct ReplayTrace {
  std::uint32_t rate = 1;              // timing rate: the target rate, 1 when that is 0
  std::uint64_t frames = 0;            // prepared frames replayed
  std::vector<TriggerEvent> triggers;  // rising edges into state 3, in time order
  std::vector<float> confidences;      // one per block when kept, else empty
  std::vector<LevelRange> levels;      // one per block when kept, else empty
};

// Blocks covering `frames` frames: the last one may be shorter.
std::uint64_t blockCount(std::uint64_t frames);

// Start time of block `block` in seconds.
double blockStartSeconds(const ReplayTrace& trace, std::uint64_t block);

// Length of the replayed stream in seconds: frames / rate.
double replayedSeconds(const ReplayTrace& trace);

// Pushes `count` samples at `target_rate` through `detector` and `state_machine` in blocks of
// kReplayBlockFrames (the last one shorter): processBlock, update(confidence, block ms truncated),
// currentState per block; a block whose state is 3 after one that was not (0 before the first)
// adds a trigger at its start time with its confidence. Neither component is reset. Exceptions
// from the components and from `options.on_trigger` pass to the caller.
ReplayTrace replayStream(const float* samples, std::uint64_t count, std::uint32_t target_rate,
                         DetectorPipeline& detector, TriggerStateMachine& state_machine,
                         const TraceOptions& options = {});

// Replays `recorded`'s per-block confidences through `state_machine` with the same block
// durations and edge rule as replayStream, so its triggers equal those of a live replay whose
// state machine starts in the same state. The result holds rate, frames and the triggers; the
// confidences and levels stay with `recorded`. Throws std::invalid_argument when `recorded` holds
// no confidence for every block.
ReplayTrace replayConfidences(const ReplayTrace& recorded, TriggerStateMachine& state_machine);

// replayFile and the trace of the same pass, with the source format the loader saw.
struct TracedReplay {
  ReplayResult result;
  ReplayTrace trace;
  std::optional<WavSourceInfo> source;  // set once the file opened (loadAndPrepareWithSource)
};

// Exactly replayFile (same calls, lines, result), keeping what `options` asks for in `trace`
// (default trace when loading fails). `options.on_trigger` is called after replayFile's own
// handling of each trigger (its TRIGGER line included).
TracedReplay replayFileTraced(const std::filesystem::path& wav, const ReplayConfig& cfg,
                              DetectorPipeline& detector, TriggerStateMachine& state_machine,
                              std::optional<std::int32_t> expected, std::int32_t tolerance,
                              const TraceOptions& options);

}  // namespace tv
