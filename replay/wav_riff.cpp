// The RIFF family of containers: RIFF, its big-endian twin RIFX, RF64 and Wave64. All four frame
// "fmt ", "fact" and "data" chunks alike and differ in their outer header and size fields.
#include <array>
#include <cstring>
#include <limits>

#include "replay/detail/wav_chunks.h"

namespace tv::detail {
namespace {

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// The outer "riff" GUID of a Wave64 file.
constexpr std::array<unsigned char, 16> kWave64Riff = {
    'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

// A "fmt " body: 16 bytes, then, when the chunk is longer, cbSize and that many bytes. The new
// format replaces `format` only when the chunk is well formed: a 17-byte chunk, with no room for
// cbSize, is refused. The header pre-scan (wav_header.cpp) walks chunks by its own, looser rules
// and takes that chunk; the two differ on purpose, as each keeps its own callers' outcomes, so do
// not merge them.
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

}  // namespace

// "RIFF" or "RIFX" <size, not checked> "WAVE" <chunks>.
bool parseRiff(const Source& source, WavContainer container, ParsedHeader& header) {
  const Framing framing = container == WavContainer::rifx ? Framing::rifx : Framing::riff;
  header.container = container;
  header.big_endian_samples = framing == Framing::rifx;
  if (!walkWaveChunks(source, 12, framing, header)) return false;
  header.data_size_unfinalised = isUnfinalisedDataSize(header.declared_data_bytes);
  return true;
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
  header.data_size_unfinalised = isUnfinalisedDataSize(header.declared_data_bytes);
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

}  // namespace tv::detail
