/*
 * Builds synthetic detection test sets from WAV folders: findMixSources lists the sources,
 * loadMixInputs decodes backgrounds and then clips and room responses at every background rate in
 * use, planMix lays clips onto random background stretches, renderMixFile turns one plan entry
 * into 16-bit files (one per SNR level), and mixEntry and mixManifest describe them as JSON.
 * Planning uses only lengths (placedLength), so nothing is convolved until rendering. Every random
 * choice comes from one MixRandom seeded by settings.seed, drawn in a fixed order, so a seed and
 * the same inputs always give the same plan.
 */
#include "replay/mix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <stdexcept>
#include <tuple>

#include "replay/convolution.h"
#include "replay/detail/loader.h"
#include "replay/version.h"

namespace tv {
namespace fs = std::filesystem;
namespace {

// Rendering multiplies a double sample by this and rounds, so 1.0 would become 32768, one step
// past the largest 16-bit value.
constexpr double kFullScale = 32768.0;  // a 16-bit sample v stands for v / 32768, as decoded
// Largest positive 16-bit sample: a mix whose peak times kFullScale exceeds it would clip.
constexpr double kLargestSample = 32767.0;
// The window written for run: a trigger up to 50 ms before a clip's active span or 500 ms after
// it still catches it.
constexpr double kMatchEarlyS = 0.05;
// Both window values are written only into the manifest's "match" object by mixManifest; nothing
// here uses them.
constexpr double kMatchLateS = 0.5;

// Strips spaces and tabs at both ends, so " 10\t" gives "10"; an all-blank item gives "".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Parses one --snr item: "clean" sets the flag and leaves db alone; anything else must be a finite
// number of dB taking up the whole trimmed text.
SnrLevel parseSnrLevel(const std::string& item) {
  SnrLevel level;
  level.text = trimmed(item);
  if (level.text.empty()) throw std::invalid_argument("--snr has an empty item");
  if (level.text == "clean") {
    level.clean = true;
    return level;
  }
  char* end = nullptr;
  level.db = std::strtod(level.text.c_str(), &end);
  // Refuses text with no digits, trailing text ("10dB" stops at 'd'), and "inf" or "nan", which
  // strtod accepts but isfinite rejects.
  if (end == level.text.c_str() || *end != '\0' || !std::isfinite(level.db)) {
    throw std::invalid_argument("--snr item \"" + level.text +
                                "\" is neither a number of dB nor \"clean\"");
  }
  return level;
}

// Seconds to frames, rounded to nearest: 0.05 s at 16000 Hz gives 800.
std::uint64_t framesOf(double seconds, std::uint32_t rate) {
  return static_cast<std::uint64_t>(std::llround(seconds * rate));
}

// Frames as seconds with three decimals, for messages: 24000 frames at 16000 Hz give "1.500 s".
std::string secondsText(std::uint64_t frames, std::uint32_t rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frames) / rate);
  return text;
}

// The samples of a clip as placed: convolved with its room response when it has one.
std::vector<float> placedSound(const MixInputs& inputs, const MixPlacement& placement,
                               std::uint32_t rate) {
  // Throws std::out_of_range when no clips were loaded at `rate`; loadMixInputs loads them at each
  // background rate. Without a room response the clip is returned as a copy.
  const std::vector<float>& clip = inputs.clips.at(rate)[placement.clip].samples;
  if (!placement.rir) return clip;
  return convolve(clip, inputs.rirs.at(rate)[*placement.rir].samples);
}

// The length of a clip as placed, without convolving it.
std::uint64_t placedLength(const MixInputs& inputs, std::size_t clip,
                           std::optional<std::size_t> rir, std::uint32_t rate) {
  // Clip length plus response length minus one: 16000 + 4000 - 1 = 19999. planMix reserves this
  // much room, and mixLevel writes clip.sound.size() samples from the start, so it must equal
  // placedSound's length.
  std::uint64_t length = inputs.clips.at(rate)[clip].samples.size();
  if (rir) length += inputs.rirs.at(rate)[*rir].samples.size() - 1;
  return length;
}

// Sum of squares in double, in sample order.
double sumOfSquares(const float* samples, std::uint64_t count) {
  double sum = 0.0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Squared and summed in double, so long quiet stretches do not lose precision as a float sum
    // would.
    const double value = samples[i];
    sum += value * value;
  }
  return sum;
}

