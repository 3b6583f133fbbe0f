// Source stage: the format of a recording as the decoder sees it once the file is open (container,
// codec, rate, channels, bits, format tag, frames), and the probe that reports it without decoding
// audio. The WAV decoder reads the first six containers; FLAC, Ogg and MPEG are read through
// libsndfile where the build has it (see audio_source.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tv {

enum class WavContainer { riff, rifx, rf64, wave64, aiff, aifc, flac, ogg, mpeg };

// "RIFF", "RIFX", "RF64", "W64", "AIFF", "AIFC", "FLAC", "Ogg" or "MPEG".
const char* containerName(WavContainer container);

// How the samples are coded: plain samples (every container the WAV decoder reads) or a codec.
enum class SourceCodec { pcm, flac, vorbis, opus, mp1, mp2, mp3 };

// "PCM", "FLAC", "Vorbis", "Opus", "MP1", "MP2" or "MP3".
const char* codecName(SourceCodec codec);

// What the decoder sees in a file once it opens it, without decoding any audio.
struct WavSourceInfo {
  WavContainer container = WavContainer::riff;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;  // container size of one sample; 0 for a lossy codec
  std::uint16_t format_tag = 0;       // translated: extensible files report their sub-format
  std::uint64_t frames = 0;           // the frame count the decoder announces
  SourceCodec codec = SourceCodec::pcm;
};

// Opens `path` with the loader's decoder and reports its format; nothing when it does not open.
std::optional<WavSourceInfo> probeWav(const std::filesystem::path& path);

}  // namespace tv
