// The loader's WAV decoder: RIFF, RIFX, RF64, Wave64 and AIFF/AIFC containers read into
// interleaved 32-bit floats. Internal to the library; the loader and the probe are its only users.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "replay/loading.h"

namespace tv::detail {

// The five facts the loader reads once a file is open, plus the container.
struct WavFormat {
  WavContainer container = WavContainer::riff;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t translated_format_tag = 0;
  std::uint64_t total_frames = 0;
};

// One open file. Not copyable; close() runs at most once and the destructor closes what is open.
class WavDecoder {
 public:
  WavDecoder() = default;
  WavDecoder(const WavDecoder&) = delete;
  WavDecoder& operator=(const WavDecoder&) = delete;
  ~WavDecoder();

  // Opens `path` in its native form and parses the header; false when the file is not one the
  // decoder reads (nothing stays open then).
  bool open(const std::filesystem::path& path);

  const WavFormat& format() const { return format_; }

  // Whole frames the file really holds from the start of its sample data. The loader compares
  // total_frames with it before allocating, so that a tiny file announcing a huge count is refused.
  std::uint64_t framesAvailable() const;

  // Reads up to `frames` frames from the current position as interleaved floats into `out`
  // (room for frames * channels values); returns the frames read. Formats the decoder cannot turn
  // into floats read 0 frames.
  std::uint64_t readFramesF32(std::uint64_t frames, float* out);

  void close();

 private:
  std::FILE* file_ = nullptr;
  WavFormat format_;
  std::uint64_t data_offset_ = 0;       // first byte of sample data
  std::uint64_t data_bytes_ = 0;        // sample data bytes the file really holds
  std::uint64_t bytes_per_frame_ = 0;
  std::uint64_t frames_read_ = 0;
  bool big_endian_ = false;
};

}  // namespace tv::detail