double rms(const float* samples, std::uint64_t count) {
  // An empty range gives 0 rather than dividing by zero.
  return count == 0 ? 0.0 : std::sqrt(sumOfSquares(samples, count) / static_cast<double>(count));
}

// The clip's level under `rule` within its active span [first, end).
double clipLevel(SnrRule rule, const std::vector<float>& sound, std::uint64_t first,
                 std::uint64_t end, std::uint32_t rate) {
  // active-rms measures the whole span; otherwise the level is the loudest RMS of consecutive
  // windows of kPeakFrameSeconds from `first`, the last one possibly shorter: a 1000-frame span
  // with 400-frame windows gives windows of 400, 400 and 200.
  if (rule == SnrRule::active_rms) return rms(sound.data() + first, end - first);
  // At least one frame, so the loop advances even when the window rounds to zero frames.
  const std::uint64_t frame = std::max<std::uint64_t>(1, framesOf(kPeakFrameSeconds, rate));
  double loudest = 0.0;
  for (std::uint64_t at = first; at < end; at += frame) {
    loudest = std::max(loudest, rms(sound.data() + at, std::min(frame, end - at)));
  }
  return loudest;
}

// A clip ready to be mixed: its samples, active span and level.
struct PreparedClip {
  // The clip as placed, convolved with its room response when it has one; the span indexes into
  // this.
  std::vector<float> sound;
  std::uint64_t span_first = 0;
  std::uint64_t span_end = 0;
  double level = 0.0;
  // Measured under the clip's active span, so the SNR compares clip and background over the same
  // stretch.
  double background_rms = 0.0;  // of the background stretch under the active span
};

// Sums in double the background stretch (left out for clean) and each clip scaled to the level's
// SNR, then scales down or refuses a clipping mix, and rounds to 16 bits into `mixed`. Events
// record each clip's active span shifted by its placement.
std::optional<MixProblem> mixLevel(const MixSettings& settings, const MixInputs& inputs,
                                   const MixFilePlan& file, const SnrLevel& level,
                                   const std::vector<PreparedClip>& clips, MixedFile& mixed) {
  const MixAudio& background = inputs.backgrounds[file.background];
  std::vector<double> mix(file.frames, 0.0);
  if (!level.clean) {
    std::copy_n(background.samples.begin() + static_cast<std::ptrdiff_t>(file.offset), file.frames,
                mix.begin());
  }
  for (std::size_t k = 0; k < clips.size(); ++k) {
    const PreparedClip& clip = clips[k];
    const MixPlacement& placement = file.placements[k];
    MixedEvent event;
    event.start = placement.start + clip.span_first;
    event.end = placement.start + clip.span_end;
    if (!level.clean) {
      // A silent background stretch gives an RMS of 0 and a gain of 0, which would hide the clip;
      // the file is refused instead.
      if (clip.background_rms == 0.0) {
        return MixProblem{inputs.background_sources[file.background].path,
                          "is silent under clip " + inputs.clip_sources[placement.clip].name +
                              " at " + secondsText(event.start, file.rate) + " (in " + file.name +
                              "), so no SNR can be set there"};
      }
      // Gain so that the clip's level becomes 10^(dB/20) times the background RMS: background
      // 0.01, clip level 0.1, 10 dB gives 0.01 * 3.162 / 0.1 = 0.316.
      event.gain = clip.background_rms * std::pow(10.0, level.db / 20.0) / clip.level;
    }
    for (std::size_t i = 0; i < clip.sound.size(); ++i) {
      // planMix placed every clip to end within file.frames, so placement.start + i stays inside
      // `mix`.
      mix[placement.start + i] += event.gain * static_cast<double>(clip.sound[i]);
    }
    mixed.events.push_back(event);
  }
  double peak = 0.0;
  for (const double value : mix) peak = std::max(peak, std::abs(value));
  // A peak of 1.0 gives 32768 > 32767 and counts as clipping.
  if (peak * kFullScale > kLargestSample) {
    if (!settings.clip_fix) {
      return MixProblem{mixKey(file, level),
                        "the mix would clip (peak " + std::to_string(20.0 * std::log10(peak)) +
                            " dBFS); lower the levels, or leave out --no-clip-fix to scale the "
                            "file down"};
    }
    // Scales the whole file so its peak lands on 32767: a peak of 2.0 gives 32767 / 65536, about
    // 0.49998.
    mixed.scale = kLargestSample / (peak * kFullScale);
  }
  mixed.samples.resize(mix.size());
  for (std::size_t i = 0; i < mix.size(); ++i) {
    // Rounded, then clamped to the 16-bit range before the cast.
    const double value = std::round(mix[i] * mixed.scale * kFullScale);
    mixed.samples[i] = static_cast<std::int16_t>(std::clamp(value, -kFullScale, kLargestSample));
  }
  return std::nullopt;
}

