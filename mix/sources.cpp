/*
 * Finds the WAV sources under a folder and loads them for mixing. Backgrounds load first, each at
 * --rate or at its own rate. The distinct rates they end up at are the rates at which every clip
 * and room response is then loaded, so a placement can fetch its clip at its file's rate. Loading
 * stops at the first problem, which names the source.
 */
#include "mix/sources.h"

#include <algorithm>
#include <set>

#include "mix/levels.h"
#include "replay/detail/loader.h"

namespace tv {
namespace fs = std::filesystem;
namespace {

// The folder a source sits in, relative to the searched folder: "dogs/bark.wav" gives "dogs", and
// a file at the top gives "".
std::string labelOf(const fs::path& relative) {
  return relative.has_parent_path() ? relative.parent_path().generic_string() : "";
}

// Loads every source at every rate of `rates` into `by_rate`; a silent one is refused (no level
// can be set from it), named as `what`.
std::optional<MixProblem> loadAtRates(const std::set<std::uint32_t>& rates,
                                      const std::vector<MixSource>& sources, const char* what,
                                      std::map<std::uint32_t, std::vector<MixAudio>>& by_rate) {
  for (const std::uint32_t rate : rates) {
    for (const MixSource& source : sources) {
      MixAudio audio;
      if (auto problem = loadMixAudio(source, rate, audio)) return problem;
      // A second bound of 0 is the {0, 0} span of a silent clip.
      if (activeSpan(audio.samples).second == 0) {
        return MixProblem{source.path,
                          std::string("is a silent ") + what + " (no sample differs from 0)"};
      }
      // Sources are pushed in order, so index k at any rate is source k.
      by_rate[rate].push_back(std::move(audio));
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<MixSource> findMixSources(const fs::path& dir) {
  std::vector<MixSource> sources;
  for (auto it =
           fs::recursive_directory_iterator(dir, fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    // The extension is compared as written, so ".WAV" files are skipped.
    if (!it->is_regular_file() || it->path().extension() != ".wav") continue;
    const fs::path relative = it->path().lexically_relative(dir);
    sources.push_back({it->path(), relative.generic_string(), labelOf(relative)});
  }
  // Sorting by relative name fixes the source order whatever order the directory yields, and the
  // plan's indices and seed depend on that order.
  std::sort(sources.begin(), sources.end(),
            [](const MixSource& a, const MixSource& b) { return a.name < b.name; });
  return sources;
}

std::optional<MixProblem> loadMixAudio(const MixSource& source, std::uint32_t rate,
                                       MixAudio& audio) {
  detail::WavDecoder decoder;
  std::optional<WavSourceInfo> format;
  try {
    if (const auto refusal =
            detail::openForLoading(source.path, detail::LoadLimits{}, decoder, format)) {
      return MixProblem{source.path, *refusal};
    }
  } catch (const fs::filesystem_error& e) {
    return MixProblem{source.path, e.code().message()};
  }
  // A rate of 0 keeps the source's own rate.
  audio.rate = rate == 0 ? format->sample_rate : rate;
  detail::RateConverter converter(format->frames, format->sample_rate, audio.rate,
                                  detail::fastestResampleKernel());
  const bool complete = detail::decodeInto(decoder, converter);
  decoder.close();
  if (!complete) return MixProblem{source.path, detail::kShortReadMessage};
  audio.samples = converter.finish();
  return std::nullopt;
}

std::optional<MixProblem> loadMixInputs(const MixSettings& settings, MixInputs& inputs) {
  std::set<std::uint32_t> rates;
  for (const MixSource& source : inputs.background_sources) {
    MixAudio audio;
    if (auto problem = loadMixAudio(source, settings.rate, audio)) return problem;
    if (audio.samples.empty()) return MixProblem{source.path, "holds no samples"};
    // A set, so each clip is loaded once per distinct rate rather than once per background.
    rates.insert(audio.rate);
    inputs.background_index.push_back(indexBackground(audio.samples));
    inputs.backgrounds.push_back(std::move(audio));
  }
  if (auto problem = loadAtRates(rates, inputs.clip_sources, "clip", inputs.clips)) {
    return problem;
  }
  return loadAtRates(rates, inputs.rir_sources, "room response", inputs.rirs);
}

}  // namespace tv
