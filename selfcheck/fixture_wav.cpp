#include "selfcheck/fixture_wav.h"

#include <fstream>

namespace {

// Little-endian writers for the header's integers.
void w_u32(std::ofstream& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out.write(b, 4);
}

void w_u16(std::ofstream& out, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.write(b, 2);
}

}  // namespace

bool writeWav(const std::filesystem::path& path, std::uint16_t format_tag, std::uint16_t channels,
              std::uint32_t sample_rate, std::uint16_t bits_per_sample,
              const std::vector<std::uint8_t>& bytes, std::uint32_t declared_data_size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;

  const std::uint32_t data_size =
      declared_data_size != 0 ? declared_data_size : static_cast<std::uint32_t>(bytes.size());
  const std::uint32_t riff_size = data_size + 36u;
  const std::uint32_t bytes_per_sample = bits_per_sample / 8u;
  const std::uint32_t byte_rate = sample_rate * channels * bytes_per_sample;
  const auto block_align = static_cast<std::uint16_t>(channels * bytes_per_sample);

  out.write("RIFF", 4);
  w_u32(out, riff_size);
  out.write("WAVE", 4);
  out.write("fmt ", 4);
  w_u32(out, 16);
  w_u16(out, format_tag);
  w_u16(out, channels);
  w_u32(out, sample_rate);
  w_u32(out, byte_rate);
  w_u16(out, block_align);
  w_u16(out, bits_per_sample);
  out.write("data", 4);
  w_u32(out, data_size);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out.good();
}
