// The header sniff walks chunks with the decoder's chunk reader (readChunk, nextChunkOffset), which
// checks each size against the file before it gives the next offset; only what it reads from the
// chunks it finds is its own, and looser than the decoder's: it names what a refused file is.
#include "replay/format_sniff.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "replay/detail/wav_chunks.h"

namespace tv {
namespace {

using detail::Chunk;
using detail::ChunkKind;
using detail::Framing;
using detail::Source;

// A data size a writer leaves when it cannot seek back to the header (a pipe, a live stream).
constexpr std::uint64_t kUnsetDataSize = 0xFFFFFFFFu;
// Where the Wave64 chunks start: after the "riff" GUID, its size and the "wave" GUID.
constexpr std::uint64_t kWave64FirstChunk = 40;

// The descriptor of an opened Source, closed on the way out.
struct OpenSource {
  Source source;
  ~OpenSource() {
    if (source.fd >= 0) ::close(source.fd);
  }
};

// `count` (at most 8) bytes at `offset`, in the given byte order; 0 when they lie past the end.
std::uint64_t fieldAt(const Source& source, std::uint64_t offset, std::size_t count,
                      bool big_endian) {
  std::array<unsigned char, 8> bytes{};
  if (!detail::readAt(source, offset, bytes.data(), count)) return 0;
  return detail::loadUnsigned(bytes.data(), count, big_endian);
}

std::string textAt(const Source& source, std::uint64_t offset, std::size_t count) {
  std::string text(count, '\0');
  if (!detail::readAt(source, offset, reinterpret_cast<unsigned char*>(text.data()), count)) {
    return "";
  }
  return text;
}

void readFormat(const Source& source, const Chunk& chunk, bool big_endian, HeaderProbe& probe) {
  std::array<unsigned char, 16> base{};
  if (chunk.body_size < base.size() ||
      !detail::readAt(source, chunk.body_start, base.data(), base.size())) {
    return;
  }
  probe.has_format = true;
  probe.format_tag = detail::load16(&base[0], big_endian);
  probe.channels = detail::load16(&base[2], big_endian);
  probe.sample_rate = detail::load32(&base[4], big_endian);
  probe.bits = detail::load16(&base[14], big_endian);
  if (probe.format_tag == detail::kTagExtensible && chunk.body_size >= 40) {
    probe.format_tag = static_cast<std::uint16_t>(fieldAt(source, chunk.body_start + 24, 2, false));
  }
}

void foundData(std::uint64_t size, std::uint64_t body, HeaderProbe& probe) {
  probe.data_before_format = !probe.has_format;
  probe.data_size = size;
  probe.data_offset = body;
}

// The whole-number part of the 80-bit extended float at `offset` (AIFF's sample rate).
std::uint32_t extendedRate(const Source& source, std::uint64_t offset) {
  const int exponent = static_cast<int>(fieldAt(source, offset, 2, true) & 0x7FFF) - 16383;
  const std::uint64_t mantissa = fieldAt(source, offset + 2, 8, true);
  if (exponent < 0 || exponent > 31) return 0;
  return static_cast<std::uint32_t>(mantissa >> (63 - exponent));
}

// COMM: channels, frame count, bits, an 80-bit rate, then (AIFC) the compression type.
void readComm(const Source& source, const Chunk& chunk, HeaderProbe& probe) {
  std::array<unsigned char, 18> base{};
  if (chunk.body_size < base.size() ||
      !detail::readAt(source, chunk.body_start, base.data(), base.size())) {
    return;
  }
  probe.has_format = true;
  probe.format_tag = 1;
  probe.channels = detail::load16(&base[0], true);
  probe.bits = detail::load16(&base[6], true);
  probe.sample_rate = extendedRate(source, chunk.body_start + 8);
  if (probe.magic == "AIFC" && chunk.body_size >= 22) {
    probe.compression = textAt(source, chunk.body_start + 18, 4);
  }
}

// The RF64 data size, kept in the "ds64" chunk that must come first.
std::uint64_t rf64DataSize(const Source& source, std::uint64_t declared) {
  Chunk first;
  if (declared != kUnsetDataSize || !detail::readChunk(source, 12, Framing::riff, first) ||
      first.kind != ChunkKind::ds64) {
    return declared;
  }
  return fieldAt(source, first.body_start + 8, 8, false);
}

// Walks the chunks from `offset` in `framing` up to the first data chunk.
void walkChunks(const Source& source, std::uint64_t offset, Framing framing, HeaderProbe& probe) {
  Chunk chunk;
  while (detail::readChunk(source, offset, framing, chunk)) {
    if (chunk.kind == ChunkKind::data && framing == Framing::aiff) {
      // SSND: an offset and a block size, then the samples from that offset.
      if (chunk.body_size >= 8) {
        const std::uint64_t skip = fieldAt(source, chunk.body_start, 4, true);
        const std::uint64_t held = chunk.body_size - 8;
        return foundData(held - std::min(skip, held), chunk.body_start + 8 + skip, probe);
      }
    } else if (chunk.kind == ChunkKind::data) {
      const bool rf64 = probe.magic == "RF64";
      return foundData(rf64 ? rf64DataSize(source, chunk.body_size) : chunk.body_size,
                       chunk.body_start, probe);
    } else if (chunk.kind == ChunkKind::format && framing == Framing::aiff) {
      readComm(source, chunk, probe);
    } else if (chunk.kind == ChunkKind::format) {
      readFormat(source, chunk, framing == Framing::rifx, probe);
    }
    if (!detail::nextChunkOffset(source, chunk, framing, offset)) return;
  }
}

}  // namespace

std::optional<HeaderProbe> probeHeaderOf(const std::filesystem::path& path) {
  OpenSource open;
  const Source& source = open.source;
  if (!detail::openRegularFile(path, open.source)) return std::nullopt;
  HeaderProbe probe;
  probe.file_size = source.size;
  probe.first_bytes = textAt(source, 0, std::min<std::uint64_t>(4, source.size));
  const std::string& magic = probe.first_bytes;
  const std::string form = textAt(source, 8, 4);
  if ((magic == "RIFF" || magic == "RIFX" || magic == "RF64") && form == "WAVE") {
    probe.magic = magic;
    walkChunks(source, 12, magic == "RIFX" ? Framing::rifx : Framing::riff, probe);
  } else if (magic == "riff" && source.size >= kWave64FirstChunk) {
    probe.magic = "W64";
    walkChunks(source, kWave64FirstChunk, Framing::wave64, probe);
  } else if (magic == "FORM" && (form == "AIFF" || form == "AIFC")) {
    probe.magic = form;
    walkChunks(source, 12, Framing::aiff, probe);
  }
  return probe;
}

}  // namespace tv
