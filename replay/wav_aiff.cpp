// AIFF and AIFC: big-endian "FORM" files with a "COMM" chunk for the format and an "SSND" chunk
// for the samples.
#include <array>
#include <limits>

#include "replay/detail/wav_chunks.h"

namespace tv::detail {
namespace {

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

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

}  // namespace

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

}  // namespace tv::detail
