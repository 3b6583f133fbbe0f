// A stretch of a recording read from the file itself, in its own rate and channels (not the
// converted stream), with the bytes of a WAV file that holds the same samples: what a clip of a
// miss or a false accept is cut from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "replay/wav_source.h"
#include "replay/wav_writer.h"

namespace tv {

struct SourceSpan {
  WavSourceInfo source;           // the file's format as its decoder sees it
  std::uint64_t first_frame = 0;  // where the span starts in the file
  std::uint64_t frames = 0;       // frames read (the request clamped to the file's end)
  std::vector<float> samples;     // interleaved, as the loader decodes them (full scale at 1.0)
  // The narrowest coding that keeps every sample exactly: 16-bit integer PCM for sources of 16
  // bits or fewer, 16-bit float for 16-bit float sources, else 32-bit float. `data` holds
  // `samples` in it, little-endian, ready for writeWav.
  WavLayout layout;
  std::vector<std::uint8_t> data;
};

// Reads frames [first_frame, first_frame + frames) of `path` (clamped to the file's end) with the
// decoder its first bytes choose. Returns why it cannot (the file does not open or decode, or the
// decoder cannot move to `first_frame`), or nothing with `span` filled.
std::optional<std::string> readSourceSpan(const std::filesystem::path& path,
                                          std::uint64_t first_frame, std::uint64_t frames,
                                          SourceSpan& span);

// `span` folded to mono and converted to `rate` (the loader's linear conversion), as 16-bit PCM
// WAV file bytes: the small preview a page can embed.
std::vector<std::uint8_t> previewWav(const SourceSpan& span, std::uint32_t rate);

}  // namespace tv
