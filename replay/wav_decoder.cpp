// The loader's WAV decoder and the public source probe built on it. Headers are parsed with plain
// byte reads at absolute offsets, so no field is ever taken from beyond the end of the file;
// samples are read in bounded blocks and converted to floats. All reads are positioned (pread), and
// the file's first bytes are read once for the header walk, so that opening a file takes a few
// system calls and the sample reads need no seeks.
#include "replay/detail/wav_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace tv {
namespace detail {
namespace {

constexpr std::uint32_t kMaxSampleRate = 384000;
constexpr std::uint16_t kMaxChannels = 256;
constexpr std::uint16_t kMaxBitsPerSample = 64;
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Format tags the decoder tells apart.
constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagAdpcm = 2;
constexpr std::uint16_t kTagIeeeFloat = 3;
constexpr std::uint16_t kTagAlaw = 6;
constexpr std::uint16_t kTagMulaw = 7;
constexpr std::uint16_t kTagImaAdpcm = 0x11;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// Sample bytes read and converted at a time: bounds the decoder's own memory whatever the file.
constexpr std::uint64_t kReadBlockBytes = 64 * 1024;
// Bytes read at open for the header walk; chunks beyond them are read where they lie.
constexpr std::size_t kHeadBytes = 4096;

// Wave64 identifiers: the outer "riff" GUID, and the twelve bytes that follow the four-character
// code in every other Wave64 GUID ("wave", "fmt ", "fact", "data").
constexpr std::array<unsigned char, 16> kWave64Riff = {
    'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::array<unsigned char, 12> kWave64GuidTail = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                                           0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// ---- Byte access ---------------------------------------------------------------------------

std::uint64_t loadUnsigned(const unsigned char* bytes, std::size_t count, bool big_endian) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    value = (value << 8) | bytes[big_endian ? i : count - 1 - i];
  }
  return value;
}

std::uint16_t load16(const unsigned char* bytes, bool big_endian) {
  return static_cast<std::uint16_t>(loadUnsigned(bytes, 2, big_endian));
}
std::uint32_t load32(const unsigned char* bytes, bool big_endian) {
  return static_cast<std::uint32_t>(loadUnsigned(bytes, 4, big_endian));
}
std::uint64_t load64(const unsigned char* bytes, bool big_endian) {
  return loadUnsigned(bytes, 8, big_endian);
}

bool sameText(const unsigned char* bytes, const char* four_cc) {
  return std::memcmp(bytes, four_cc, 4) == 0;
}

// Reads up to `count` bytes at `offset`, retrying after interruptions and partial reads; returns
// the bytes read, fewer only at the end of the file or on an error.
std::size_t readFully(int fd, std::uint64_t offset, unsigned char* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// The open file, its length and its first bytes. Every header field is read at an absolute
// offset.
struct Source {
  int fd = -1;
  std::uint64_t size = 0;
  std::array<unsigned char, kHeadBytes> head{};
  std::size_t head_size = 0;
};

bool readAt(const Source& source, std::uint64_t offset, unsigned char* out, std::size_t count) {
  if (offset > source.size || count > source.size - offset) return false;
  if (offset + count <= source.head_size) {
    std::memcpy(out, source.head.data() + offset, count);
    return true;
  }
  return readFully(source.fd, offset, out, count) == count;
}

// Only regular files are decoded: a directory or a device opens but holds no header.
bool openRegularFile(const std::filesystem::path& path, Source& source) {
  // The native narrow form: a wide conversion would throw for non-ASCII names on POSIX.
  source.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source.fd < 0) return false;
  struct stat info {};
  if (fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  source.size = static_cast<std::uint64_t>(info.st_size);
  const auto head_bytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(kHeadBytes, source.size));
  source.head_size = readFully(source.fd, 0, source.head.data(), head_bytes);
  return true;
}

// ---- What a header gives -------------------------------------------------------------------

// The "fmt " facts (or their AIFF "COMM" counterparts) that the limits and the reads depend on.
struct SampleFormat {
  std::uint16_t tag = 0;  // translated: extensible chunks give their sub-format's tag
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t block_align = 0;
  std::uint16_t bits_per_sample = 0;  // the container size, never the valid bits
};

struct ParsedHeader {
  WavContainer container = WavContainer::riff;
  SampleFormat format;
  bool big_endian_samples = false;
  std::uint64_t data_offset = 0;          // first byte of sample data
  std::uint64_t declared_data_bytes = 0;  // as the header declares it, not cut to the file
  std::uint64_t announced_frames = 0;     // ds64, Wave64 "fact" or "COMM" count; 0: not given
};

// ---- Chunks --------------------------------------------------------------------------------

// How a container frames its chunks.
enum class Framing {
  riff,    // 4-byte id, little-endian 32-bit body size, bodies padded to even sizes
  rifx,    // the same, big-endian
  wave64,  // 16-byte GUID, 64-bit size counting the 24-byte header, padded to multiples of 8
  aiff,    // 4-byte id, big-endian 32-bit body size, padded to even sizes
};

enum class ChunkKind { format, fact, data, ds64, other };

struct Chunk {
  ChunkKind kind = ChunkKind::other;
  std::uint64_t body_start = 0;
  std::uint64_t body_size = 0;
};

bool bigEndianFields(Framing framing) {
  return framing == Framing::rifx || framing == Framing::aiff;
}

bool isWave64Guid(const unsigned char* id, const char* four_cc) {
  return sameText(id, four_cc) &&
         std::memcmp(id + 4, kWave64GuidTail.data(), kWave64GuidTail.size()) == 0;
}

ChunkKind chunkKind(const unsigned char* id, Framing framing) {
  if (framing == Framing::aiff) {
    if (sameText(id, "COMM")) return ChunkKind::format;
    if (sameText(id, "SSND")) return ChunkKind::data;
    return ChunkKind::other;
  }
  const auto is = [&](const char* four_cc) {
    return framing == Framing::wave64 ? isWave64Guid(id, four_cc) : sameText(id, four_cc);
  };
  if (is("fmt ")) return ChunkKind::format;
  if (is("data")) return ChunkKind::data;
  if (is("fact")) return ChunkKind::fact;
  if (is("ds64")) return ChunkKind::ds64;
  return ChunkKind::other;
}

bool readChunk(const Source& source, std::uint64_t offset, Framing framing, Chunk& chunk) {
  std::array<unsigned char, 24> head{};
  const std::size_t head_size = framing == Framing::wave64 ? 24 : 8;
  if (!readAt(source, offset, head.data(), head_size)) return false;
  chunk.kind = chunkKind(head.data(), framing);
  chunk.body_start = offset + head_size;
  if (framing != Framing::wave64) {
    chunk.body_size = load32(head.data() + 4, bigEndianFields(framing));
    return true;
  }
  const std::uint64_t size = load64(head.data() + 16, false);
  if (size < head_size) return false;
  chunk.body_size = size - head_size;
  return true;
}

// Offset of the chunk after `chunk` (its body, then the pad). False when the body runs past the
// end of the file, where no further chunk can start.
bool nextChunkOffset(const Source& source, const Chunk& chunk, Framing framing,
                     std::uint64_t& offset) {
  if (chunk.body_size > source.size - chunk.body_start) return false;
  const std::uint64_t alignment = framing == Framing::wave64 ? 8 : 2;
  offset =
      chunk.body_start + chunk.body_size + (alignment - chunk.body_size % alignment) % alignment;
  return true;
}

// ---- RIFF family: RIFF, RIFX, RF64, Wave64 -------------------------------------------------

// A "fmt " body: 16 bytes, then, when the chunk is longer, cbSize and that many bytes. The new
// format replaces `format` only when the chunk is well formed.
bool readFmtChunk(const Source& source, const Chunk& chunk, bool big_endian, SampleFormat& format) {
  constexpr std::uint64_t kBaseSize = 16;
  constexpr std::uint16_t kExtensibleSize = 22;  // valid bits, channel mask, sub-format GUID
  std::array<unsigned char, kBaseSize> base{};
  if (chunk.body_size < kBaseSize || !readAt(source, chunk.body_start, base.data(), base.size())) {
    return false;
  }
  const std::uint16_t tag = load16(&base[0], big_endian);
  SampleFormat parsed;
  parsed.channels = load16(&base[2], big_endian);
  parsed.sample_rate = load32(&base[4], big_endian);
  parsed.block_align = load16(&base[12], big_endian);
  parsed.bits_per_sample = load16(&base[14], big_endian);
  // An extensible chunk without its extension names no sub-format: tag 0.
  parsed.tag = tag == kTagExtensible ? 0 : tag;

  if (chunk.body_size > kBaseSize) {
    std::array<unsigned char, 2 + kExtensibleSize> extension{};
    const std::uint64_t after_base = chunk.body_size - kBaseSize;
    if (after_base < 2 || !readAt(source, chunk.body_start + kBaseSize, extension.data(), 2)) {
      return false;
    }
    const std::uint16_t cb_size = load16(extension.data(), big_endian);
    if (cb_size > after_base - 2) return false;
    if (tag == kTagExtensible && cb_size != 0) {
      if (cb_size != kExtensibleSize || !readAt(source, chunk.body_start + kBaseSize + 2,
                                                extension.data() + 2, kExtensibleSize)) {
        return false;
      }
      parsed.tag = load16(&extension[2 + 6], big_endian);  // first two bytes of the sub-format
    }
  }
  format = parsed;
  return true;
}

// A RIFF "fact" body holds a 32-bit count that is not used; a Wave64 one a 64-bit count that is.
bool readFactChunk(const Source& source, const Chunk& chunk, Framing framing,
                   std::uint64_t& announced_frames) {
  if (framing != Framing::wave64) return chunk.body_size >= 4;
  std::array<unsigned char, 8> count{};
  if (chunk.body_size < count.size() ||
      !readAt(source, chunk.body_start, count.data(), count.size())) {
    return false;
  }
  announced_frames = load64(count.data(), false);
  return true;
}

// Walks chunks from `offset` up to the first data chunk, which must come after a format chunk.
// Nothing after the data chunk's header is read.
bool walkWaveChunks(const Source& source, std::uint64_t offset, Framing framing,
                    ParsedHeader& header) {
  bool have_format = false;
  Chunk chunk;
  while (readChunk(source, offset, framing, chunk)) {
    switch (chunk.kind) {
      case ChunkKind::data:
        header.data_offset = chunk.body_start;
        header.declared_data_bytes = chunk.body_size;
        return have_format;
      case ChunkKind::format:
        if (!readFmtChunk(source, chunk, bigEndianFields(framing), header.format)) return false;
        have_format = true;
        break;
      case ChunkKind::fact:
        if (!readFactChunk(source, chunk, framing, header.announced_frames)) return false;
        break;
      default:
        break;
    }
    if (!nextChunkOffset(source, chunk, framing, offset)) return false;
  }
  return false;
}

// "RIFF" or "RIFX" <size, not checked> "WAVE" <chunks>.
bool parseRiff(const Source& source, WavContainer container, ParsedHeader& header) {
  const Framing framing = container == WavContainer::rifx ? Framing::rifx : Framing::riff;
  header.container = container;
  header.big_endian_samples = framing == Framing::rifx;
  return walkWaveChunks(source, 12, framing, header);
}

// "RF64" 0xFFFFFFFF "WAVE", then a "ds64" chunk first: RIFF size, data size and sample count, each
// 64 bits, before a table. The data chunk's own size field is a placeholder; ds64 gives the size.
bool parseRf64(const Source& source, const unsigned char* head, ParsedHeader& header) {
  std::array<unsigned char, 24> sizes{};
  Chunk ds64;
  std::uint64_t offset = 0;
  if (load32(head + 4, false) != kMaxU32 || !readChunk(source, 12, Framing::riff, ds64) ||
      ds64.kind != ChunkKind::ds64 || ds64.body_size < sizes.size() ||
      !readAt(source, ds64.body_start, sizes.data(), sizes.size()) ||
      !nextChunkOffset(source, ds64, Framing::riff, offset) ||
      !walkWaveChunks(source, offset, Framing::riff, header)) {
    return false;
  }
  header.container = WavContainer::rf64;
  header.declared_data_bytes = load64(&sizes[8], false);
  header.announced_frames = load64(&sizes[16], false);
  return true;
}

// The "riff" GUID, a 64-bit size of at least 80, the "wave" GUID, then GUID-framed chunks.
bool parseWave64(const Source& source, ParsedHeader& header) {
  constexpr std::uint64_t kMinRiffSize = 80;
  std::array<unsigned char, 40> head{};
  if (!readAt(source, 0, head.data(), head.size()) ||
      std::memcmp(head.data(), kWave64Riff.data(), kWave64Riff.size()) != 0 ||
      load64(&head[16], false) < kMinRiffSize || !isWave64Guid(&head[24], "wave")) {
    return false;
  }
  header.container = WavContainer::wave64;
  return walkWaveChunks(source, head.size(), Framing::wave64, header);
}

// ---- AIFF and AIFC -------------------------------------------------------------------------

// The integer part of an 80-bit extended float, AIFF's sample rate. Negative values give 0 and
// values beyond 32 bits the largest 32-bit value; the limits refuse both.
std::uint32_t extendedToRate(const unsigned char* bytes) {
  const std::uint16_t sign_and_exponent = load16(bytes, true);
  const std::uint64_t mantissa = load64(bytes + 2, true);
  if ((sign_and_exponent & 0x8000u) != 0) return 0;
  // value = mantissa * 2^shift: the mantissa carries its integer bit, 63 places up.
  const int shift = static_cast<int>(sign_and_exponent) - 16383 - 63;
  if (shift > 0) {
    if (shift >= 32 || mantissa > (kMaxU32 >> shift)) return mantissa == 0 ? 0 : kMaxU32;
    return static_cast<std::uint32_t>(mantissa << shift);
  }
  if (shift <= -64) return 0;
  const std::uint64_t integer = mantissa >> -shift;
  return integer > kMaxU32 ? kMaxU32 : static_cast<std::uint32_t>(integer);
}

// An AIFC compression type the decoder opens, and what it means.
struct AifcCompression {
  const char* id;
  std::uint16_t tag;
  std::uint16_t fixed_bits;  // 0: COMM's sample size stands
  bool big_endian;
};

constexpr std::array<AifcCompression, 11> kAifcCompressions = {{
    {"NONE", kTagPcm, 0, true},
    {"raw ", kTagPcm, 0, true},
    {"sowt", kTagPcm, 0, false},
    {"fl32", kTagIeeeFloat, 0, true},
    {"FL32", kTagIeeeFloat, 0, true},
    {"fl64", kTagIeeeFloat, 0, true},
    {"FL64", kTagIeeeFloat, 0, true},
    {"alaw", kTagAlaw, 8, true},
    {"ALAW", kTagAlaw, 8, true},
    {"ulaw", kTagMulaw, 8, true},
    {"ULAW", kTagMulaw, 8, true},
}};

const AifcCompression* findCompression(const unsigned char* id) {
  for (const AifcCompression& compression : kAifcCompressions) {
    if (sameText(id, compression.id)) return &compression;
  }
  return nullptr;
}

// "COMM": channels, frame count, sample size, 80-bit rate; AIFC adds the compression type.
// A plain AIFF COMM is exactly 18 bytes, an AIFC one at least 24.
bool readCommChunk(const Source& source, const Chunk& chunk, bool aifc, ParsedHeader& header) {
  constexpr AifcCompression kPlainAiff = {"NONE", kTagPcm, 0, true};
  std::array<unsigned char, 22> comm{};
  const std::size_t fields = aifc ? 22 : 18;
  const bool size_ok = aifc ? chunk.body_size >= 24 : chunk.body_size == 18;
  if (!size_ok || !readAt(source, chunk.body_start, comm.data(), fields)) return false;
  const AifcCompression* compression = aifc ? findCompression(&comm[18]) : &kPlainAiff;
  if (compression == nullptr) return false;

  const std::uint16_t sample_size = load16(&comm[6], true);
  SampleFormat& format = header.format;
  format.tag = compression->tag;
  format.channels = load16(&comm[0], true);
  format.sample_rate = extendedToRate(&comm[8]);
  format.bits_per_sample = compression->fixed_bits != 0 ? compression->fixed_bits : sample_size;
  format.block_align = std::uint32_t{format.channels} * ((format.bits_per_sample + 7u) / 8u);
  header.big_endian_samples = compression->big_endian;
  header.announced_frames = load32(&comm[2], true);
  return true;
}

// "SSND": a 32-bit offset and a block size, then the samples, offset bytes after those 8.
bool readSsndChunk(const Source& source, const Chunk& chunk, ParsedHeader& header) {
  std::array<unsigned char, 8> fields{};
  if (!readAt(source, chunk.body_start, fields.data(), fields.size())) return false;
  const std::uint64_t skipped = fields.size() + std::uint64_t{load32(&fields[0], true)};
  header.data_offset = chunk.body_start + skipped;
  header.declared_data_bytes = chunk.body_size > skipped ? chunk.body_size - skipped : 0;
  return true;
}

// "FORM" <size, at least 18> "AIFF"/"AIFC" <chunks>; "COMM" and "SSND" are both required, in
// either order, and the walk ends once it has both.
bool parseAiff(const Source& source, const unsigned char* head, ParsedHeader& header) {
  constexpr std::uint32_t kMinFormSize = 18;
  const bool aifc = sameText(head + 8, "AIFC");
  if (load32(head + 4, true) < kMinFormSize) return false;
  header.container = aifc ? WavContainer::aifc : WavContainer::aiff;
  bool have_comm = false;
  bool have_ssnd = false;
  std::uint64_t offset = 12;
  Chunk chunk;
  while (readChunk(source, offset, Framing::aiff, chunk)) {
    if (chunk.kind == ChunkKind::format) {
      if (!readCommChunk(source, chunk, aifc, header)) return false;
      have_comm = true;
    } else if (chunk.kind == ChunkKind::data) {
      if (!readSsndChunk(source, chunk, header)) return false;
      have_ssnd = true;
    }
    if (have_comm && have_ssnd) return true;
    if (!nextChunkOffset(source, chunk, Framing::aiff, offset)) return false;
  }
  return false;
}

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

bool WavDecoder::open(const std::filesystem::path& path) {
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
  data_offset_ = header.data_offset;
  bytes_per_frame_ = bytes_per_frame;
  data_frames_ = std::min(header.declared_data_bytes, held) / bytes_per_frame;
  coding_ = codingOf(header.format);
  big_endian_ = header.big_endian_samples;
  format_.container = header.container;
  format_.sample_rate = header.format.sample_rate;
  format_.channels = header.format.channels;
  format_.bits_per_sample = header.format.bits_per_sample;
  format_.translated_format_tag = header.format.tag;
  // A container's own count stands when given, even beyond what the file holds (the read then
  // comes up short); otherwise the data the file really holds.
  format_.total_frames = header.announced_frames != 0 ? header.announced_frames : data_frames_;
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

void WavDecoder::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  format_ = WavFormat{};
  coding_ = SampleCoding::none;
  big_endian_ = false;
  data_offset_ = 0;
  data_frames_ = 0;
  bytes_per_frame_ = 0;
  frames_read_ = 0;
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
  }
  return "";
}

std::optional<WavSourceInfo> probeWav(const std::filesystem::path& path) {
  detail::WavDecoder decoder;
  if (!decoder.open(path)) return std::nullopt;
  const detail::WavFormat& format = decoder.format();
  WavSourceInfo info;
  info.container = format.container;
  info.sample_rate = format.sample_rate;
  info.channels = format.channels;
  info.bits_per_sample = format.bits_per_sample;
  info.format_tag = format.translated_format_tag;
  info.frames = format.total_frames;
  return info;
}

}  // namespace tv
