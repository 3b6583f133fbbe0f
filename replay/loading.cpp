// The loading stage: existence, declared duration, open, format, decoded duration, decode, fold to
// mono, rate conversion, in that order; the first failing check alone reports. Decoding, folding
// and conversion run as one pass over the file in blocks.
#include "replay/loading.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <utility>

#include "replay/detail/loader.h"
#include "replay/detail/resample.h"
#include "replay/detail/wav_decoder.h"

namespace tv {
namespace {

// Message texts. The two that name decoder functions are kept as is: existing tools and logs
// depend on them.
constexpr const char* kFileNotFound = "file not found";
constexpr const char* kOpenFailed = "WAV open failed (drwav_init_file_w)";
constexpr const char* kShortRead = "drwav_read_pcm_frames_f32 short read";
constexpr const char* kZeroChannels = "WAV reports 0 channels";

std::string durationExceeded(const char* what, double duration_s, std::int32_t max_duration_s) {
  std::ostringstream msg;
  msg << what << duration_s << "s exceeds --max-duration " << max_duration_s << "s";
  return msg.str();
}

std::string unsupportedDepth(std::uint16_t bits) {
  std::ostringstream msg;
  msg << "unsupported bit depth " << bits << " (only 16-bit PCM and 32-bit float supported)";
  return msg.str();
}

bool exceedsLimit(double duration_s, const ReplayConfig& cfg) {
  return duration_s > static_cast<double>(cfg.max_duration_s);
}

// The duration the header declares, when the pre-scan can tell; nothing otherwise.
std::optional<double> declaredDuration(const std::filesystem::path& wav) {
  std::uint64_t declared_data_bytes = 0;
  std::uint16_t pre_channels = 0;
  std::uint32_t pre_sample_rate = 0;
  std::uint16_t pre_bps = 0;
  if (!readWavHeader(wav, declared_data_bytes, pre_channels, pre_sample_rate, pre_bps) ||
      pre_channels == 0 || pre_sample_rate == 0 || pre_bps == 0) {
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

// Decodes every announced frame and prepares the stream in one pass, block by block, converting
// straight into the final stream: besides it only a few block buffers are held. False on a short
// read. Zero channels fold to nothing: the loader refuses them after the read.
bool streamPrepared(detail::WavDecoder& decoder, std::uint32_t target_rate,
                    detail::ResampleKernel kernel, std::vector<float>& prepared) {
  const WavSourceInfo& format = decoder.format();
  detail::RateConverter converter(format.frames, format.sample_rate, target_rate, kernel);
  const std::uint64_t block_frames = blockFrames(format.channels);
  std::vector<float> interleaved(static_cast<std::size_t>(block_frames * format.channels));
  std::vector<float> mono;
  std::uint64_t done = 0;
  while (done < format.frames) {
    const std::uint64_t asked = std::min(block_frames, format.frames - done);
    const std::uint64_t got = decoder.readFramesF32(asked, interleaved.data());
    if (format.channels != 0) {
      converter.push(foldToMono(interleaved.data(), got, format.channels, mono), got);
    }
    done += got;
    if (got < asked) return false;
  }
  prepared = converter.finish();
  return true;
}

}  // namespace

ReplayResult makeErrorResult(const std::filesystem::path& wav, std::int32_t exit_code,
                             const std::string& message) {
  ReplayResult result;
  result.wav = wav;
  result.exit_code = exit_code;
  result.error = message;
  result.pass = false;
  // One insertion, so that concurrent callers never interleave half lines.
  std::cerr << ("error: " + wav.string() + ": " + message + "\n");
  return result;
}

namespace detail {

// Every check in its order; `samples` is replaced only on success.
bool loadAndPrepareWith(ResampleKernel kernel, const std::filesystem::path& wav,
                        const ReplayConfig& cfg, ReplayResult& result, std::vector<float>& samples,
                        std::optional<WavSourceInfo>& source) {
  const auto fail = [&](const std::string& message) {
    result = makeErrorResult(wav, 2, message);
    return false;
  };

  source.reset();
  if (!std::filesystem::exists(wav)) return fail(kFileNotFound);

  if (const auto declared = declaredDuration(wav); declared && exceedsLimit(*declared, cfg)) {
    return fail(durationExceeded("declared duration ", *declared, cfg.max_duration_s));
  }

  WavDecoder decoder;
  if (!decoder.open(wav)) return fail(kOpenFailed);
  const WavSourceInfo format = decoder.format();
  source = format;

  if (!acceptedFormat(format)) {
    decoder.close();
    return fail(unsupportedDepth(format.bits_per_sample));
  }

  const double duration_s = format.sample_rate != 0 ? static_cast<double>(format.frames) /
                                                          static_cast<double>(format.sample_rate)
                                                    : 0.0;
  if (exceedsLimit(duration_s, cfg)) {
    decoder.close();
    return fail(durationExceeded("duration ", duration_s, cfg.max_duration_s));
  }

  // A count the file cannot hold is refused before anything is allocated, so a tiny file cannot
  // demand a huge buffer: the same outcome as the short read it would come to.
  std::vector<float> prepared;
  const bool complete = format.frames <= decoder.framesAvailable() &&
                        streamPrepared(decoder, cfg.target_rate, kernel, prepared);
  decoder.close();
  if (!complete) return fail(kShortRead);
  // The decoder refuses zero channels at open; the branch stays for other decoders behind the seam.
  if (format.channels == 0) return fail(kZeroChannels);

  samples = std::move(prepared);
  result.wav = wav;
  result.duration_s = duration_s;
  result.sample_rate = cfg.target_rate;
  result.channels = 1;
  result.frames_out = samples.size();
  result.exit_code = 0;
  result.pass = true;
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
