#include "mix/render.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <tuple>

#include "mix/convolution.h"
#include "mix/levels.h"
#include "mix/pcm.h"
#include "replay/wav_writer.h"

namespace tv {
namespace {

// The samples of a clip as placed: convolved with its room response when it has one.
std::vector<float> placedSound(const MixInputs& inputs, const MixPlacement& placement,
                               std::uint32_t rate) {
  const std::vector<float>& clip = inputs.clips.at(rate)[placement.clip].samples;
  if (!placement.rir) return clip;
  return convolve(clip, inputs.rirs.at(rate)[*placement.rir].samples);
}

// A clip ready to be mixed: its samples, where they start in the file, its active span and level.
struct PreparedClip {
  std::vector<float> sound;
  std::uint64_t start = 0;
  std::uint64_t span_first = 0;
  std::uint64_t span_end = 0;
  double level = 0.0;
  double background_rms = 0.0;  // of the background stretch under the active span
};

// Calls `visit(from, to)` for every stretch of the file that no clip covers, in order.
template <typename Visit>
void forEachGap(std::uint64_t frames, const std::vector<PreparedClip>& clips, Visit visit) {
  std::uint64_t from = 0;
  for (const PreparedClip& clip : clips) {
    visit(from, clip.start);
    from = clip.start + clip.sound.size();
  }
  visit(from, frames);
}

// The loudest sample of the file's background stretch where no clip lies.
double peakBetweenClips(const MixInputs& inputs, const MixFilePlan& file,
                        const std::vector<PreparedClip>& clips) {
  const std::vector<float>& samples = inputs.backgrounds[file.background].samples;
  const BackgroundIndex& index = inputs.background_index[file.background];
  double peak = 0.0;
  forEachGap(file.frames, clips, [&](std::uint64_t from, std::uint64_t to) {
    peak = std::max(peak, peakOver(samples, index, file.offset + from, file.offset + to));
  });
  return peak;
}

// Writes the samples of `file` where no clip lies at `scale` into `out`: the background's bytes
// from its index at scale 1, zeros for a clean level (round(0 x scale) is 0), else each sample.
void writeBetweenClips(const MixInputs& inputs, const MixFilePlan& file, bool clean, double scale,
                       const std::vector<PreparedClip>& clips, std::uint8_t* out) {
  const float* samples = inputs.backgrounds[file.background].samples.data() + file.offset;
  const std::uint8_t* bytes = inputs.background_index[file.background].pcm.data() + 2 * file.offset;
  forEachGap(file.frames, clips, [&](std::uint64_t from, std::uint64_t to) {
    if (clean) {
      std::fill(out + 2 * from, out + 2 * to, std::uint8_t{0});
    } else if (scale == 1.0) {
      std::copy(bytes + 2 * from, bytes + 2 * to, out + 2 * from);
    } else {
      for (std::uint64_t i = from; i < to; ++i) {
        putPcm16(out + 2 * i, static_cast<double>(samples[i]), scale);
      }
    }
  });
}

// The mixed value of sample `i` of `clip`: the background under it (none for a clean level) plus
// the clip at `gain`, added in this order.
double mixedValue(const float* background, const PreparedClip& clip, double gain, std::uint64_t i) {
  const double base = background ? static_cast<double>(background[clip.start + i]) : 0.0;
  return base + gain * static_cast<double>(clip.sound[i]);
}

// The events and gains of `clips` at `level`; the problem when the background is silent under a
// clip.
std::optional<MixProblem> setGains(const MixInputs& inputs, const MixFilePlan& file,
                                   const SnrLevel& level, const std::vector<PreparedClip>& clips,
                                   MixedFile& mixed) {
  for (std::size_t k = 0; k < clips.size(); ++k) {
    const PreparedClip& clip = clips[k];
    MixedEvent event;
    event.start = clip.start + clip.span_first;
    event.end = clip.start + clip.span_end;
    if (!level.clean) {
      if (clip.background_rms == 0.0) {
        return MixProblem{inputs.background_sources[file.background].path,
                          "is silent under clip " +
                              inputs.clip_sources[file.placements[k].clip].name + " at " +
                              secondsText(event.start, file.rate) + " (in " + file.name +
                              "), so no SNR can be set there"};
      }
      event.gain = clip.background_rms * std::pow(10.0, level.db / 20.0) / clip.level;
    }
    mixed.events.push_back(event);
  }
  return std::nullopt;
}

// Renders `file` at `level` into `mixed`, its samples into the memory `mixed.pcm` already has.
// `background_peak` is the loudest sample of the file's background where no clip lies.
std::optional<MixProblem> mixLevel(const MixSettings& settings, const MixInputs& inputs,
                                   const MixFilePlan& file, const SnrLevel& level,
                                   const std::vector<PreparedClip>& clips, double background_peak,
                                   MixedFile& mixed) {
  mixed.events.clear();
  mixed.scale = 1.0;
  if (auto problem = setGains(inputs, file, level, clips, mixed)) return problem;
  const float* background =
      level.clean ? nullptr : inputs.backgrounds[file.background].samples.data() + file.offset;
  double peak = level.clean ? 0.0 : background_peak;
  for (std::size_t k = 0; k < clips.size(); ++k) {
    for (std::uint64_t i = 0; i < clips[k].sound.size(); ++i) {
      peak = std::max(peak, std::abs(mixedValue(background, clips[k], mixed.events[k].gain, i)));
    }
  }
  if (peak * kFullScale > kLargestSample) {
    if (!settings.clip_fix) {
      return MixProblem{mixKey(file, level),
                        "the mix would clip (peak " + std::to_string(20.0 * std::log10(peak)) +
                            " dBFS); lower the levels, or leave out --no-clip-fix to scale the "
                            "file down"};
    }
    mixed.scale = kLargestSample / (peak * kFullScale);
  }
  mixed.pcm.resize(2 * file.frames);
  std::uint8_t* out = mixed.pcm.data();
  writeBetweenClips(inputs, file, level.clean, mixed.scale, clips, out);
  for (std::size_t k = 0; k < clips.size(); ++k) {
    std::uint8_t* at = out + 2 * clips[k].start;
    for (std::uint64_t i = 0; i < clips[k].sound.size(); ++i) {
      putPcm16(at + 2 * i, mixedValue(background, clips[k], mixed.events[k].gain, i), mixed.scale);
    }
  }
  return std::nullopt;
}

std::vector<PreparedClip> prepareClips(const MixSettings& settings, const MixInputs& inputs,
                                       const MixFilePlan& file) {
  const float* background = inputs.backgrounds[file.background].samples.data() + file.offset;
  std::vector<PreparedClip> clips;
  for (const MixPlacement& placement : file.placements) {
    PreparedClip clip;
    clip.sound = placedSound(inputs, placement, file.rate);
    clip.start = placement.start;
    std::tie(clip.span_first, clip.span_end) = activeSpan(clip.sound);
    clip.level = clipLevel(settings.rule, clip.sound, clip.span_first, clip.span_end, file.rate);
    clip.background_rms =
        rms(background + placement.start + clip.span_first, clip.span_end - clip.span_first);
    clips.push_back(std::move(clip));
  }
  return clips;
}

}  // namespace

std::optional<MixProblem> renderMixFile(const MixSettings& settings, const MixInputs& inputs,
                                        const MixFilePlan& file, std::vector<MixedFile>& mixed) {
  const std::vector<PreparedClip> clips = prepareClips(settings, inputs, file);
  const double peak = peakBetweenClips(inputs, file, clips);
  if (file.negative) {
    mixed.resize(1);
    return mixLevel(settings, inputs, file, SnrLevel{"negatives"}, clips, peak, mixed[0]);
  }
  mixed.resize(settings.levels.size());
  for (std::size_t k = 0; k < settings.levels.size(); ++k) {
    if (auto problem =
            mixLevel(settings, inputs, file, settings.levels[k], clips, peak, mixed[k])) {
      return problem;
    }
  }
  return std::nullopt;
}

bool writeMixedWav(const std::filesystem::path& path, std::uint32_t rate,
                   const std::vector<std::uint8_t>& pcm) {
  const std::vector<std::uint8_t> header =
      wavFileBytes(WavLayout{1, 1, rate, 16}, {}, static_cast<std::uint32_t>(pcm.size()));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace tv
