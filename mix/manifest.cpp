/*
 * Turns each planned, rendered file into its manifest entry, then wraps all entries with the
 * settings and the match window into the manifest that run reads. mixEntry walks the rendered
 * events alongside the plan's placements by index, so the two must come in the same order and
 * count. Sample positions become seconds by dividing by the file's rate, and every tag value is a
 * string, numbers among them made by numberText.
 */
#include "mix/manifest.h"

#include <cmath>
#include <string>
#include <vector>

#include "replay/version.h"

namespace tv {
namespace {

// The window written for run: a trigger up to 50 ms before a clip's active span or 500 ms after
// it still catches it.
constexpr double kMatchEarlyS = 0.05;
constexpr double kMatchLateS = 0.5;

// `value` in the shortest text that reads back as the same double ("12.5", "0.1").
std::string numberText(double value) { return nlohmann::json(value).dump(); }

// `names` separated by commas.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  // A comma goes before every name but the first, so {"a", "b"} gives "a,b" and no names give "".
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

}  // namespace

nlohmann::json mixEntry(const MixInputs& inputs, const MixFilePlan& file, const SnrLevel& level,
                        const MixedFile& mixed) {
  const double rate = file.rate;
  nlohmann::json events = nlohmann::json::array();
  std::vector<std::string> clips;
  std::vector<std::string> rirs;
  for (std::size_t k = 0; k < mixed.events.size(); ++k) {
    const MixPlacement& placement = file.placements[k];
    const MixSource& clip = inputs.clip_sources[placement.clip];
    // Sample positions are divided by the file's rate: an event from 24000 to 36000 at 48000 Hz
    // runs from 0.5 to 0.75 s.
    nlohmann::json event = {{"start", static_cast<double>(mixed.events[k].start) / rate},
                            {"end", static_cast<double>(mixed.events[k].end) / rate}};
    if (!clip.label.empty()) event["label"] = clip.label;
    event["clip"] = clip.name;
    clips.push_back(clip.name);
    if (placement.rir) {
      const std::string& rir = inputs.rir_sources[*placement.rir].name;
      event["rir"] = rir;
      rirs.push_back(rir);
    }
    events.push_back(event);
  }
  // Tag values are strings, as run reads them; numbers are written as JSON would write them.
  nlohmann::json tags = nlohmann::json::object();
  // A negative file has no clips and no level, so it gets neither "snr" nor "clips", and its
  // events are empty as well.
  if (!file.negative) tags["snr"] = level.text;
  tags["background"] = inputs.background_sources[file.background].name;
  tags["background_offset_s"] = numberText(static_cast<double>(file.offset) / rate);
  if (!file.negative) tags["clips"] = joined(clips);
  if (!rirs.empty()) tags["rirs"] = joined(rirs);
  // The scale becomes a gain in dB, below 0 because the render only scales a file down: a scale of
  // 0.5 is written as about -6.02.
  if (mixed.scale != 1.0) tags["clip_fix_db"] = numberText(20.0 * std::log10(mixed.scale));
  return {{"wav", mixKey(file, level)}, {"events", events}, {"tags", tags}};
}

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
  // The frame length matters only to the peak-frame rule, so only that rule records it.
  if (settings.rule == SnrRule::peak_frame) mix["peak_frame_s"] = kPeakFrameSeconds;
  return {{"mix", mix},
          {"match", {{"early", kMatchEarlyS}, {"late", kMatchLateS}}},
          {"files", std::move(entries)}};
}

}  // namespace tv
