// What the loading pass reads frames from: the WAV decoder, or the libsndfile decoder for the
// compressed formats. Internal to the library.
#pragma once

#include <cstdint>

#include "replay/wav_source.h"

namespace tv::detail {

// An open source of interleaved float frames.
class FrameReader {
 public:
  virtual ~FrameReader() = default;

  // The format of the open source; `frames` is how many frames the loading pass asks for.
  virtual const WavSourceInfo& format() const = 0;

  // Reads up to `frames` frames from the current position as interleaved floats into `out` (room
  // for frames * channels values); returns the frames read, fewer only when the source ends early
  // or fails.
  virtual std::uint64_t readFramesF32(std::uint64_t frames, float* out) = 0;

  // Moves the read position to frame `frame` (counted from the start of the stream) of a source
  // nothing was read from yet, so that a replay can start part-way into a long file; the frames
  // then read are those a read from the start would give there. False when the source cannot get
  // there (it holds fewer frames, or its stream cannot be decoded that far).
  virtual bool seekFrame(std::uint64_t frame) = 0;

 protected:
  FrameReader() = default;
  FrameReader(const FrameReader&) = default;
  FrameReader& operator=(const FrameReader&) = default;
};

}  // namespace tv::detail
