// The loader's WAV decoder and the public source probe built on it: picks the container family
// (wav_riff.cpp, wav_aiff.cpp, over the chunk reader of wav_chunks.cpp), checks the limits, and
// reads samples in bounded blocks converted to floats. All reads are positioned (pread), so the
// sample reads need no seeks.
#include "replay/detail/wav_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "replay/detail/wav_chunks.h"

namespace tv {
namespace detail {
namespace {

constexpr std::uint32_t kMaxSampleRate = 384000;
constexpr std::uint16_t kMaxChannels = 256;
constexpr std::uint16_t kMaxBitsPerSample = 64;

// Sample bytes read and converted at a time: bounds the decoder's own memory whatever the file.
constexpr std::uint64_t kReadBlockBytes = 64 * 1024;

// ---- Container dispatch and limits ---------------------------------------------------------

bool parseHeader(const Source& source, ParsedHeader& header) {
  std::array<unsigned char, 12> head{};
  if (!readAt(source, 0, head.data(), head.size())) return false;
  if (sameText(head.data(), "riff")) return parseWave64(source, header);
  const unsigned char* form = &head[8];
  if (sameText(head.data(), "FORM")) {
    return (sameText(form, "AIFF") || sameText(form, "AIFC")) &&
           parseAiff(source, head.data(), header);
  }
  if (!sameText(form, "WAVE")) return false;
  if (sameText(head.data(), "RIFF")) return parseRiff(source, WavContainer::riff, header);
  if (sameText(head.data(), "RIFX")) return parseRiff(source, WavContainer::rifx, header);
  if (sameText(head.data(), "RF64")) return parseRf64(source, head.data(), header);
  return false;
}

// Whole bytes per frame where the bits per sample are whole bytes; the block align otherwise.
std::uint64_t bytesPerFrame(const SampleFormat& format) {
  return format.bits_per_sample % 8 == 0
             ? std::uint64_t{format.bits_per_sample} * format.channels / 8
             : format.block_align;
}

bool withinLimits(const SampleFormat& format, std::uint64_t bytes_per_frame) {
  const bool companded = format.tag == kTagAlaw || format.tag == kTagMulaw;
  const bool adpcm = format.tag == kTagAdpcm || format.tag == kTagImaAdpcm;
  return format.sample_rate != 0 && format.sample_rate <= kMaxSampleRate && format.channels != 0 &&
         format.channels <= kMaxChannels && format.bits_per_sample != 0 &&
         format.bits_per_sample <= kMaxBitsPerSample && format.block_align != 0 &&
         bytes_per_frame != 0 && !(companded && bytes_per_frame != format.channels) &&
         !(adpcm && format.channels > 2);
}

SampleCoding codingOf(const SampleFormat& format) {
  if (format.tag == kTagPcm && format.bits_per_sample == 16) return SampleCoding::pcm16;
  if (format.tag == kTagIeeeFloat && format.bits_per_sample == 16) return SampleCoding::half_float;
  if (format.tag == kTagIeeeFloat && format.bits_per_sample == 32) return SampleCoding::float32;
  return SampleCoding::none;
}

// ---- Sample conversion ---------------------------------------------------------------------

float floatFromBits(std::uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Exact: every half-precision value, subnormals, infinities and NaN payloads included, is a float.
float halfToFloat(std::uint16_t half) {
  const std::uint32_t sign = std::uint32_t{half & 0x8000u} << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  const std::uint32_t mantissa = half & 0x3FFu;
  if (exponent == 0) {  // zero or subnormal: mantissa * 2^-24
    const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
    return sign != 0 ? -magnitude : magnitude;
  }
  const std::uint32_t float_exponent = exponent == 0x1F ? 0xFFu : exponent - 15u + 127u;
  return floatFromBits(sign | (float_exponent << 23) | (mantissa << 13));
}

std::uint16_t swapped16(std::uint16_t value) {
  return static_cast<std::uint16_t>((value << 8) | (value >> 8));
}

std::uint32_t swapped32(std::uint32_t value) {
  return (value << 24) | ((value << 8) & 0x00FF0000u) | ((value >> 8) & 0x0000FF00u) |
         (value >> 24);
}

// Stored values of 16 or 32 bits in the given byte order. Kept to plain loads, shifts and
// conversions so that the compiler turns the loops below into vector code.
template <typename Word, bool kBigEndian>
Word storedWord(const unsigned char* bytes) {
  Word value = 0;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (kBigEndian) {
    if constexpr (sizeof(Word) == 2) {
      value = swapped16(value);
    } else {
      value = swapped32(value);
    }
  }
  return value;
}

template <bool kBigEndian>
void convertPcm16(const unsigned char* __restrict in, std::size_t count, float* __restrict out) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto sample =
        static_cast<std::int16_t>(storedWord<std::uint16_t, kBigEndian>(in + 2 * i));
    out[i] = static_cast<float>(sample) / 32768.0f;
  }
}

template <bool kBigEndian>
void convertHalfFloat(const unsigned char* in, std::size_t count, float* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = halfToFloat(storedWord<std::uint16_t, kBigEndian>(in + 2 * i));
  }
}

template <bool kBigEndian>
void convertFloat32(const unsigned char* __restrict in, std::size_t count, float* __restrict out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = floatFromBits(storedWord<std::uint32_t, kBigEndian>(in + 4 * i));
  }
}

template <bool kBigEndian>
void convertInOrder(SampleCoding coding, const unsigned char* in, std::size_t count, float* out) {
  switch (coding) {
    case SampleCoding::pcm16:
      convertPcm16<kBigEndian>(in, count, out);
      break;
    case SampleCoding::half_float:
      convertHalfFloat<kBigEndian>(in, count, out);
      break;
    case SampleCoding::float32:
      convertFloat32<kBigEndian>(in, count, out);
      break;
    case SampleCoding::none:
      break;
  }
}

