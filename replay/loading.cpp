// The loading stage: existence, declared duration, open, format, decoded duration, decode, fold to
// mono, rate conversion, in that order; the first failing check alone reports. Decoding, folding
// and conversion run as one pass over the file in blocks.
#include "replay/loading.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "replay/console_text.h"
#include "replay/detail/loader.h"
#include "replay/detail/resample.h"
#include "replay/detail/wav_chunks.h"
#include "replay/detail/wav_decoder.h"

namespace tv {
namespace {

// Message texts. The two that name decoder functions (this one and the short read's, in
// detail/loader.h) are kept as is: existing tools and logs depend on them.
constexpr const char* kFileNotFound = "file not found";
constexpr const char* kOpenFailed = "WAV open failed (drwav_init_file_w)";
constexpr const char* kZeroChannels = "WAV reports 0 channels";

std::string unsupportedDepth(std::uint16_t bits) {
  std::ostringstream msg;
  msg << "unsupported bit depth " << bits << " (only 16-bit PCM and 32-bit float supported)";
  return msg.str();
}

// The duration the header declares, when the pre-scan can tell and the data size counts; nothing
// otherwise. A size never finalised counts only where the file is not to be read to its end.
std::optional<double> declaredDuration(const std::filesystem::path& wav, bool read_to_end) {
  std::uint64_t declared_data_bytes = 0;
  std::uint16_t pre_channels = 0;
  std::uint32_t pre_sample_rate = 0;
  std::uint16_t pre_bps = 0;
  if (!readWavHeader(wav, declared_data_bytes, pre_channels, pre_sample_rate, pre_bps) ||
      pre_channels == 0 || pre_sample_rate == 0 || pre_bps == 0 ||
      (read_to_end && detail::isUnfinalisedDataSize(declared_data_bytes))) {
    return std::nullopt;
  }
  const std::uint64_t bytes_per_frame = std::uint64_t{pre_bps / 8u} * pre_channels;
  if (bytes_per_frame == 0) return std::nullopt;
  const std::uint64_t declared_frames = declared_data_bytes / bytes_per_frame;
  return static_cast<double>(declared_frames) / static_cast<double>(pre_sample_rate);
}

bool acceptedFormat(const WavSourceInfo& format) {
  constexpr std::uint16_t kIeeeFloat = 3;
  return format.bits_per_sample == 16 ||
         (format.bits_per_sample == 32 && format.format_tag == kIeeeFloat);
}

// Frames decoded, folded and converted at a time: enough values for the sample loops to run at
// full speed, few enough that the block buffers stay in the processor's cache.
std::uint64_t blockFrames(std::uint16_t channels) {
  const std::uint64_t values = detail::kLoadBlockValues;
  return std::max<std::uint64_t>(1, values / std::max<std::uint16_t>(channels, 1));
}

// Folds interleaved frames to one channel and returns where the mono samples are: a mono buffer
// is used as it is, without a copy; wider frames are averaged into `mono`.
const float* foldToMono(const float* interleaved, std::uint64_t frames, std::uint16_t channels,
                        std::vector<float>& mono) {
  if (channels == 1) return interleaved;
  if (channels == 2) {
    downmixStereo(interleaved, frames, mono);
  } else {
    downmixToMono(interleaved, frames, channels, mono);
  }
  return mono.data();
}

}  // namespace

std::string errorLine(const std::filesystem::path& wav, const std::string& message) {
  return "error: " + printableText(wav.string()) + ": " + printableText(message) + "\n";
}

ReplayResult makeErrorResult(const std::filesystem::path& wav, std::int32_t exit_code,
                             const std::string& message) {
  // One insertion, so that concurrent callers never interleave half lines.
  std::cerr << errorLine(wav, message);
  return failedResult(wav, exit_code, message);
}

ReplayResult failedResult(const std::filesystem::path& wav, std::int32_t exit_code,
                          const std::string& message) {
  ReplayResult result;
  result.wav = wav;
  result.exit_code = exit_code;
  result.error = message;
  result.pass = false;
  return result;
}

namespace detail {

std::string durationExceeded(const char* what, double duration_s, std::int32_t max_duration_s) {
  std::ostringstream msg;
  msg << what << duration_s << "s exceeds --max-duration " << max_duration_s << "s";
  return msg.str();
}

bool exceedsLimit(double duration_s, std::optional<std::int32_t> max_duration_s) {
  return max_duration_s && duration_s > static_cast<double>(*max_duration_s);
}

std::optional<std::string> openForLoading(const std::filesystem::path& wav,
                                          const LoadLimits& limits, WavDecoder& decoder,
                                          std::optional<WavSourceInfo>& source) {
  source.reset();
  if (!std::filesystem::exists(wav)) return kFileNotFound;

  const auto declared = declaredDuration(wav, limits.read_to_end);
  if (declared && exceedsLimit(*declared, limits.max_duration_s)) {
    return durationExceeded("declared duration ", *declared, *limits.max_duration_s);
  }

  if (!decoder.open(wav, limits.read_to_end)) return kOpenFailed;
  const WavSourceInfo format = decoder.format();
  source = format;

  std::optional<std::string> refusal;
  if (!acceptedFormat(format)) {
    refusal = unsupportedDepth(format.bits_per_sample);
  } else if (const double duration_s = sourceDuration(format);
             exceedsLimit(duration_s, limits.max_duration_s)) {
    refusal = durationExceeded("duration ", duration_s, *limits.max_duration_s);
  } else if (format.frames > decoder.framesAvailable()) {
    // A count the file cannot hold is refused before anything is allocated, so a tiny file cannot
    // demand a huge buffer: the same outcome as the short read it would come to.
    refusal = kShortReadMessage;
  } else if (format.channels == 0) {
    // The decoder refuses zero channels at open; the branch stays for other decoders behind the
    // seam.
    refusal = kZeroChannels;
  }
  if (refusal) decoder.close();
  return refusal;
}

double sourceDuration(const WavSourceInfo& format) {
  return format.sample_rate != 0
             ? static_cast<double>(format.frames) / static_cast<double>(format.sample_rate)
             : 0.0;
}

bool decodeInto(FrameReader& decoder, RateConverter& converter) {
  const WavSourceInfo& format = decoder.format();
  const std::uint64_t block_frames = blockFrames(format.channels);
  std::vector<float> interleaved(static_cast<std::size_t>(block_frames * format.channels));
  std::vector<float> mono;
  std::uint64_t done = 0;
  while (done < format.frames) {
    const std::uint64_t asked = std::min(block_frames, format.frames - done);
    const std::uint64_t got = decoder.readFramesF32(asked, interleaved.data());
    converter.push(foldToMono(interleaved.data(), got, format.channels, mono), got);
    done += got;
    if (got < asked) return false;
  }
  return true;
}

namespace {

// Runs of blocks decodeAheadInto's thread may decode before the conversion has taken them, and
// blocks a run holds: a run is handed over at once, so that the two threads meet rarely, and its
// mono samples are gathered in one buffer small enough to stay in cache until they are taken
// (faster, measured, than handing over each block's own buffers).
constexpr std::size_t kAheadRuns = 3;
constexpr std::size_t kBlocksPerRun = 8;
// Files of at most this many runs are decoded without a thread (a few seconds of audio).
constexpr std::size_t kShortRuns = 4;

// Consecutive decoded blocks, folded to mono: the samples one after another, and each block's
// frame count, so that they reach the converter in decodeInto's pieces.
struct DecodedRun {
  std::vector<float> samples;
  std::vector<std::uint64_t> block_frames;
};

// Decodes and folds runs of blocks on its own thread, at most kAheadRuns ahead of the one taking
// them; the destructor stops and joins the thread, on every way out.
class DecodeAhead {
 public:
  explicit DecodeAhead(FrameReader& decoder) : decoder_(decoder) {
    thread_ = std::thread([this] { produce(); });
  }
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;
  ~DecodeAhead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The next run in stream order, or nullptr after the last; release() it before the next call.
  // Rethrows what the decoding thread threw.
  const DecodedRun* next() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return decoded_ > taken_ || finished_; });
    if (decoded_ > taken_) return &runs_[taken_ % kAheadRuns];
    if (error_) std::rethrow_exception(error_);
    return nullptr;
  }

