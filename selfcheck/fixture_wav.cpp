#include "selfcheck/fixture_wav.h"

#include "replay/wav_writer.h"

// The library's writer produces exactly the bytes documented in the header.
bool writeWav(const std::filesystem::path& path, std::uint16_t format_tag, std::uint16_t channels,
              std::uint32_t sample_rate, std::uint16_t bits_per_sample,
              const std::vector<std::uint8_t>& bytes, std::uint32_t declared_data_size) {
  return tv::writeWav(path, {format_tag, channels, sample_rate, bits_per_sample}, bytes,
                      declared_data_size);
}
