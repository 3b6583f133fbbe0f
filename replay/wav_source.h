// Source stage: the format of a recording as the decoder sees it once the file is open (container,
// rate, channels, bits, format tag, frames), and the probe that reports it without decoding audio.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tv {

enum class WavContainer { riff, rifx, rf64, wave64, aiff, aifc };

// "RIFF", "RIFX", "RF64", "W64", "AIFF" or "AIFC".
const char* containerName(WavContainer container);

// What the decoder sees in a file once it opens it, without decoding any audio.
struct WavSourceInfo {
  WavContainer container = WavContainer::riff;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;  // container size of one sample
  std::uint16_t format_tag = 0;       // translated: extensible files report their sub-format
  std::uint64_t frames = 0;           // the frame count the decoder announces
};

// Opens `path` with the loader's decoder and reports its format; nothing when it does not open.
std::optional<WavSourceInfo> probeWav(const std::filesystem::path& path);

}  // namespace tv
