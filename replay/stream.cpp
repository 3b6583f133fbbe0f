// The streaming replay: the loader's checks and decoding pass, the rate converter handing its
// output on in pieces, and the pieces cut into replay blocks for the one replay step. Besides the
// triggers only a few block buffers are held, whatever the file's length.
#include "replay/stream.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "replay/audio_source.h"
#include "replay/detail/audio_loader.h"
#include "replay/detail/block_replay.h"
#include "replay/detail/file_replay.h"
#include "replay/detail/loader.h"
#include "replay/detail/stream.h"
#include "replay/detail/wav_decoder.h"
#include "replay/loading.h"

namespace tv {
namespace {

// Cuts samples arriving in pieces of any size into units of `unit` samples for `take`: whole units
// straight from the piece, the samples of a unit split across pieces gathered first; finish()
// hands over the shorter rest. Units of one block feed a detector block by block; units of many
// blocks feed a BatchDetector. Either way the blocks are those of the whole stream.
class UnitCutter {
 public:
  using Take = std::function<void(const float* samples, std::uint64_t count)>;
  UnitCutter(std::uint64_t unit, Take take) : unit_(unit), take_(std::move(take)), pending_(unit) {}

  void push(const float* samples, std::uint64_t count) {
    if (held_ > 0) {
      const std::uint64_t taken = std::min(count, unit_ - held_);
      std::copy_n(samples, taken, pending_.begin() + static_cast<std::ptrdiff_t>(held_));
      held_ += taken;
      samples += taken;
      count -= taken;
      if (held_ < unit_) return;
      take_(pending_.data(), held_);
      held_ = 0;
    }
    for (; count >= unit_; count -= unit_) {
      take_(samples, unit_);
      samples += unit_;
    }
    std::copy_n(samples, count, pending_.begin());
    held_ = count;
  }

  void finish() {
    if (held_ > 0) take_(pending_.data(), held_);
    held_ = 0;
  }

 private:
  std::uint64_t unit_;
  Take take_;
  std::vector<float> pending_;
  std::uint64_t held_ = 0;
};

// The frames of a reader from its position on, up to `frames` of them: the part of a file a ranged
// replay decodes, seen by the decoding pass as a whole source.
class FrameWindow final : public detail::FrameReader {
 public:
  FrameWindow(detail::FrameReader& reader, std::uint64_t frames)
      : reader_(reader), format_(reader.format()) {
    format_.frames = frames;
  }
  const WavSourceInfo& format() const override { return format_; }
  std::uint64_t readFramesF32(std::uint64_t frames, float* out) override {
    return reader_.readFramesF32(frames, out);
  }
  bool seekFrame(std::uint64_t) override { return false; }

