// The decoder of the compressed formats (FLAC, Ogg Vorbis, Ogg Opus, MPEG audio), read through
// libsndfile into interleaved 32-bit floats. A build without libsndfile keeps the class, whose
// open() then says that the build cannot read the format. Internal to the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "replay/detail/frame_reader.h"
#include "replay/wav_source.h"

namespace tv::detail {

// True when this build reads the compressed formats.
bool sndfileAvailable();

// One open file. Not copyable; close() runs at most once and the destructor closes what is open.
class SndfileDecoder final : public FrameReader {
 public:
  SndfileDecoder() = default;
  SndfileDecoder(const SndfileDecoder&) = delete;
  SndfileDecoder& operator=(const SndfileDecoder&) = delete;
  ~SndfileDecoder() override;

  // Opens `path`, whose first bytes name `container` (flac, ogg or mpeg), and reads its format.
  // Returns why it cannot be read (the open failed, a codec other than the container's known
  // ones, no channels, no rate, a length the stream does not tell), with nothing left open; or
  // nothing, with the file open. An open decoder is closed first.
  std::optional<std::string> open(const std::filesystem::path& path, WavContainer container);

  // The format of the open file (all zero when none is open); frames is the length the stream
  // announces.
  const WavSourceInfo& format() const override { return format_; }

  // Reads up to `frames` frames as interleaved floats (libsndfile's own float decoding, full scale
  // at 1.0); fewer at the end of the stream or where it cannot be decoded further.
  std::uint64_t readFramesF32(std::uint64_t frames, float* out) override;

  // FLAC seeks to the frame; the lossy codecs decode from the start and drop the frames before
  // it, as their decoders' seeks are not guaranteed to land on the very sample.
  bool seekFrame(std::uint64_t frame) override;

  // Why the file gave fewer frames than it announced: the frames decoded, the frames announced
  // and libsndfile's reason when it gave one.
  std::string shortReadMessage() const;

  void close();

 private:
  void* file_ = nullptr;  // the SNDFILE, kept opaque so that this header needs no libsndfile
  WavSourceInfo format_;
  std::uint64_t frames_read_ = 0;
  std::string failure_;  // libsndfile's reason for the last read cut short, if it gave one
};

}  // namespace tv::detail