  void release() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++taken_;
    }
    changed_.notify_all();
  }

  // Whether every announced frame was read; known once next() gave nullptr.
  bool complete() const { return complete_; }

 private:
  void produce() {
    try {
      decodeAll();
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      error_ = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  void decodeAll() {
    const WavSourceInfo& format = decoder_.format();
    const std::uint64_t block_frames = blockFrames(format.channels);
    std::vector<float> interleaved(static_cast<std::size_t>(block_frames * format.channels));
    std::vector<float> mono;
    bool short_read = false;
    for (std::uint64_t done = 0; done < format.frames && !short_read;) {
      DecodedRun* run = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || decoded_ - taken_ < kAheadRuns; });
        if (stopping_) return;
        run = &runs_[decoded_ % kAheadRuns];
      }
      run->samples.clear();
      run->block_frames.clear();
      while (run->block_frames.size() < kBlocksPerRun && done < format.frames && !short_read) {
        const std::uint64_t asked = std::min(block_frames, format.frames - done);
        const std::uint64_t got = decoder_.readFramesF32(asked, interleaved.data());
        const float* folded = foldToMono(interleaved.data(), got, format.channels, mono);
        run->samples.insert(run->samples.end(), folded, folded + got);
        run->block_frames.push_back(got);
        done += got;
        short_read = got < asked;
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++decoded_;
        if (short_read) complete_ = false;
      }
      changed_.notify_all();
    }
  }

  FrameReader& decoder_;
  std::array<DecodedRun, kAheadRuns> runs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t decoded_ = 0;  // runs decoded so far
  std::size_t taken_ = 0;    // runs released by the taker
  bool finished_ = false;
  bool stopping_ = false;
  bool complete_ = true;
  std::exception_ptr error_;
  std::thread thread_;  // last: started once everything above is set
};

}  // namespace

