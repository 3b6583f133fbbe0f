/*
 * Measures clip levels for SNR rules. activeSpan finds where a clip rises to within
 * kActiveThresholdDb of its own peak. clipLevel takes either the RMS over a span or the loudest
 * RMS over frames of kPeakFrameSeconds. framesOf and secondsText convert between seconds and frame
 * counts.
 */
#include "mix/levels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tv {

std::pair<std::uint64_t, std::uint64_t> activeSpan(const std::vector<float>& clip) {
  double peak = 0.0;
  for (const float value : clip) peak = std::max(peak, std::abs(static_cast<double>(value)));
  // An empty or all-zero clip has no active part.
  if (peak == 0.0) return {0, 0};
  // Converts the decibel offset into an amplitude ratio of the peak.
  const double threshold = peak * std::pow(10.0, kActiveThresholdDb / 20.0);
  const auto active = [threshold](float value) {
    return std::abs(static_cast<double>(value)) >= threshold;
  };
  const auto first = std::find_if(clip.begin(), clip.end(), active);
  const auto last = std::find_if(clip.rbegin(), clip.rend(), active);
  // The end is one past the last active sample: {0, 0.5, 1, 0} with a threshold of at most 0.5
  // gives {1, 3}.
  return {static_cast<std::uint64_t>(first - clip.begin()),
          static_cast<std::uint64_t>(clip.rend() - last)};
}

double rms(const float* samples, std::uint64_t count) {
  if (count == 0) return 0.0;
  double sum = 0.0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const double value = static_cast<double>(samples[i]);
    sum += value * value;
  }
  return std::sqrt(sum / static_cast<double>(count));
}

double clipLevel(SnrRule rule, const std::vector<float>& sound, std::uint64_t first,
                 std::uint64_t end, std::uint32_t rate) {
  if (rule == SnrRule::active_rms) return rms(sound.data() + first, end - first);
  // At least one frame, so the loop always advances even when the rounded frame length is 0.
  const std::uint64_t frame = std::max<std::uint64_t>(1, framesOf(kPeakFrameSeconds, rate));
  double loudest = 0.0;
  // The last frame may be shorter than `frame`.
  for (std::uint64_t at = first; at < end; at += frame) {
    loudest = std::max(loudest, rms(sound.data() + at, std::min(frame, end - at)));
  }
  return loudest;
}

std::uint64_t framesOf(double seconds, std::uint32_t rate) {
  return static_cast<std::uint64_t>(std::llround(seconds * rate));
}

std::string secondsText(std::uint64_t frames, std::uint32_t rate) {
  char text[32];
  // Three decimals: 24000 frames at 16000 Hz give "1.500 s".
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frames) / rate);
  return text;
}

}  // namespace tv
