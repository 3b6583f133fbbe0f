// The canonical 44-byte WAV header in front of the caller's sample bytes.
#include "replay/wav_writer.h"

#include <fstream>

namespace tv {
namespace {

// Writes the low `bytes` bytes of `value`, least significant first: 0x00010002 with 2 bytes gives
// 0x02, 0x00.
void putLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Copies exactly four chars with no terminator; the argument must hold at least four.
void putText(std::vector<std::uint8_t>& out, const char* four_cc) {
  out.insert(out.end(), four_cc, four_cc + 4);
}

// The 44 bytes in front of `data`.
std::vector<std::uint8_t> headerBytes(const WavLayout& layout,
                                      const std::vector<std::uint8_t>& data,
                                      std::uint32_t declared_data_size) {
  // 36 = 4 for "WAVE" + 8 for the "fmt " header + 16 for its body + 8 for the "data" header, so
  // the RIFF size is the file size minus 8.
  constexpr std::uint32_t kHeaderAfterRiffSize = 36;  // "WAVE", the "fmt " chunk, "data" + size
  // A declared size of 0 falls back to the data's length, whose cast keeps only the low 32 bits.
  const std::uint32_t data_size =
      declared_data_size != 0 ? declared_data_size : static_cast<std::uint32_t>(data.size());
  // Whole bytes only: 12 bits gives 1 byte per sample, 16 bits gives 2.
  const std::uint32_t bytes_per_sample = layout.bits_per_sample / 8u;
  const std::uint32_t block_align = layout.channels * bytes_per_sample;
  std::vector<std::uint8_t> bytes;
  putText(bytes, "RIFF");
  putLE(bytes, data_size + kHeaderAfterRiffSize, 4);
  putText(bytes, "WAVE");
  putText(bytes, "fmt ");
  putLE(bytes, 16, 4);
  putLE(bytes, layout.format_tag, 2);
  putLE(bytes, layout.channels, 2);
  putLE(bytes, layout.sample_rate, 4);
  // Byte rate = rate x block align: 48000 x (2 x 2) = 192000, wrapping in 32 bits.
  putLE(bytes, layout.sample_rate * block_align, 4);
  putLE(bytes, block_align, 2);
  putLE(bytes, layout.bits_per_sample, 2);
  putText(bytes, "data");
  putLE(bytes, data_size, 4);
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> wavFileBytes(const WavLayout& layout,
                                       const std::vector<std::uint8_t>& data,
                                       std::uint32_t declared_data_size) {
  // The header is built first, then the data appended, so the result holds a copy of `data`.
  std::vector<std::uint8_t> bytes = headerBytes(layout, data, declared_data_size);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

bool writeWav(const std::filesystem::path& path, const WavLayout& layout,
              const std::vector<std::uint8_t>& data, std::uint32_t declared_data_size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  // The header and the data written apart: a large recording is never copied.
  const std::vector<std::uint8_t> header = headerBytes(layout, data, declared_data_size);
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A failed header write sets failbit, so the data write does nothing and good() reports false.
  return out.good();
}

}  // namespace tv
