// A small WAV writer for test corpora and fixtures: one canonical RIFF/WAVE file (a 16-byte "fmt "
// chunk, then "data") around sample bytes the caller encodes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tv {

// The "fmt " fields of a file to write; the byte rate and block align follow from them.
struct WavLayout {
  std::uint16_t format_tag = 1;  // 1: integer PCM, 3: IEEE float
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  std::uint16_t bits_per_sample = 16;
};

// The bytes of a file holding `data` unchanged and without a pad byte: "RIFF", the RIFF size,
// "WAVE", a 16-byte "fmt " chunk, "data", the data size, `data`. The data size is
// `declared_data_size` when non-zero (a header may announce more or less than it holds), else the
// length of `data` (low 32 bits); the RIFF size is the data size plus 36, the block align
// channels x (bits / 8) and the byte rate that times the rate, all in wrapping unsigned
// arithmetic. No field is checked.
std::vector<std::uint8_t> wavFileBytes(const WavLayout& layout,
                                       const std::vector<std::uint8_t>& data,
                                       std::uint32_t declared_data_size = 0);

// Creates or overwrites `path` (its directory must exist) with wavFileBytes(layout, data,
// declared_data_size). True when the file opened and all bytes were written.
bool writeWav(const std::filesystem::path& path, const WavLayout& layout,
              const std::vector<std::uint8_t>& data, std::uint32_t declared_data_size = 0);

}  // namespace tv
