// How a mixed sample is written: round(x x 32768), the inverse of the decoder's v / 32768, as
// 16-bit little-endian PCM. One definition for the background's samples and the clips', so that
// samples computed once and reused are the bytes a fresh computation gives.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tv {

inline constexpr double kFullScale = 32768.0;  // a 16-bit sample v stands for v / 32768
inline constexpr double kLargestSample = 32767.0;

// round(value) (halves away from zero) within [-32768, 32767]: what std::round then std::clamp
// give, without a library call or a branch per sample. Clamping first keeps the conversion to an
// integer defined and changes nothing, since both bounds are whole numbers.
inline std::int16_t roundedSample(double value) {
  const double bounded = std::min(std::max(value, -kFullScale), kLargestSample);
  auto whole = static_cast<std::int32_t>(bounded);               // toward zero
  const double fraction = bounded - static_cast<double>(whole);  // exact: |bounded| < 2^16
  whole += static_cast<std::int32_t>(fraction >= 0.5) - static_cast<std::int32_t>(fraction <= -0.5);
  return static_cast<std::int16_t>(whole);
}

// value x scale x 32768, rounded (in that order of operations), as 16-bit little-endian PCM at
// `at`.
inline void putPcm16(std::uint8_t* at, double value, double scale) {
  const auto bits = static_cast<std::uint16_t>(roundedSample(value * scale * kFullScale));
  at[0] = static_cast<std::uint8_t>(bits & 0xFF);
  at[1] = static_cast<std::uint8_t>(bits >> 8);
}

}  // namespace tv
