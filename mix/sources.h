// What a mix reads: the clips, backgrounds and room responses found under their folders, loaded
// as mono samples at the output rate with the loader's own downmix and rate conversion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mix/background.h"
#include "mix/settings.h"

namespace tv {

// One input recording: where it is, its name relative to its folder option ('/' separators), and
// the label it gives (the clip's folder under --clips; empty for a file at the top).
struct MixSource {
  std::filesystem::path path;
  std::string name;
  std::string label;
};

// The ".wav" files below `dir` (recursively, links followed), sorted by name. Throws
// std::filesystem::filesystem_error when the walk fails.
std::vector<MixSource> findMixSources(const std::filesystem::path& dir);

// One input as mono samples at one rate.
struct MixAudio {
  std::uint32_t rate = 0;
  std::vector<float> samples;
};

// A refusal of the inputs: the file it concerns and why.
struct MixProblem {
  std::filesystem::path file;
  std::string message;
};

// Loads `source` as mono at `rate` (0: its own rate) with the loader's own downmix and rate
// conversion, without a duration limit. Returns the samples or the reason the file was refused.
std::optional<MixProblem> loadMixAudio(const MixSource& source, std::uint32_t rate,
                                       MixAudio& audio);

// Everything a mix reads, loaded: backgrounds at the output rate, and the clips and room
// responses at every output rate in use.
struct MixInputs {
  std::vector<MixSource> clip_sources;
  std::vector<MixSource> background_sources;
  std::vector<MixSource> rir_sources;  // empty: no room responses
  std::vector<MixAudio> backgrounds;
  std::vector<BackgroundIndex> background_index;         // parallel to backgrounds
  std::map<std::uint32_t, std::vector<MixAudio>> clips;  // by rate, in clip_sources' order
  std::map<std::uint32_t, std::vector<MixAudio>> rirs;   // by rate, in rir_sources' order
};

// Loads the sources into `inputs` (its *_sources set by the caller) and indexes the backgrounds.
// Refuses, naming the file: an unreadable file, a silent clip or room response, an empty
// background.
std::optional<MixProblem> loadMixInputs(const MixSettings& settings, MixInputs& inputs);

}  // namespace tv
