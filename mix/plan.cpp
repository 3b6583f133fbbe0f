#include "mix/plan.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "mix/levels.h"

namespace tv {
namespace {

std::string numbered(const char* prefix, std::size_t index) {
  char text[48];
  std::snprintf(text, sizeof text, "%s_%04zu.wav", prefix, index);
  return text;
}

// A clip still to be placed, with its response.
struct Pending {
  std::size_t clip = 0;
  std::optional<std::size_t> rir;
};

// Every clip `repeat` times, each with a response drawn when there are some, then shuffled.
std::vector<Pending> shuffledClips(const MixSettings& settings, const MixInputs& inputs,
                                   MixRandom& random) {
  std::vector<Pending> queue;
  for (std::uint32_t round = 0; round < settings.repeat; ++round) {
    for (std::size_t clip = 0; clip < inputs.clip_sources.size(); ++clip) {
      Pending pending{clip, std::nullopt};
      if (!inputs.rir_sources.empty()) pending.rir = random.below(inputs.rir_sources.size());
      queue.push_back(pending);
    }
  }
  for (std::size_t i = queue.size(); i > 1; --i) std::swap(queue[i - 1], queue[random.below(i)]);
  return queue;
}

// Draws a background and a stretch of it for `file` (at most `at_most_s` seconds when given);
// the problem when the background is shorter than --length.
std::optional<MixProblem> takeBackground(const MixSettings& settings, const MixInputs& inputs,
                                         MixRandom& random, std::optional<double> at_most_s,
                                         MixFilePlan& file) {
  file.background = random.below(inputs.backgrounds.size());
  const MixAudio& background = inputs.backgrounds[file.background];
  file.rate = background.rate;
  const std::uint64_t available = background.samples.size();
  file.frames = settings.length_s > 0 ? framesOf(settings.length_s, file.rate) : available;
  if (file.frames > available) {
    return MixProblem{inputs.background_sources[file.background].path,
                      "is shorter (" + secondsText(available, file.rate) + ") than --length " +
                          secondsText(file.frames, file.rate)};
  }
  if (at_most_s) file.frames = std::min(file.frames, framesOf(*at_most_s, file.rate));
  file.offset = random.below(available - file.frames + 1);
  return std::nullopt;
}

MixProblem clipTooLong(const MixInputs& inputs, const Pending& clip, const MixFilePlan& file,
                       std::uint64_t edge) {
  return MixProblem{
      inputs.clip_sources[clip.clip].path,
      "is longer (" + secondsText(placedLength(inputs, clip.clip, clip.rir, file.rate), file.rate) +
          (clip.rir ? ", with its room response" : "") + ") than background " +
          inputs.background_sources[file.background].name + " leaves room for (" +
          secondsText(file.frames, file.rate) + " less 2 x --edge " + secondsText(edge, file.rate) +
          ")"};
}

// Places the clips of `queue` from `next` on into `file` as long as they fit; returns the index of
// the first clip left for the next file, or the problem when not even one fits.
std::optional<MixProblem> fillFile(const MixSettings& settings, const MixInputs& inputs,
                                   const std::vector<Pending>& queue, MixRandom& random,
                                   std::size_t& next, MixFilePlan& file) {
  const std::uint64_t edge = framesOf(settings.edge_s, file.rate);
  const std::uint64_t gap = framesOf(settings.min_gap_s, file.rate);
  std::uint64_t used = 2 * edge;
  std::vector<std::uint64_t> lengths;
  while (next < queue.size() && lengths.size() < settings.per_file) {
    const std::uint64_t length = placedLength(inputs, queue[next].clip, queue[next].rir, file.rate);
    const std::uint64_t needed = used + length + (lengths.empty() ? 0 : gap);
    if (needed > file.frames) break;
    used = needed;
    lengths.push_back(length);
    file.placements.push_back({queue[next].clip, queue[next].rir, 0});
    ++next;
  }
  if (lengths.empty()) return clipTooLong(inputs, queue[next], file, edge);
  // The spare time is spread by sorted uniform draws: clip k moves by the k-th smallest.
  const std::uint64_t spare = file.frames - used;
  std::vector<std::uint64_t> shifts;
  for (std::size_t k = 0; k < lengths.size(); ++k) shifts.push_back(random.below(spare + 1));
  std::sort(shifts.begin(), shifts.end());
  std::uint64_t at = edge;
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    file.placements[k].start = at + shifts[k];
    at += lengths[k] + gap;
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t MixRandom::next() {
  state_ += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t MixRandom::below(std::uint64_t bound) {
  // Values from the top partial stretch of 2^64 would favour the low results: they are drawn again.
  const std::uint64_t limit =
      std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % bound;
  std::uint64_t value = next();
  while (value >= limit) value = next();
  return value % bound;
}

std::string mixKey(const MixFilePlan& file, const SnrLevel& level) {
  return (file.negative ? std::string("negatives") : level.text) + "/" + file.name;
}

std::uint64_t placedLength(const MixInputs& inputs, std::size_t clip,
                           std::optional<std::size_t> rir, std::uint32_t rate) {
  std::uint64_t length = inputs.clips.at(rate)[clip].samples.size();
  if (rir) length += inputs.rirs.at(rate)[*rir].samples.size() - 1;
  return length;
}

std::optional<MixProblem> planMix(const MixSettings& settings, const MixInputs& inputs,
                                  std::vector<MixFilePlan>& plan) {
  MixRandom random(settings.seed);
  const std::vector<Pending> queue = shuffledClips(settings, inputs, random);
  std::size_t next = 0;
  while (next < queue.size()) {
    MixFilePlan file;
    file.name = numbered("mix", plan.size());
    if (auto problem = takeBackground(settings, inputs, random, std::nullopt, file)) {
      return problem;
    }
    if (auto problem = fillFile(settings, inputs, queue, random, next, file)) return problem;
    plan.push_back(std::move(file));
  }

  double remaining_s = settings.negatives_h * 3600.0;
  for (std::size_t index = 0; remaining_s > 0.0; ++index) {
    MixFilePlan file;
    file.name = numbered("neg", index);
    file.negative = true;
    if (auto problem = takeBackground(settings, inputs, random, remaining_s, file)) {
      return problem;
    }
    if (file.frames == 0) break;
    remaining_s -= static_cast<double>(file.frames) / file.rate;
    plan.push_back(std::move(file));
  }
  return std::nullopt;
}

}  // namespace tv
