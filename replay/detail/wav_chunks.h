// The decoder's shared chunk reader: positioned reads of an open file, byte-order loads, chunk
// headers in each container's framing, and what a parsed header gives. The container families
// (wav_riff.cpp: RIFF, RIFX, RF64, Wave64; wav_aiff.cpp: AIFF, AIFC) parse over it, and
// wav_decoder.cpp picks the family and reads the samples. Internal to the decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "replay/wav_source.h"

namespace tv::detail {

// Format tags the decoder tells apart.
inline constexpr std::uint16_t kTagPcm = 1;
inline constexpr std::uint16_t kTagAdpcm = 2;
inline constexpr std::uint16_t kTagIeeeFloat = 3;
inline constexpr std::uint16_t kTagAlaw = 6;
inline constexpr std::uint16_t kTagMulaw = 7;
inline constexpr std::uint16_t kTagImaAdpcm = 0x11;
inline constexpr std::uint16_t kTagExtensible = 0xFFFE;

// Bytes read at open for the header walk; chunks beyond them are read where they lie.
inline constexpr std::size_t kHeadBytes = 4096;

// ---- Byte access ---------------------------------------------------------------------------

// The unsigned value of `count` (at most 8) bytes in the given byte order.
std::uint64_t loadUnsigned(const unsigned char* bytes, std::size_t count, bool big_endian);
std::uint16_t load16(const unsigned char* bytes, bool big_endian);
std::uint32_t load32(const unsigned char* bytes, bool big_endian);
std::uint64_t load64(const unsigned char* bytes, bool big_endian);

// True when the four bytes at `bytes` are `four_cc`.
bool sameText(const unsigned char* bytes, const char* four_cc);

// Reads up to `count` bytes at `offset`, retrying after interruptions and partial reads; returns
// the bytes read, fewer only at the end of the file or on an error.
std::size_t readFully(int fd, std::uint64_t offset, unsigned char* out, std::size_t count);

// The open file, its length and its first bytes. Every header field is read at an absolute
// offset.
struct Source {
  int fd = -1;
  std::uint64_t size = 0;
  std::array<unsigned char, kHeadBytes> head{};
  std::size_t head_size = 0;
};

// Copies `count` bytes at `offset` into `out`; false when they do not all lie within the file.
bool readAt(const Source& source, std::uint64_t offset, unsigned char* out, std::size_t count);

// Opens `path` read-only into `source` and reads its first bytes; false when it does not open or
// is not a regular file (`source.fd` may then hold a descriptor the caller closes).
bool openRegularFile(const std::filesystem::path& path, Source& source);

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
  bool data_size_unfinalised = false;     // RIFF, RIFX or RF64 data size left at a placeholder
};

// True for the data sizes a writer leaves in place until it finalises the header: 0 and
// 0xFFFFFFFF (and the 64-bit all-ones of an RF64 "ds64" chunk).
bool isUnfinalisedDataSize(std::uint64_t size);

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

// True when the framing's size fields (and a RIFX file's "fmt " fields) are big-endian.
bool bigEndianFields(Framing framing);

// True when the 16 bytes at `id` are the Wave64 GUID of `four_cc`.
bool isWave64Guid(const unsigned char* id, const char* four_cc);

// Reads the chunk header at `offset` into `chunk`; false when it does not lie within the file or
// (Wave64) its size is smaller than the header.
bool readChunk(const Source& source, std::uint64_t offset, Framing framing, Chunk& chunk);

// Offset of the chunk after `chunk` (its body, then the pad). False when the body runs past the
// end of the file, where no further chunk can start.
bool nextChunkOffset(const Source& source, const Chunk& chunk, Framing framing,
                     std::uint64_t& offset);

// ---- Container families --------------------------------------------------------------------
// Each parses the file's header into `header`; false when the header is not one it reads.

// "RIFF" or "RIFX" ... "WAVE" (`container` says which).
bool parseRiff(const Source& source, WavContainer container, ParsedHeader& header);
// "RF64" ... "WAVE"; `head` holds the file's first 12 bytes.
bool parseRf64(const Source& source, const unsigned char* head, ParsedHeader& header);
// The Wave64 "riff" GUID ...
bool parseWave64(const Source& source, ParsedHeader& header);
// "FORM" ... "AIFF" or "AIFC"; `head` holds the file's first 12 bytes.
bool parseAiff(const Source& source, const unsigned char* head, ParsedHeader& header);

}  // namespace tv::detail