// "mix" and 7 give "mix_0007.wav"; past 9999 the number just grows wider.
std::string numbered(const char* prefix, std::size_t index) {
  char text[48];
  std::snprintf(text, sizeof text, "%s_%04zu.wav", prefix, index);
  return text;
}

// The source's folder as its label: "dog/bark.wav" gives "dog", a top-level file gives "".
std::string labelOf(const fs::path& relative) {
  return relative.has_parent_path() ? relative.parent_path().generic_string() : "";
}

}  // namespace

// ---- Random numbers --------------------------------------------------------------------------

std::uint64_t MixRandom::next() {
  // The splitmix64 step: a fixed increment of the state, then xor-shift and multiply rounds; one
  // seed always yields one sequence.
  state_ += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// `bound` must not be 0 (the modulo would divide by zero). With bound 3, 2^64 - 1 is divisible by
// 3, so only the single value 2^64 - 1 is redrawn.
std::uint64_t MixRandom::below(std::uint64_t bound) {
  // Values from the top partial stretch of 2^64 would favour the low results: they are drawn again.
  const std::uint64_t limit =
      std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % bound;
  std::uint64_t value = next();
  while (value >= limit) value = next();
  return value % bound;
}

// ---- Settings --------------------------------------------------------------------------------

std::vector<SnrLevel> parseSnrList(const std::string& list) {
  // Splits on commas and keeps the order; an empty item ("5,,10" or a trailing comma) is refused
  // by parseSnrLevel. Repeats are found by trimmed text, so "5" and "5.0" both pass.
  std::vector<SnrLevel> levels;
  std::set<std::string> seen;
  std::size_t from = 0;
  while (true) {
    // With no further comma, npos makes substr take the rest of the list.
    const std::size_t comma = list.find(',', from);
    SnrLevel level = parseSnrLevel(list.substr(from, comma - from));
    if (!seen.insert(level.text).second) {
      throw std::invalid_argument("--snr repeats \"" + level.text + "\"");
    }
    levels.push_back(level);
    if (comma == std::string::npos) return levels;
    from = comma + 1;
  }
}

// Any rule other than active_rms is named "peak-frame".
const char* snrRuleName(SnrRule rule) {
  return rule == SnrRule::active_rms ? "active-rms" : "peak-frame";
}

// ---- Inputs ----------------------------------------------------------------------------------

std::vector<MixSource> findMixSources(const fs::path& dir) {
  // Walks `dir` recursively, following directory links, and keeps regular files whose extension is
  // exactly ".wav". Sorting by relative name makes the order, and so every index planMix draws,
  // independent of the directory's listing order.
  std::vector<MixSource> sources;
  for (auto it =
           fs::recursive_directory_iterator(dir, fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file() || it->path().extension() != ".wav") continue;
    const fs::path relative = it->path().lexically_relative(dir);
    sources.push_back({it->path(), relative.generic_string(), labelOf(relative)});
  }
  std::sort(sources.begin(), sources.end(),
            [](const MixSource& a, const MixSource& b) { return a.name < b.name; });
  return sources;
}

std::optional<MixProblem> loadMixAudio(const MixSource& source, std::uint32_t rate,
                                       MixAudio& audio) {
  // No duration limit: mix inputs are loaded whatever their length.
  detail::WavDecoder decoder;
  std::optional<WavSourceInfo> format;
  try {
    if (const auto refusal =
            detail::openForLoading(source.path, detail::LoadLimits{}, decoder, format)) {
      return MixProblem{source.path, *refusal};
    }
  } catch (const fs::filesystem_error& e) {
    // openForLoading's existence check may throw; that becomes a problem for this source instead.
    return MixProblem{source.path, e.code().message()};
  }
  // `format` is set here, since openForLoading fills it before any refusal. A rate of 0 keeps the
  // source's own rate.
  audio.rate = rate == 0 ? format->sample_rate : rate;
  detail::RateConverter converter(format->frames, format->sample_rate, audio.rate,
                                  detail::fastestResampleKernel());
  const bool complete = detail::decodeInto(decoder, converter);
  decoder.close();
  if (!complete) return MixProblem{source.path, detail::kShortReadMessage};
  audio.samples = converter.finish();
  return std::nullopt;
}

// Backgrounds first, each at settings.rate or its own; the set of their rates then decides at
// which rates every clip and room response is decoded, so each plan file finds its clips at its
// background's rate.
std::optional<MixProblem> loadMixInputs(const MixSettings& settings, MixInputs& inputs) {
  std::set<std::uint32_t> rates;
  for (const MixSource& source : inputs.background_sources) {
    MixAudio audio;
    if (auto problem = loadMixAudio(source, settings.rate, audio)) return problem;
    // An empty background would leave planMix no stretch to draw.
    if (audio.samples.empty()) return MixProblem{source.path, "holds no samples"};
    rates.insert(audio.rate);
    inputs.backgrounds.push_back(std::move(audio));
  }
  // Clips and responses at each rate in use; one that is silent is refused (no level can be set).
  const auto load_all =
      [&](const std::vector<MixSource>& sources, const char* what,
          std::map<std::uint32_t, std::vector<MixAudio>>& by_rate) -> std::optional<MixProblem> {
    for (const std::uint32_t rate : rates) {
      for (const MixSource& source : sources) {
        MixAudio audio;
        if (auto problem = loadMixAudio(source, rate, audio)) return problem;
        // The span's end is 0 only when every sample is 0.
        if (activeSpan(audio.samples).second == 0) {
          return MixProblem{source.path,
                            std::string("is a silent ") + what + " (no sample differs from 0)"};
        }
        by_rate[rate].push_back(std::move(audio));
      }
    }
    return std::nullopt;
  };
  if (auto problem = load_all(inputs.clip_sources, "clip", inputs.clips)) return problem;
  return load_all(inputs.rir_sources, "room response", inputs.rirs);
}

// ---- Plan ------------------------------------------------------------------------------------

std::optional<MixProblem> planMix(const MixSettings& settings, const MixInputs& inputs,
                                  std::vector<MixFilePlan>& plan) {
  // The order of draws fixes the plan: response choices, then the shuffle, then per file the
  // background, its offset and the shifts; reordering any draw changes every later result.
  MixRandom random(settings.seed);
  struct Pending {
    std::size_t clip = 0;
    std::optional<std::size_t> rir;
  };
  std::vector<Pending> queue;
  for (std::uint32_t round = 0; round < settings.repeat; ++round) {
    for (std::size_t clip = 0; clip < inputs.clip_sources.size(); ++clip) {
      Pending pending{clip, std::nullopt};
      // Each queue entry draws its own response, so each repeat round of a clip may get a
      // different one.
      if (!inputs.rir_sources.empty()) pending.rir = random.below(inputs.rir_sources.size());
      queue.push_back(pending);
    }
  }
  // Fisher–Yates shuffle of the whole queue, each of its orders equally likely.
  for (std::size_t i = queue.size(); i > 1; --i) std::swap(queue[i - 1], queue[random.below(i)]);

  // A background and a stretch of it for the next file; nothing but the problem when it is too
  // short for --length.
  const auto take_background = [&](MixFilePlan& file,
                                   std::optional<double> at_most_s) -> std::optional<MixProblem> {
    // With --length 0 the whole background is used and the offset draw, below(1), is always 0.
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
    // Negatives are cut to the time still wanted: 90 s left with a 60 s --length gives 60 s, then
    // 30 s.
    if (at_most_s) file.frames = std::min(file.frames, framesOf(*at_most_s, file.rate));
    // Offset drawn from [0, available - frames], so the stretch always fits the background.
    file.offset = random.below(available - file.frames + 1);
    return std::nullopt;
  };

  std::size_t next = 0;
  while (next < queue.size()) {
    MixFilePlan file;
    file.name = numbered("mix", plan.size());
    if (auto problem = take_background(file, std::nullopt)) return problem;
    const std::uint64_t edge = framesOf(settings.edge_s, file.rate);
    const std::uint64_t gap = framesOf(settings.min_gap_s, file.rate);
    // Both edges are reserved before any clip.
    std::uint64_t used = 2 * edge;
    std::vector<std::uint64_t> lengths;
    while (next < queue.size() && lengths.size() < settings.per_file) {
      const std::uint64_t length =
          placedLength(inputs, queue[next].clip, queue[next].rir, file.rate);
      // The gap counts before every clip but the first: 160000 frames, edges of 1600 and gaps of
      // 8000 fit 20000-frame clips at 23200, 51200, 79200, 107200, 135200 used; a sixth would need
      // 163200.
      const std::uint64_t needed = used + length + (lengths.empty() ? 0 : gap);
      if (needed > file.frames) break;
      used = needed;
      lengths.push_back(length);
      file.placements.push_back({queue[next].clip, queue[next].rir, 0});
      ++next;
    }
    // Not even the first pending clip fits an empty file, so planning stops with that clip's
    // problem instead of skipping it.
    if (lengths.empty()) {
      const Pending& clip = queue[next];
      return MixProblem{
          inputs.clip_sources[clip.clip].path,
          "is longer (" +
              secondsText(placedLength(inputs, clip.clip, clip.rir, file.rate), file.rate) +
              (clip.rir ? ", with its room response" : "") + ") than background " +
              inputs.background_sources[file.background].name + " leaves room for (" +
              secondsText(file.frames, file.rate) + " less 2 x --edge " +
              secondsText(edge, file.rate) + ")"};
    }
    // The spare time is spread by sorted uniform draws: clip k moves by the k-th smallest.
    const std::uint64_t spare = file.frames - used;
    // Shifts are sorted, so clip k moves at least as far as clip k-1 and the gaps survive; the
    // largest shift is at most `spare`, so the last clip still ends by frames - edge.
    std::vector<std::uint64_t> shifts;
    for (std::size_t k = 0; k < lengths.size(); ++k) shifts.push_back(random.below(spare + 1));
    std::sort(shifts.begin(), shifts.end());
    std::uint64_t at = edge;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      file.placements[k].start = at + shifts[k];
      at += lengths[k] + gap;
    }
    plan.push_back(std::move(file));
  }

  // Negative files follow the mixes, each a random background stretch with no clips, until
  // negatives_h hours are covered.
  double remaining_s = settings.negatives_h * 3600.0;
  for (std::size_t index = 0;; ++index) {
    MixFilePlan file;
    file.name = numbered("neg", index);
    file.negative = true;
    if (remaining_s <= 0.0) break;
    if (auto problem = take_background(file, remaining_s)) return problem;
    // Remaining time that rounds to 0 frames ends the loop rather than planning empty files
    // forever.
    if (file.frames == 0) break;
    remaining_s -= static_cast<double>(file.frames) / file.rate;
    plan.push_back(std::move(file));
  }
  return std::nullopt;
}

