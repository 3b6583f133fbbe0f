// The decoder's shared chunk reader: positioned reads, byte-order loads and chunk headers in each
// container's framing. Headers are parsed with plain byte reads at absolute offsets, so no field
// is ever taken from beyond the end of the file; the file's first bytes are read once for the
// header walk, so that opening a file takes a few system calls.
#include "replay/detail/wav_chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tv::detail {
namespace {

// The twelve bytes that follow the four-character code in every Wave64 GUID but the outer "riff"
// one ("wave", "fmt ", "fact", "data").
constexpr std::array<unsigned char, 12> kWave64GuidTail = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                                           0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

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

}  // namespace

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

bool readAt(const Source& source, std::uint64_t offset, unsigned char* out, std::size_t count) {
  if (offset > source.size || count > source.size - offset) return false;
  if (offset + count <= source.head_size) {
    std::memcpy(out, source.head.data() + offset, count);
    return true;
  }
  return readFully(source.fd, offset, out, count) == count;
}

// Only regular files are decoded: a directory or a device opens but holds no header. The open
// does not block, so a FIFO without a writer is refused rather than waited on; for a regular file
// O_NONBLOCK changes nothing.
bool openRegularFile(const std::filesystem::path& path, Source& source) {
  // The native narrow form: a wide conversion would throw for non-ASCII names on POSIX.
  source.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (source.fd < 0) return false;
  struct stat info {};
  if (fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  source.size = static_cast<std::uint64_t>(info.st_size);
  const auto head_bytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(kHeadBytes, source.size));
  source.head_size = readFully(source.fd, 0, source.head.data(), head_bytes);
  return true;
}

bool isUnfinalisedDataSize(std::uint64_t size) {
  return size == 0 || size == 0xFFFFFFFFu || size == ~std::uint64_t{0};
}

// ---- Chunks --------------------------------------------------------------------------------

bool bigEndianFields(Framing framing) {
  return framing == Framing::rifx || framing == Framing::aiff;
}

bool isWave64Guid(const unsigned char* id, const char* four_cc) {
  return sameText(id, four_cc) &&
         std::memcmp(id + 4, kWave64GuidTail.data(), kWave64GuidTail.size()) == 0;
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

bool nextChunkOffset(const Source& source, const Chunk& chunk, Framing framing,
                     std::uint64_t& offset) {
  if (chunk.body_size > source.size - chunk.body_start) return false;
  const std::uint64_t alignment = framing == Framing::wave64 ? 8 : 2;
  offset =
      chunk.body_start + chunk.body_size + (alignment - chunk.body_size % alignment) % alignment;
  return true;
}

}  // namespace tv::detail
