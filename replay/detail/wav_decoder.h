// The loader's WAV decoder: RIFF, RIFX, RF64, Wave64 and AIFF/AIFC containers read into
// interleaved 32-bit floats. Internal to the library; the loader and the probe are its only users.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "replay/detail/frame_reader.h"
#include "replay/wav_source.h"

namespace tv::detail {

// How stored samples become floats; every other format reads as nothing.
enum class SampleCoding { none, pcm16, half_float, float32 };

// One open file. Not copyable; close() runs at most once and the destructor closes what is open.
class WavDecoder final : public FrameReader {
 public:
  WavDecoder() = default;
  WavDecoder(const WavDecoder&) = delete;
  WavDecoder& operator=(const WavDecoder&) = delete;
  ~WavDecoder() override;

  // Opens `path` in its native form and parses the header; false when the file is not one the
  // decoder reads (nothing stays open then). An open decoder is closed first. With
  // `read_to_end`, a RIFF, RIFX or RF64 file whose data size was never finalised (see
  // isUnfinalisedDataSize) holds every whole frame from the start of its data to the end of the
  // file, and any frame count its header announces is ignored.
  bool open(const std::filesystem::path& path, bool read_to_end = false);

  // True when the open file's data is read to the end of the file, its size never finalised.
  bool readsToEnd() const { return reads_to_end_; }

  // The format of the open file (all zero when none is open).
  const WavSourceInfo& format() const override { return format_; }

  // Whole frames a read from the start of the sample data can deliver: the frames the file really
  // holds within its data chunk, or 0 for a format that reads as nothing. The loader compares the
  // announced frames with it before allocating, so that a tiny file announcing a huge count is
  // refused.
  std::uint64_t framesAvailable() const;

  // Reads up to `frames` frames from the current position as interleaved floats into `out`
  // (room for frames * channels values); returns the frames read. A read cut short (a file that
  // shrank after it was opened) may leave bytes of a partial frame in `out` after the frames
  // returned. Formats the decoder cannot turn into floats read 0 frames.
  std::uint64_t readFramesF32(std::uint64_t frames, float* out) override;

  // Reads are positioned, so this only moves the position.
  bool seekFrame(std::uint64_t frame) override;

  void close();

 private:
  int fd_ = -1;
  WavSourceInfo format_;
  SampleCoding coding_ = SampleCoding::none;
  bool big_endian_ = false;        // byte order of the stored samples
  std::uint64_t data_offset_ = 0;  // first byte of sample data
  std::uint64_t data_frames_ = 0;  // whole frames of data the file really holds
  std::uint64_t bytes_per_frame_ = 0;
  std::uint64_t frames_read_ = 0;
  bool reads_to_end_ = false;
  std::vector<unsigned char> block_;  // stored bytes of one read block, kept between reads
};

}  // namespace tv::detail
