// Rendering of a planned file: the background stretch with the clips added at each level's gain,
// as 16-bit samples, with the events (active spans) and the scale of the clipping fix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "mix/plan.h"
#include "mix/settings.h"
#include "mix/sources.h"

namespace tv {

// A placed clip as written: its active span in the file (samples, end exclusive), the gain it got.
struct MixedEvent {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  double gain = 1.0;
};

// One output file at one level: its samples as 16-bit little-endian PCM (the "data" bytes of a
// mono 16-bit WAV file at the file's rate, for writeWav), the events, and the scale of the
// clipping fix (1: none).
struct MixedFile {
  std::vector<std::uint8_t> pcm;
  std::vector<MixedEvent> events;
  double scale = 1.0;
};

// Renders `file` at every level of `settings` into `mixed` (resized to one per level, in order; a
// negative file once, its background as it is). The sample buffers `mixed` already holds are
// reused: rendering file after file into the same vector takes no fresh memory for the samples.
// Sample values become round(x * 32768), so a background at the output rate passes unchanged.
// Refuses, naming the background, a level it cannot give (silent under a clip); and, naming the
// file as `<level>/<name>`, a mix that would clip when `clip_fix` is off.
std::optional<MixProblem> renderMixFile(const MixSettings& settings, const MixInputs& inputs,
                                        const MixFilePlan& file, std::vector<MixedFile>& mixed);

// Creates or overwrites `path` (its directory must exist) with a mono 16-bit WAV file at `rate`
// holding `pcm` (MixedFile::pcm): the header of writeWav, then the bytes as they are, without
// copying them. True when the file opened and all bytes were written.
bool writeMixedWav(const std::filesystem::path& path, std::uint32_t rate,
                   const std::vector<std::uint8_t>& pcm);

}  // namespace tv