// ---- Rendering -------------------------------------------------------------------------------

std::pair<std::uint64_t, std::uint64_t> activeSpan(const std::vector<float>& clip) {
  // The span runs from the first to one past the last sample whose magnitude reaches the peak
  // lowered by kActiveThresholdDb; an all-zero clip gives {0, 0}.
  double peak = 0.0;
  for (const float value : clip) peak = std::max(peak, std::abs(static_cast<double>(value)));
  if (peak == 0.0) return {0, 0};
  const double threshold = peak * std::pow(10.0, kActiveThresholdDb / 20.0);
  const auto active = [threshold](float value) {
    return std::abs(static_cast<double>(value)) >= threshold;
  };
  const auto first = std::find_if(clip.begin(), clip.end(), active);
  const auto last = std::find_if(clip.rbegin(), clip.rend(), active);
  // rend() - last is the index just past the last active sample.
  return {static_cast<std::uint64_t>(first - clip.begin()),
          static_cast<std::uint64_t>(clip.rend() - last)};
}

// Replaces `mixed` by one file per SNR level, in settings.levels order, or by a single
// background-only file for a negative. Clips are convolved and measured once and shared by every
// level; a problem returns at once, leaving the files made so far.
std::optional<MixProblem> renderMixFile(const MixSettings& settings, const MixInputs& inputs,
                                        const MixFilePlan& file, std::vector<MixedFile>& mixed) {
  mixed.clear();
  if (file.negative) {
    mixed.emplace_back();
    return mixLevel(settings, inputs, file, SnrLevel{"negatives"}, {}, mixed.back());
  }
  const MixAudio& background = inputs.backgrounds[file.background];
  std::vector<PreparedClip> clips;
  for (const MixPlacement& placement : file.placements) {
    PreparedClip clip;
    clip.sound = placedSound(inputs, placement, file.rate);
    std::tie(clip.span_first, clip.span_end) = activeSpan(clip.sound);
    clip.level = clipLevel(settings.rule, clip.sound, clip.span_first, clip.span_end, file.rate);
    // The background under the clip's active span, within the file's stretch: offset + start +
    // span_first.
    clip.background_rms =
        rms(background.samples.data() + file.offset + placement.start + clip.span_first,
            clip.span_end - clip.span_first);
    clips.push_back(std::move(clip));
  }
  for (const SnrLevel& level : settings.levels) {
    mixed.emplace_back();
    if (auto problem = mixLevel(settings, inputs, file, level, clips, mixed.back())) return problem;
  }
  return std::nullopt;
}

