/*
 * Checks a WAV file step by step in referenceLoad and, when every check passes, decodes it whole,
 * folds it to mono with referenceFoldToMono and converts its rate with referenceResample, filling
 * the result's loading fields. Any failed check replaces the result with an error result and
 * returns false. Each stage returns a fresh vector, so the decoded, folded and converted buffers
 * can all exist at once.
 */
#include "tests/support/reference_loader.h"

#include <sstream>
#include <string>

#include "replay/detail/wav_decoder.h"
#include "replay/loading.h"

namespace tv::test {
namespace {

// Builds text such as "duration 12.5s exceeds --max-duration 10s"; `what` carries its own trailing
// space.
std::string limitMessage(const char* what, double duration_s, std::int32_t max_duration_s) {
  std::ostringstream text;
  text << what << duration_s << "s exceeds --max-duration " << max_duration_s << "s";
  return text.str();
}

}  // namespace

std::vector<float> referenceResample(const std::vector<float>& input, std::uint32_t source_rate,
                                     std::uint32_t target_rate) {
  if (source_rate == target_rate || input.empty()) return input;
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  // Worked numbers: 3 inputs from 16000 to 48000 Hz give ratio 3 and n = 9.5 truncated to 9.
  // Output 8 sits at position 2.67, so i0 = 2, i1 is held at 2, and the value is input[2].
  const auto n = static_cast<std::uint64_t>(static_cast<double>(input.size()) * ratio + 0.5);
  const std::uint64_t last = input.size() - 1;
  std::vector<float> out(n, 0.0f);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double position = static_cast<double>(i) / ratio;
    const auto i0 = static_cast<std::uint64_t>(position);
    const std::uint64_t i1 = i0 + 1 > last ? last : i0 + 1;
    const auto frac = static_cast<float>(position - static_cast<double>(i0));
    const float a = i0 > last ? input[last] : input[i0];
    const float b = input[i1];
    const float keep = 1.0f - frac;
    const float from_a = a * keep;
    const float from_b = b * frac;
    out[i] = from_a + from_b;
  }
  return out;
}

std::vector<float> referenceFoldToMono(const std::vector<float>& interleaved,
                                       std::uint16_t channels) {
  if (channels == 1) return interleaved;
  // Integer division drops a trailing partial frame. With 0 channels this would divide by zero,
  // which referenceLoad rules out before calling.
  const std::size_t frames = interleaved.size() / channels;
  std::vector<float> mono(frames);
  if (channels == 2) {
    for (std::size_t i = 0; i < frames; ++i) {
      mono[i] = 0.5f * (interleaved[2 * i] + interleaved[2 * i + 1]);
    }
    return mono;
  }
  const float scale = 1.0f / static_cast<float>(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
    mono[i] = sum * scale;
  }
  return mono;
}

bool referenceLoad(const std::filesystem::path& wav, const ReplayConfig& cfg, ReplayResult& result,
                   std::vector<float>& samples) {
  // Overwrites the whole result with an error result built from the path, the code 2 and the
  // message, so no fields from earlier steps remain. `samples` is only assigned after the last
  // check, so it is untouched on failure.
  const auto fail = [&](const std::string& message) {
    result = makeErrorResult(wav, 2, message);
    return false;
  };
  const auto max_s = static_cast<double>(cfg.max_duration_s);

  // 1. Existence.
  if (!std::filesystem::exists(wav)) return fail("file not found");

  // 2. Declared duration, when the pre-scan can tell.
  std::uint64_t declared_data_bytes = 0;
  std::uint16_t pre_channels = 0;
  std::uint32_t pre_sample_rate = 0;
  std::uint16_t pre_bps = 0;
  // A header that cannot be read, or that reports a zero channel count, rate or bit depth, skips
  // this check, and the later steps still run.
  if (readWavHeader(wav, declared_data_bytes, pre_channels, pre_sample_rate, pre_bps) &&
      pre_channels != 0 && pre_sample_rate != 0 && pre_bps != 0) {
    // Example: 16-bit stereo gives 4 bytes a frame, so 1,920,000 data bytes at 48000 Hz declare
    // 480000 frames, which is 10 s. Below 8 bits the frame size is 0 and the check is skipped,
    // leaving the decoded duration to decide.
    const std::uint64_t bytes_per_frame = std::uint64_t{pre_bps / 8u} * pre_channels;
    if (bytes_per_frame != 0) {
      const double declared = static_cast<double>(declared_data_bytes / bytes_per_frame) /
                              static_cast<double>(pre_sample_rate);
      if (declared > max_s) {
        return fail(limitMessage("declared duration ", declared, cfg.max_duration_s));
      }
    }
  }

  // 3, 4. Open and read the format.
  detail::WavDecoder decoder;
  if (!decoder.open(wav)) return fail("WAV open failed (drwav_init_file_w)");
  const WavSourceInfo format = decoder.format();

  // 5. Sample format.
  if (!(format.bits_per_sample == 16 || (format.bits_per_sample == 32 && format.format_tag == 3))) {
    // Only 16-bit data of any tag, and 32-bit data with tag 3, pass; 24-bit files and 32-bit files
    // with another tag fail here.
    return fail("unsupported bit depth " + std::to_string(format.bits_per_sample) +
                " (only 16-bit PCM and 32-bit float supported)");
  }

  // 6. Decoded duration.
  const double duration_s = format.sample_rate != 0 ? static_cast<double>(format.frames) /
                                                          static_cast<double>(format.sample_rate)
                                                    : 0.0;
  if (duration_s > max_s) return fail(limitMessage("duration ", duration_s, cfg.max_duration_s));

  // 7. Decode every frame at once. A count the file cannot hold is a short read before any
  // allocation.
  if (format.frames > decoder.framesAvailable()) {
    return fail("drwav_read_pcm_frames_f32 short read");
  }
  // Zero-filled and sized before the read. A zero-frame file skips the read, so `read` stays 0 and
  // still matches.
  std::vector<float> raw(static_cast<std::size_t>(format.channels * format.frames), 0.0f);
  const std::uint64_t read =
      format.frames != 0 ? decoder.readFramesF32(format.frames, raw.data()) : 0;
  decoder.close();
  if (read != format.frames) return fail("drwav_read_pcm_frames_f32 short read");

  // 8, 9. Fold to mono, convert the rate.
  if (format.channels == 0) return fail("WAV reports 0 channels");
  // The conversion starts from the decoded format's rate, not the header pre-scan's.
  samples = referenceResample(referenceFoldToMono(raw, format.channels), format.sample_rate,
                              cfg.target_rate);

  // 10. The loading fields.
  result.wav = wav;
  // duration_s is the decoded length at the source rate, while frames_out counts samples after
  // conversion to cfg.target_rate.
  result.duration_s = duration_s;
  result.sample_rate = cfg.target_rate;
  result.channels = 1;
  result.frames_out = samples.size();
  result.exit_code = 0;
  result.pass = true;
  return true;
}

}  // namespace tv::test
