// Streaming replay of one file: decodes, folds to mono, converts the rate and feeds the detector
// block by block as the file is read, so its memory does not grow with the file's length. It
// gives the very samples, blocks, triggers and counted figures of replayFileTraced, and adds what
// long recordings need: its own duration limit (none at all on request), reading a header whose
// data size was never finalised to the end of the file, and a silent form for workers that leave
// printing to one writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "replay/detection.h"
#include "replay/records.h"
#include "replay/trace.h"
#include "replay/wav_source.h"

namespace tv {

// Part of the prepared stream (frames at the target rate, counted from its start) for a replay that
// covers one segment of a long file: the file is opened and checked as for a whole replay, then
// decoding starts near `first` (a seek where the decoder can) and stops after `end`. Blocks stay
// those of the whole stream: `first` and `kept_from` must be multiples of kReplayBlockFrames.
struct StreamRange {
  std::uint64_t first = 0;      // the components see the stream from here
  std::uint64_t kept_from = 0;  // blocks from `first` up to here only warm the components up: none
                                // of their triggers, confidences or levels is kept
  std::uint64_t end =
      std::numeric_limits<std::uint64_t>::max();  // one past the last frame replayed; beyond the
                                                  // stream: its end
  // Called once the warm-up is over, before the first kept block (at once without a warm-up): the
  // moment to look at the components' state where the kept part begins.
  std::function<void()> on_kept;
};

// How a streaming replay loads and what it prints and keeps.
struct StreamOptions {
  // Longer inputs (declared or decoded) are refused with the loader's message; 0: no limit. Used
  // instead of ReplayConfig::max_duration_s, which keeps its meaning for the whole-file loads.
  std::int32_t max_duration_s = 600;
  // A RIFF, RIFX or RF64 header whose data size was never finalised (0 or 0xFFFFFFFF) is read to
  // the end of the file, and the replay returns a note saying so. Otherwise such a file loads as
  // the whole-file loader loads it.
  bool read_to_end = false;
  // Decodes on a second thread, a few blocks ahead of the conversion and the detector: the same
  // results, sooner when a core is otherwise idle (one long file, one job).
  bool decode_ahead = false;
  // Prints nothing: the caller writes the lines itself, from errorLine(wav, *result.error),
  // triggerLine(wav, event) and the result.
  bool silent = false;
  TraceOptions trace;  // what to keep beyond the triggers, and the per-trigger callback
  // Called once the file opened and passed every check, with the result's loading fields set
  // (duration_s, frames_out, ...), before its first block: a detector that must be told of each
  // file (a detector process, say) hears of it here.
  std::function<void(const ReplayResult& loaded)> on_open;
  // Set for a detector that may report its own detections (a plug-in of the second ABI): called
  // after the file's last block, before the verdict, with the blocks' trace (rate, frames, kept
  // data and the state machine's triggers), it returns the file's triggers in time order. Those are
  // then recorded, kept, called back and printed, as the state machine's are without it; the state
  // machine's are not recorded as they happen. Its exceptions pass to the caller.
  std::function<std::vector<TriggerEvent>(const ReplayTrace& blocks)> reported_triggers;
  // Replays only this part of the stream. The result's loading fields (duration_s, frames_out)
  // still describe the whole file; its triggers, count and verdict, and the trace (frames,
  // confidences, levels), cover the kept blocks only, the triggers timed on the whole stream's
  // clock.
  std::optional<StreamRange> range;
};

// The frames of `wav`'s prepared stream at `target_rate` as its header announces them (what a
// replay converts), or nothing when the header cannot tell: for planning work by length.
std::optional<std::uint64_t> announcedPreparedFrames(const std::filesystem::path& wav,
                                                     std::uint32_t target_rate);

// A detector that answers many blocks in one call, so that it can keep blocks in flight (a
// detector process, say). It holds its own state, as a DetectorPipeline does.
class BatchDetector {
 public:
  virtual ~BatchDetector() = default;
  // The confidences of `count` samples cut into blocks of kReplayBlockFrames (the last one may be
  // shorter), one per block, written to `confidences`. Whole blocks only, but for the stream's
  // last piece.
  virtual void processBlocks(const float* samples, std::uint64_t count, float* confidences) = 0;
};

// One streaming replay.
struct StreamedReplay {
  ReplayResult result;
  ReplayTrace trace;                    // default when the file was refused
  std::optional<std::string> note;      // why the file was read in an unusual way, e.g. to its end
  std::optional<WavSourceInfo> source;  // the format the decoder saw, once the file opened
};

// replayFileTraced(wav, cfg, detector, state_machine, expected, tolerance, options.trace), its
// results, trace, calls and lines (unless `options.silent`) identical, with the file streamed: the
// limit is `options.max_duration_s`, cfg's target_rate, quiet and verbose are read. Refusals carry
// the loader's messages. A file that shrinks while it is read fails with the loader's short-read
// message after its blocks so far went through the components (and with `cfg.verbose` their
// TRIGGER lines were printed); its result and trace are then the refusal's. Exceptions from the
// components, the callback and the existence test pass to the caller.
StreamedReplay streamReplayFile(const std::filesystem::path& wav, const ReplayConfig& cfg,
                                const StreamOptions& options, DetectorPipeline& detector,
                                TriggerStateMachine& state_machine,
                                std::optional<std::int32_t> expected, std::int32_t tolerance);

// Most blocks one processBlocks call of a BatchDetector receives.
inline constexpr std::uint64_t kBatchBlocks = 256;

// streamReplayFile with a detector that answers blocks many at a time: the blocks, their
// confidences and everything the replay keeps and prints are those of a DetectorPipeline that gave
// the same confidence for each block. Pieces of up to kBatchBlocks blocks are handed over.
StreamedReplay streamReplayFile(const std::filesystem::path& wav, const ReplayConfig& cfg,
                                const StreamOptions& options, BatchDetector& detector,
                                TriggerStateMachine& state_machine,
                                std::optional<std::int32_t> expected, std::int32_t tolerance);

}  // namespace tv