// ---- Manifest --------------------------------------------------------------------------------

std::string mixKey(const MixFilePlan& file, const SnrLevel& level) {
  // "10/mix_0003.wav" for level 10; every negative file goes under "negatives/", whatever the
  // level.
  return (file.negative ? std::string("negatives") : level.text) + "/" + file.name;
}

// Event times in seconds (frames / rate); a clip's folder becomes its label. Negatives carry no
// snr and no clips tag, responses appear only when used, and clip_fix_db records a scale-down in
// dB: 0.5 gives about -6.02.
nlohmann::json mixEntry(const MixInputs& inputs, const MixFilePlan& file, const SnrLevel& level,
                        const MixedFile& mixed) {
  const double rate = file.rate;
  nlohmann::json events = nlohmann::json::array();
  nlohmann::json clips = nlohmann::json::array();
  nlohmann::json rirs = nlohmann::json::array();
  for (std::size_t k = 0; k < mixed.events.size(); ++k) {
    const MixPlacement& placement = file.placements[k];
    nlohmann::json event = {{"start", static_cast<double>(mixed.events[k].start) / rate},
                            {"end", static_cast<double>(mixed.events[k].end) / rate}};
    const std::string& label = inputs.clip_sources[placement.clip].label;
    if (!label.empty()) event["label"] = label;
    events.push_back(event);
    clips.push_back(inputs.clip_sources[placement.clip].name);
    if (placement.rir) rirs.push_back(inputs.rir_sources[*placement.rir].name);
  }
  nlohmann::json tags = nlohmann::json::object();
  if (!file.negative) tags["snr"] = level.text;
  tags["background"] = inputs.background_sources[file.background].name;
  tags["background_offset_s"] = static_cast<double>(file.offset) / rate;
  if (!file.negative) tags["clips"] = clips;
  if (!rirs.empty()) tags["rirs"] = rirs;
  if (mixed.scale != 1.0) tags["clip_fix_db"] = 20.0 * std::log10(mixed.scale);
  return {{"wav", mixKey(file, level)}, {"events", events}, {"tags", tags}};
}

