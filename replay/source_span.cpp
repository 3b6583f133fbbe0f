/*
 * Reads a stretch of frames from a recording with the decoder its first bytes choose, then stores
 * those samples in the narrowest WAV coding that reproduces every one of them exactly.
 * readSourceSpan opens the file, clamps the request to the file's end, seeks, reads floats, and
 * only then picks the coding, because the choice depends on the sample values. previewWav takes a
 * span that is already read, downmixes it to mono, converts it to a new rate with the loader's
 * linear conversion and returns 16-bit PCM WAV bytes.
 */
#include "replay/source_span.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "replay/audio_source.h"
#include "replay/detail/sndfile_decoder.h"
#include "replay/detail/wav_decoder.h"
#include "replay/loading.h"

namespace tv {
namespace {

// The three codings a span can be stored in; codingOf picks one and both encoded and layoutOf
// follow it.
enum class Coding { pcm16, half, float32 };

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFFu));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A float that came from a 16-bit float, back to its bits (exact for every such value).
std::uint16_t halfBits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const int exponent = static_cast<int>((bits >> 23) & 0xFFu);
  const std::uint32_t mantissa = bits & 0x7FFFFFu;
  if (exponent == 0xFF) {  // infinity or NaN; a NaN keeps a payload bit
    const auto payload = static_cast<std::uint16_t>(mantissa >> 13);
    return static_cast<std::uint16_t>(sign | 0x7C00u |
                                      (mantissa != 0 && payload == 0 ? 1u : payload));
  }
  if (exponent == 0) return sign;  // zero (float subnormals are far below any half)
  // Changes the bias from float's 127 to half's 15: 1.0f has exponent 127, giving 15 and bits
  // 0x3C00.
  const int half_exponent = exponent - 127 + 15;
  if (half_exponent >= 1) {
    return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(half_exponent) << 10) |
                                      (mantissa >> 13));
  }
  // Builds a half subnormal from the full significand: half_exponent 0 shifts by 14, so 0x800000
  // becomes 0x200, which is 2^-15. The guard keeps the shift below the 32-bit width; beyond 24
  // nothing is left anyway.
  const int shift = 14 - half_exponent;
  return static_cast<std::uint16_t>(sign | (shift > 24 ? 0u : (mantissa | 0x800000u) >> shift));
}

// True when every sample is a 16-bit integer sample scaled to full scale at 1.0.
bool holds16BitIntegers(const std::vector<float>& samples) {
  for (const float value : samples) {
    const float scaled = value * 32768.0f;
    // The bound is 32767, so a sample of exactly 1.0 (which scales to 32768) forces a float
    // coding. The negated test also rejects NaN.
    if (!(scaled >= -32768.0f && scaled <= 32767.0f) || std::trunc(scaled) != scaled) return false;
  }
  return true;
}

Coding codingOf(const WavSourceInfo& source, const std::vector<float>& samples) {
  // For compressed sources, bits_per_sample is nonzero only for the lossless integer subtypes that
  // bitsOf knows, so lossy codecs never count here.
  const bool integer_source =
      source.codec == SourceCodec::pcm ? source.format_tag == 1 : source.bits_per_sample > 0;
  if (integer_source && source.bits_per_sample <= 16 && holds16BitIntegers(samples)) {
    return Coding::pcm16;
  }
  // The loader's floats from a 16-bit float WAV come from halves, so halfBits returns their exact
  // bits.
  if (source.codec == SourceCodec::pcm && source.format_tag == 3 && source.bits_per_sample == 16) {
    return Coding::half;
  }
  return Coding::float32;
}

std::vector<std::uint8_t> encoded(Coding coding, const std::vector<float>& samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() * (coding == Coding::float32 ? 4 : 2));
  for (const float value : samples) {
    if (coding == Coding::pcm16) {
      // The value is an exact integer in int16 range, so the casts keep its two's-complement bits:
      // -0.5 gives -16384, which is 0xC000, written as bytes 00 C0.
      put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(value * 32768.0f)));
    } else if (coding == Coding::half) {
      put16(out, halfBits(value));
    } else {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &value, sizeof bits);
      // The low half is written first, so the four bytes come out little-endian.
      put16(out, static_cast<std::uint16_t>(bits & 0xFFFFu));
      put16(out, static_cast<std::uint16_t>(bits >> 16));
    }
  }
  return out;
}

WavLayout layoutOf(Coding coding, const WavSourceInfo& source) {
  WavLayout layout;
  layout.format_tag = coding == Coding::pcm16 ? 1 : 3;
  layout.bits_per_sample = coding == Coding::float32 ? 32 : 16;
  layout.channels = source.channels;
  layout.sample_rate = source.sample_rate;
  return layout;
}

// Opens `path` with the decoder its first bytes choose; nothing (and `why` set) when it does not.
std::unique_ptr<detail::FrameReader> openReader(const std::filesystem::path& path,
                                                std::string& why) {
  if (const std::optional<WavContainer> container = compressedContainerOf(path)) {
    auto decoder = std::make_unique<detail::SndfileDecoder>();
    if (const std::optional<std::string> refusal = decoder->open(path, *container)) {
      why = *refusal;
      return nullptr;
    }
    return decoder;
  }
  auto decoder = std::make_unique<detail::WavDecoder>();
  // An empty WAV counts as unreadable, just as a failed open does.
  if (!decoder->open(path) || decoder->framesAvailable() == 0) {
    why = "not a recording the loader reads";
    return nullptr;
  }
  return decoder;
}

}  // namespace

std::optional<std::string> readSourceSpan(const std::filesystem::path& path,
                                          std::uint64_t first_frame, std::uint64_t frames,
                                          SourceSpan& span) {
  std::string why;
  const std::unique_ptr<detail::FrameReader> reader = openReader(path, why);
  if (!reader) return why;
  span = SourceSpan{};
  span.source = reader->format();
  const std::uint64_t total = span.source.frames;
  // For example, with 1000 frames in the file, a request for 200 frames from frame 900 reads 100.
  // A start past the end is clamped to 1000 and yields an empty span without an error.
  span.first_frame = std::min(first_frame, total);
  const std::uint64_t wanted = std::min(frames, total - span.first_frame);
  if (!reader->seekFrame(span.first_frame))
    return "cannot seek to frame " + std::to_string(first_frame);
  span.samples.resize(static_cast<std::size_t>(wanted * span.source.channels));
  span.frames = reader->readFramesF32(wanted, span.samples.data());
  if (span.frames < wanted) {
    return "the file ended after " + std::to_string(span.first_frame + span.frames) + " of " +
           std::to_string(total) + " frames";
  }
  const Coding coding = codingOf(span.source, span.samples);
  span.layout = layoutOf(coding, span.source);
  span.data = encoded(coding, span.samples);
  return std::nullopt;
}

std::vector<std::uint8_t> previewWav(const SourceSpan& span, std::uint32_t rate) {
  std::vector<float> mono;
  downmixToMono(span.samples.data(), span.frames, span.source.channels, mono);
  const std::vector<float> converted = resampleLinear(mono, span.source.sample_rate, rate);
  std::vector<std::uint8_t> data;
  data.reserve(converted.size() * 2);
  for (const float value : converted) {
    // Clamping keeps the rounded value within int16. Here the scale is 32767, not 32768, so 0.5
    // becomes 16384 (16383.5 rounded).
    const float scaled = std::round(std::fmax(-1.0f, std::fmin(value, 1.0f)) * 32767.0f);
    put16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
  }
  WavLayout layout;
  layout.sample_rate = rate;
  return wavFileBytes(layout, data);
}

}  // namespace tv
