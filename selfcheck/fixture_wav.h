// Writer of the self-check's WAV fixtures: a canonical 44-byte header followed by a raw body.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// Creates or overwrites `path` (its directory must exist) with a RIFF/WAVE file holding one 16-byte
// "fmt " chunk and one "data" chunk whose body is `bytes`, unchanged and without a pad byte. The
// "data" size is `declared_data_size` when non-zero, else the body's length (low 32 bits); the RIFF
// size is that plus 36, and the byte rate and block align follow from `bits_per_sample / 8`, all in
// wrapping unsigned arithmetic. No argument is checked. Returns true when the file opened and the
// stream was still good after the body was written.
bool writeWav(const std::filesystem::path& path, std::uint16_t format_tag, std::uint16_t channels,
              std::uint32_t sample_rate, std::uint16_t bits_per_sample,
              const std::vector<std::uint8_t>& bytes, std::uint32_t declared_data_size = 0);
