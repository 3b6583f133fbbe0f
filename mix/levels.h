// The measures a mix is built on, in double precision and in sample order so that their results
// are the same to the bit everywhere: a clip's active span, RMS, and a clip's level by rule.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mix/settings.h"

namespace tv {

// The active span of `clip`: from its first to just after its last sample whose magnitude reaches
// kActiveThresholdDb relative to its peak. {0, 0} for a silent clip.
std::pair<std::uint64_t, std::uint64_t> activeSpan(const std::vector<float>& clip);

// The root mean square of `count` samples (0 for none), their squares summed in order.
double rms(const float* samples, std::uint64_t count);

// The level of `sound` under `rule` within its active span [first, end) at `rate`: its RMS there,
// or the highest RMS of the kPeakFrameSeconds frames from `first` on (a last, shorter frame counts
// with its own length).
double clipLevel(SnrRule rule, const std::vector<float>& sound, std::uint64_t first,
                 std::uint64_t end, std::uint32_t rate);

// round(seconds x rate) samples.
std::uint64_t framesOf(double seconds, std::uint32_t rate);

// `frames` at `rate` as seconds for messages: "1.250 s".
std::string secondsText(std::uint64_t frames, std::uint32_t rate);

}  // namespace tv
