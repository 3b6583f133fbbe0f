// The plan of a mix, drawn whole from the seed before anything is rendered: which background,
// which stretch of it, which clips (and room responses) where. Every level is rendered from the
// same plan, so the levels differ only in the clips' gain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mix/settings.h"
#include "mix/sources.h"

namespace tv {

// splitmix64: a generator whose numbers are defined by this code alone (the standard library's
// distributions differ between implementations), so a seed gives the same plan everywhere.
class MixRandom {
 public:
  explicit MixRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [0, bound) by rejection, so no value is favoured; `bound` must be at least 1.
  std::uint64_t below(std::uint64_t bound);

 private:
  std::uint64_t state_;
};

// One clip in a file: which clip and response, and the sample at which the clip starts.
struct MixPlacement {
  std::size_t clip = 0;
  std::optional<std::size_t> rir;
  std::uint64_t start = 0;
};

// One output file: its name (relative to a level's folder), the stretch of background it takes,
// and its clips in time order. A negative file has no clips and is written once.
struct MixFilePlan {
  std::string name;
  std::size_t background = 0;
  std::uint64_t offset = 0;  // first background sample taken
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
  bool negative = false;
  std::vector<MixPlacement> placements;
};

// Draws the files from the seed: the clips (each `repeat` times, each with a response when there
// are some) in a shuffled order, file after file; each file takes a background, a stretch of it
// (when `length_s` is shorter), and as many of the next clips as fit (at most `per_file`), spaced
// by at least `min_gap_s` and `edge_s` from the ends, the spare time spread at random. Then the
// negative files, until `negatives_h` hours. Refuses, naming the file, a clip that does not fit
// its background and a background shorter than `length_s`.
std::optional<MixProblem> planMix(const MixSettings& settings, const MixInputs& inputs,
                                  std::vector<MixFilePlan>& plan);

// Where `file` is written at `level`, relative to OUT (also its key in the manifest):
// "<level>/<name>", or "negatives/<name>" for a negative file.
std::string mixKey(const MixFilePlan& file, const SnrLevel& level);

// The length of clip `clip` as placed at `rate`: grown by the response's length less one when it
// has one.
std::uint64_t placedLength(const MixInputs& inputs, std::size_t clip,
                           std::optional<std::size_t> rir, std::uint32_t rate);

}  // namespace tv
