// The RIFF header pre-scan: reads chunk headers only, so its cost does not grow with the audio.
// It walks chunks by its own rules, not the decoder's (wav_riff.cpp): it reads the first 16
// bytes of any "fmt " chunk and skips the rest, so it takes a 17-byte "fmt " chunk that the
// decoder refuses, and it knows only little-endian RIFF. The difference is on purpose: the
// declared-duration check depends on exactly these rules, so do not merge the two walks.
#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

#include "replay/loading.h"

namespace tv {
namespace {

using Id = std::array<char, 4>;

bool rd_id(std::ifstream& f, Id& id) {
  f.read(id.data(), static_cast<std::streamsize>(id.size()));
  return !f.fail();
}

// Reads `N` little-endian bytes into `out`; leaves `out` alone when the read comes up short.
template <std::size_t N, typename T>
bool rd_le(std::ifstream& f, T& out) {
  std::array<unsigned char, N> b{};
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(N));
  if (f.fail()) return false;
  std::uint64_t value = 0;
  for (std::size_t i = N; i-- > 0;) value = (value << 8) | b[i];
  out = static_cast<T>(value);
  return true;
}

bool rd_u32(std::ifstream& f, std::uint32_t& out) { return rd_le<4>(f, out); }
bool rd_u16(std::ifstream& f, std::uint16_t& out) { return rd_le<2>(f, out); }

bool is(const Id& id, const char* text) { return std::memcmp(id.data(), text, id.size()) == 0; }

void skip(std::ifstream& f, std::uint64_t bytes) {
  f.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
}

}  // namespace

bool readWavHeader(const std::filesystem::path& path, std::uint64_t& data_size,
                   std::uint16_t& channels, std::uint32_t& sample_rate,
                   std::uint16_t& bits_per_sample) {
  // Opening a FIFO for reading would wait for a writer: only a regular file is opened.
  std::error_code not_regular;
  if (!std::filesystem::is_regular_file(path, not_regular)) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f.is_open()) return false;

  Id riff{};
  std::uint32_t riff_size = 0;
  Id wave{};
  if (!rd_id(f, riff) || !is(riff, "RIFF")) return false;
  if (!rd_u32(f, riff_size)) return false;
  if (!rd_id(f, wave) || !is(wave, "WAVE")) return false;

  bool have_fmt = false;
  bool have_data = false;
  while (!f.fail() && !(have_fmt && have_data)) {
    Id id{};
    std::uint32_t chunk_size = 0;
    if (!rd_id(f, id) || !rd_u32(f, chunk_size)) break;
    if (is(id, "fmt ")) {
      std::uint16_t fmt_tag = 0;
      std::uint16_t fmt_channels = 0;
      std::uint32_t fmt_rate = 0;
      std::uint32_t byte_rate_unused = 0;
      std::uint16_t block_align_unused = 0;
      std::uint16_t bps = 0;
      if (!rd_u16(f, fmt_tag) || !rd_u16(f, fmt_channels) || !rd_u32(f, fmt_rate) ||
          !rd_u32(f, byte_rate_unused) || !rd_u16(f, block_align_unused) || !rd_u16(f, bps)) {
        break;
      }
      channels = fmt_channels;
      sample_rate = fmt_rate;
      bits_per_sample = bps;
      have_fmt = true;
      if (chunk_size > 16) skip(f, chunk_size - 16u);
      if (chunk_size % 2 == 1) skip(f, 1);
    } else if (is(id, "data")) {
      data_size = chunk_size;
      have_data = true;
      break;
    } else {
      skip(f, std::uint64_t{chunk_size} + chunk_size % 2);
    }
  }
  return have_fmt && have_data;
}

}  // namespace tv
