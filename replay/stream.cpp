// The streaming replay: the loader's checks and decoding pass, the rate converter handing its
// output on in pieces, and the pieces cut into replay blocks for the one replay step. Besides the
// triggers only a few block buffers are held, whatever the file's length.
#include "replay/stream.h"

#include <algorithm>
#include <array>
#include <sstream>

#include "replay/detail/block_replay.h"
#include "replay/detail/file_replay.h"
#include "replay/detail/loader.h"
#include "replay/detail/stream.h"
#include "replay/detail/wav_decoder.h"
#include "replay/loading.h"

namespace tv {
namespace {

// Cuts samples arriving in pieces of any size into the replay's blocks: whole blocks straight
// from the piece, the samples of a block split across pieces gathered first. The blocks are those
// of the whole stream: full ones, then a shorter last one.
class BlockCutter {
 public:
  BlockCutter(detail::BlockReplay& replay, DetectorPipeline& detector)
      : replay_(replay), detector_(detector) {}

  void push(const float* samples, std::uint64_t count) {
    if (held_ > 0) {
      const std::uint64_t taken = std::min(count, kReplayBlockFrames - held_);
      std::copy_n(samples, taken, pending_.begin() + static_cast<std::ptrdiff_t>(held_));
      held_ += taken;
      samples += taken;
      count -= taken;
      if (held_ < kReplayBlockFrames) return;
      replay_.replayBlock(detector_, pending_.data(), held_);
      held_ = 0;
    }
    for (; count >= kReplayBlockFrames; count -= kReplayBlockFrames) {
      replay_.replayBlock(detector_, samples, kReplayBlockFrames);
      samples += kReplayBlockFrames;
    }
    std::copy_n(samples, count, pending_.begin());
    held_ = count;
  }

  // The shorter last block, if any.
  void finish() {
    if (held_ > 0) replay_.replayBlock(detector_, pending_.data(), held_);
    held_ = 0;
  }

 private:
  detail::BlockReplay& replay_;
  DetectorPipeline& detector_;
  std::array<float, kReplayBlockFrames> pending_{};
  std::uint64_t held_ = 0;
};

std::string readToEndNote(std::uint64_t frames) {
  std::ostringstream note;
  note << "data size never finalised in the header: read to the end of the file (" << frames
       << " frames)";
  return note.str();
}

std::optional<std::int32_t> durationLimit(const StreamOptions& options) {
  if (options.max_duration_s == 0) return std::nullopt;
  return options.max_duration_s;
}

}  // namespace

namespace detail {

StreamedReplay streamReplayFileWith(ResampleKernel kernel, const std::filesystem::path& wav,
                                    const ReplayConfig& cfg, const StreamOptions& options,
                                    DetectorPipeline& detector, TriggerStateMachine& state_machine,
                                    std::optional<std::int32_t> expected, std::int32_t tolerance) {
  const bool print = !options.silent;
  StreamedReplay replay;
  const auto refuse = [&](const std::string& message) {
    replay.result = print ? makeErrorResult(wav, 2, message) : failedResult(wav, 2, message);
    replay.trace = ReplayTrace{};
    replay.note.reset();
    return replay;
  };

  WavDecoder decoder;
  std::optional<WavSourceInfo> source;
  const LoadLimits limits{durationLimit(options), options.read_to_end};
  if (const auto refusal = openForLoading(wav, limits, decoder, source)) return refuse(*refusal);
  const WavSourceInfo format = decoder.format();
  if (decoder.readsToEnd()) replay.note = readToEndNote(format.frames);

  ReplayResult& r = replay.result;
  const TraceOptions recording = recordingInto(r, cfg, print, options.trace);
  BlockReplay blocks(cfg.target_rate, state_machine, recording);
  BlockCutter cutter(blocks, detector);
  RateConverter converter(
      format.frames, format.sample_rate, cfg.target_rate, kernel,
      [&cutter](const float* samples, std::uint64_t count) { cutter.push(samples, count); });
  setLoadedFields(r, wav, sourceDuration(format), cfg.target_rate, converter.outFrames());
  blocks.reserveFor(converter.outFrames());

  const bool complete = decodeInto(decoder, converter);
  decoder.close();
  if (!complete) return refuse(kShortReadMessage);
  cutter.finish();
  replay.trace = blocks.finish();
  concludeFile(r, cfg, print, expected, tolerance);
  return replay;
}

}  // namespace detail

StreamedReplay streamReplayFile(const std::filesystem::path& wav, const ReplayConfig& cfg,
                                const StreamOptions& options, DetectorPipeline& detector,
                                TriggerStateMachine& state_machine,
                                std::optional<std::int32_t> expected, std::int32_t tolerance) {
  return detail::streamReplayFileWith(detail::fastestResampleKernel(), wav, cfg, options, detector,
                                      state_machine, expected, tolerance);
}

}  // namespace tv