 private:
  detail::FrameReader& reader_;
  WavSourceInfo format_;
};

std::string readToEndNote(std::uint64_t frames) {
  std::ostringstream note;
  note << "data size never finalised in the header: read to the end of the file (" << frames
       << " frames)";
  return note.str();
}

// What to keep of the blocks, with nobody hearing of the state machine's triggers.
TraceOptions withoutTriggers(const TraceOptions& options) {
  TraceOptions kept = options;
  kept.on_trigger = nullptr;
  return kept;
}

std::optional<std::int32_t> durationLimit(const StreamOptions& options) {
  if (options.max_duration_s == 0) return std::nullopt;
  return options.max_duration_s;
}

}  // namespace

namespace detail {

namespace {

// The one streaming pass both detector kinds share: the loader's checks, then every converted
// sample cut into units of `unit` samples for `take`, then the verdict. `take` replays whole blocks
// into `blocks`, which records into replay.result.
StreamedReplay streamPass(ResampleKernel kernel, const std::filesystem::path& wav,
                          const ReplayConfig& cfg, const StreamOptions& options,
                          TriggerStateMachine& state_machine, std::optional<std::int32_t> expected,
                          std::int32_t tolerance, std::uint64_t unit,
                          const std::function<void(BlockReplay& blocks, const float* samples,
                                                   std::uint64_t count)>& take) {
  const bool print = !options.silent;
  StreamedReplay replay;
  const auto refuse = [&](const std::string& message) {
    replay.result = print ? makeErrorResult(wav, 2, message) : failedResult(wav, 2, message);
    replay.trace = ReplayTrace{};
    replay.note.reset();
    return replay;
  };

  // The first bytes choose the decoder: a compressed file goes to libsndfile, anything else to the
  // WAV decoder with its checks and messages.
  const std::optional<WavContainer> compressed = compressedContainerOf(wav);
  WavDecoder decoder;
  SndfileDecoder compressed_decoder;
  FrameReader& reader = compressed ? static_cast<FrameReader&>(compressed_decoder) : decoder;
  std::optional<WavSourceInfo> source;
  const LoadLimits limits{durationLimit(options), options.read_to_end};
  const auto refusal =
      compressed ? openCompressedForLoading(wav, *compressed, limits, compressed_decoder, source)
                 : openForLoading(wav, limits, decoder, source);
  replay.source = source;
  if (refusal) return refuse(*refusal);
  const WavSourceInfo format = reader.format();
  if (decoder.readsToEnd()) replay.note = readToEndNote(format.frames);

  ReplayResult& r = replay.result;
  const TraceOptions recording = recordingInto(r, cfg, print, options.trace);
  const TraceOptions unrecorded = withoutTriggers(options.trace);
  BlockReplay blocks(cfg.target_rate, state_machine,
                     options.reported_triggers ? unrecorded : recording);
  UnitCutter cutter(
      unit, [&](const float* samples, std::uint64_t count) { take(blocks, samples, count); });
  // The converted frames pass on up to `emit_end` (a range's end), counted in `emitted`.
  std::uint64_t emitted = 0;
  std::uint64_t emit_end = 0;
  RateConverter converter(format.frames, format.sample_rate, cfg.target_rate, kernel,
                          [&](const float* samples, std::uint64_t count) {
                            const std::uint64_t passed = std::min(count, emit_end - emitted);
                            cutter.push(samples, passed);
                            emitted += passed;
                          });
  emit_end = converter.outFrames();
  setLoadedFields(r, wav, sourceDuration(format), cfg.target_rate, converter.outFrames());
  FrameReader* decoded = &reader;
  std::optional<FrameWindow> window;
  std::uint64_t kept_from = 0;
  if (options.range) {
    emit_end = std::min(options.range->end, emit_end);
    emitted = std::min(options.range->first, emit_end);
    kept_from = std::clamp(options.range->kept_from, emitted, emit_end);
    const std::uint64_t in_first = converter.startAt(emitted);
    if (!reader.seekFrame(in_first)) {
      return refuse(compressed ? compressed_decoder.shortReadMessage() : kShortReadMessage);
    }
    window.emplace(reader, std::max(converter.inputsFor(emit_end), in_first) - in_first);
    decoded = &*window;
    blocks.startPartWay(kept_from, kept_from - emitted, options.range->on_kept);
  }
  // The WAV decoder checked that its file holds the frames it announces; a compressed stream may
  // announce far more than it holds, so its trace grows as blocks arrive instead.
  if (!compressed) blocks.reserveFor(emit_end - kept_from);
  if (options.on_open) options.on_open(r);

  const bool complete =
      options.decode_ahead ? decodeAheadInto(*decoded, converter) : decodeInto(*decoded, converter);
  if (!complete) {
    return refuse(compressed ? compressed_decoder.shortReadMessage() : kShortReadMessage);
  }
  decoder.close();
  compressed_decoder.close();
  cutter.finish();
  replay.trace = blocks.finish();
  if (options.reported_triggers) {
    replay.trace.triggers = options.reported_triggers(replay.trace);
    for (const TriggerEvent& trigger : replay.trace.triggers) recording.on_trigger(trigger);
  }
  concludeFile(r, cfg, print, expected, tolerance);
  return replay;
}

}  // namespace

StreamedReplay streamReplayFileWith(ResampleKernel kernel, const std::filesystem::path& wav,
                                    const ReplayConfig& cfg, const StreamOptions& options,
                                    DetectorPipeline& detector, TriggerStateMachine& state_machine,
                                    std::optional<std::int32_t> expected, std::int32_t tolerance) {
  return streamPass(kernel, wav, cfg, options, state_machine, expected, tolerance,
                    kReplayBlockFrames,
                    [&detector](BlockReplay& blocks, const float* samples, std::uint64_t count) {
                      blocks.replayBlock(detector, samples, count);
                    });
}

}  // namespace detail

std::optional<std::uint64_t> announcedPreparedFrames(const std::filesystem::path& wav,
                                                     std::uint32_t target_rate) {
  const std::optional<WavSourceInfo> format = probeAudio(wav);
  if (!format || format->sample_rate == 0) return std::nullopt;
  return detail::RateConverter(format->frames, format->sample_rate, target_rate,
                               detail::ResampleKernel::scalar, [](const float*, std::uint64_t) {})
      .outFrames();
}

StreamedReplay streamReplayFile(const std::filesystem::path& wav, const ReplayConfig& cfg,
                                const StreamOptions& options, DetectorPipeline& detector,
                                TriggerStateMachine& state_machine,
                                std::optional<std::int32_t> expected, std::int32_t tolerance) {
  return detail::streamReplayFileWith(detail::fastestResampleKernel(), wav, cfg, options, detector,
                                      state_machine, expected, tolerance);
}

StreamedReplay streamReplayFile(const std::filesystem::path& wav, const ReplayConfig& cfg,
                                const StreamOptions& options, BatchDetector& detector,
                                TriggerStateMachine& state_machine,
                                std::optional<std::int32_t> expected, std::int32_t tolerance) {
  std::vector<float> confidences(kBatchBlocks);
  const auto take = [&](detail::BlockReplay& blocks, const float* samples, std::uint64_t count) {
    detector.processBlocks(samples, count, confidences.data());
    detail::forEachBlock(count, [&](std::uint64_t position, std::uint64_t n) {
      blocks.replayAnswered(samples + position, n, confidences[position / kReplayBlockFrames]);
    });
  };
  return detail::streamPass(detail::fastestResampleKernel(), wav, cfg, options, state_machine,
                            expected, tolerance, kBatchBlocks * kReplayBlockFrames, take);
}

}  // namespace tv