bool decodeAheadInto(FrameReader& decoder, RateConverter& converter) {
  // A short file is decoded in place: starting a thread would cost more than it saves.
  const WavSourceInfo& format = decoder.format();
  if (format.frames <= kShortRuns * kBlocksPerRun * blockFrames(format.channels)) {
    return decodeInto(decoder, converter);
  }
  DecodeAhead ahead(decoder);
  while (const DecodedRun* run = ahead.next()) {
    const float* samples = run->samples.data();
    for (const std::uint64_t frames : run->block_frames) {
      converter.push(samples, frames);
      samples += frames;
    }
    ahead.release();
  }
  return ahead.complete();
}

void setLoadedFields(ReplayResult& result, const std::filesystem::path& wav, double duration_s,
                     std::uint32_t target_rate, std::uint64_t frames_out) {
  result.wav = wav;
  result.duration_s = duration_s;
  result.sample_rate = target_rate;
  result.channels = 1;
  result.frames_out = frames_out;
  result.exit_code = 0;
  result.pass = true;
}

// Every check in its order; `samples` is replaced only on success.
bool loadAndPrepareWith(ResampleKernel kernel, const std::filesystem::path& wav,
                        const ReplayConfig& cfg, ReplayResult& result, std::vector<float>& samples,
                        std::optional<WavSourceInfo>& source) {
  const auto fail = [&](const std::string& message) {
    result = makeErrorResult(wav, 2, message);
    return false;
  };

  WavDecoder decoder;
  const LoadLimits limits{cfg.max_duration_s, false};
  if (const auto refusal = openForLoading(wav, limits, decoder, source)) return fail(*refusal);
  const WavSourceInfo format = decoder.format();

  // Decoding, folding and conversion run as one pass, converting straight into the final stream:
  // besides it only a few block buffers are held.
  RateConverter converter(format.frames, format.sample_rate, cfg.target_rate, kernel);
  const bool complete = decodeInto(decoder, converter);
  decoder.close();
  if (!complete) return fail(kShortReadMessage);

  samples = converter.finish();
  setLoadedFields(result, wav, sourceDuration(format), cfg.target_rate, samples.size());
  return true;
}

}  // namespace detail

bool loadAndPrepare(const std::filesystem::path& wav, const ReplayConfig& cfg, ReplayResult& result,
                    std::vector<float>& samples) {
  std::optional<WavSourceInfo> source;
  return loadAndPrepareWithSource(wav, cfg, result, samples, source);
}

bool loadAndPrepareWithSource(const std::filesystem::path& wav, const ReplayConfig& cfg,
                              ReplayResult& result, std::vector<float>& samples,
                              std::optional<WavSourceInfo>& source) {
  return detail::loadAndPrepareWith(detail::fastestResampleKernel(), wav, cfg, result, samples,
                                    source);
}

ReplayResult runReplay(const std::filesystem::path& wav, const ReplayConfig& cfg) {
  ReplayResult result;
  std::vector<float> samples;
  loadAndPrepare(wav, cfg, result, samples);
  return result;
}

}  // namespace tv