// Records every setting and the tool version beside the file entries, so a set can be rebuilt from
// its manifest.
nlohmann::json mixManifest(const MixSettings& settings, nlohmann::json entries) {
  nlohmann::json levels = nlohmann::json::array();
  for (const SnrLevel& level : settings.levels) levels.push_back(level.text);
  nlohmann::json mix = {{"seed", settings.seed},
                        {"snr", levels},
                        {"rule", snrRuleName(settings.rule)},
                        {"active_threshold_db", kActiveThresholdDb},
                        {"min_gap_s", settings.min_gap_s},
                        {"edge_s", settings.edge_s},
                        {"length_s", settings.length_s},
                        {"per_file", settings.per_file},
                        {"repeat", settings.repeat},
                        {"rate", settings.rate},
                        {"clip_fix", settings.clip_fix},
                        {"negatives_h", settings.negatives_h},
                        {"tool", std::string("tv-replay ") + kVersion}};
  // The window length is written only when the peak-frame rule used it.
  if (settings.rule == SnrRule::peak_frame) mix["peak_frame_s"] = kPeakFrameSeconds;
  return {{"mix", mix},
          {"match", {{"early", kMatchEarlyS}, {"late", kMatchLateS}}},
          {"files", std::move(entries)}};
}

// Little-endian whatever the host: -2 is 0xFFFE, written as FE then FF.
std::vector<std::uint8_t> pcm16Bytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> data(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto bits = static_cast<std::uint16_t>(samples[i]);
    data[2 * i] = static_cast<std::uint8_t>(bits & 0xFF);
    data[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
  return data;
}

}  // namespace tv