void convertSamples(SampleCoding coding, bool big_endian, const unsigned char* in,
                    std::size_t count, float* out) {
  if (big_endian) {
    convertInOrder<true>(coding, in, count, out);
  } else {
    convertInOrder<false>(coding, in, count, out);
  }
}

}  // namespace

// ---- WavDecoder ----------------------------------------------------------------------------

WavDecoder::~WavDecoder() { close(); }

bool WavDecoder::open(const std::filesystem::path& path, bool read_to_end) {
  close();
  Source source;
  const bool opened = openRegularFile(path, source);
  fd_ = source.fd;
  ParsedHeader header;
  if (!opened || !parseHeader(source, header)) {
    close();
    return false;
  }
  const std::uint64_t bytes_per_frame = bytesPerFrame(header.format);
  if (!withinLimits(header.format, bytes_per_frame)) {
    close();
    return false;
  }
  const std::uint64_t held =
      header.data_offset < source.size ? source.size - header.data_offset : 0;
  reads_to_end_ = read_to_end && header.data_size_unfinalised;
  if (reads_to_end_) {
    header.declared_data_bytes = held;
    header.announced_frames = 0;
  }
  data_offset_ = header.data_offset;
  bytes_per_frame_ = bytes_per_frame;
  data_frames_ = std::min(header.declared_data_bytes, held) / bytes_per_frame;
  coding_ = codingOf(header.format);
  big_endian_ = header.big_endian_samples;
  format_.container = header.container;
  format_.sample_rate = header.format.sample_rate;
  format_.channels = header.format.channels;
  format_.bits_per_sample = header.format.bits_per_sample;
  format_.format_tag = header.format.tag;
  // A container's own count stands when given, even beyond what the file holds (the read then
  // comes up short); otherwise the data the file really holds.
  format_.frames = header.announced_frames != 0 ? header.announced_frames : data_frames_;
  return true;
}

std::uint64_t WavDecoder::framesAvailable() const {
  return coding_ == SampleCoding::none ? 0 : data_frames_;
}

std::uint64_t WavDecoder::readFramesF32(std::uint64_t frames, float* out) {
  const std::uint64_t wanted = std::min(frames, framesAvailable() - frames_read_);
  if (fd_ < 0 || wanted == 0) return 0;
  // Little-endian 32-bit floats are already what the caller wants: they are read straight into
  // `out`. Everything else goes through a block of stored bytes, kept for the next read; readable
  // frames are at most 32 bits x 256 channels = 1 KiB, so a block holds many.
  const bool as_stored = coding_ == SampleCoding::float32 && !big_endian_;
  const std::uint64_t block_frames = std::min(wanted, kReadBlockBytes / bytes_per_frame_);
  const auto block_bytes = static_cast<std::size_t>(block_frames * bytes_per_frame_);
  if (!as_stored && block_.size() < block_bytes) block_.resize(block_bytes);
  const std::size_t channels = format_.channels;
  std::uint64_t done = 0;
  while (done < wanted) {
    const std::uint64_t asked = std::min(wanted - done, block_frames);
    const auto asked_bytes = static_cast<std::size_t>(asked * bytes_per_frame_);
    float* values = out + done * channels;
    unsigned char* bytes = as_stored ? reinterpret_cast<unsigned char*>(values) : block_.data();
    // Each read starts at a whole frame, whatever the previous one delivered.
    const std::uint64_t offset = data_offset_ + (frames_read_ + done) * bytes_per_frame_;
    const std::uint64_t got = readFully(fd_, offset, bytes, asked_bytes) / bytes_per_frame_;
    if (!as_stored) {
      convertSamples(coding_, big_endian_, bytes, static_cast<std::size_t>(got) * channels, values);
    }
    done += got;
    if (got < asked) break;
  }
  frames_read_ += done;
  return done;
}

bool WavDecoder::seekFrame(std::uint64_t frame) {
  if (fd_ < 0 || frame > framesAvailable()) return false;
  frames_read_ = frame;
  return true;
}

void WavDecoder::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  format_ = WavSourceInfo{};
  coding_ = SampleCoding::none;
  big_endian_ = false;
  data_offset_ = 0;
  data_frames_ = 0;
  bytes_per_frame_ = 0;
  frames_read_ = 0;
  reads_to_end_ = false;
}

}  // namespace detail

// ---- Public probe --------------------------------------------------------------------------

const char* containerName(WavContainer container) {
  switch (container) {
    case WavContainer::riff:
      return "RIFF";
    case WavContainer::rifx:
      return "RIFX";
    case WavContainer::rf64:
      return "RF64";
    case WavContainer::wave64:
      return "W64";
    case WavContainer::aiff:
      return "AIFF";
    case WavContainer::aifc:
      return "AIFC";
    case WavContainer::flac:
      return "FLAC";
    case WavContainer::ogg:
      return "Ogg";
    case WavContainer::mpeg:
      return "MPEG";
  }
  return "";
}

const char* codecName(SourceCodec codec) {
  switch (codec) {
    case SourceCodec::pcm:
      return "PCM";
    case SourceCodec::flac:
      return "FLAC";
    case SourceCodec::vorbis:
      return "Vorbis";
    case SourceCodec::opus:
      return "Opus";
    case SourceCodec::mp1:
      return "MP1";
    case SourceCodec::mp2:
      return "MP2";
    case SourceCodec::mp3:
      return "MP3";
  }
  return "";
}

std::optional<WavSourceInfo> probeWav(const std::filesystem::path& path) {
  detail::WavDecoder decoder;
  if (!decoder.open(path)) return std::nullopt;
  return decoder.format();
}

}  // namespace tv
