#include "detectors/reference.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tv {
namespace {

// Four running sums, so that the additions do not wait for one another (a single sum makes this
// loop the slowest part of a corpus run); they are added up in a fixed order, so the level stays
// the same from run to run.
double sumOfSquares(const float* samples, std::uint64_t count) {
  constexpr std::uint64_t kLanes = 4;
  double lanes[kLanes] = {0.0, 0.0, 0.0, 0.0};
  std::uint64_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (std::uint64_t lane = 0; lane < kLanes; ++lane) {
      const auto s = static_cast<double>(samples[i + lane]);
      lanes[lane] += s * s;
    }
  }
  for (; i < count; ++i) {
    const auto s = static_cast<double>(samples[i]);
    lanes[0] += s * s;
  }
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

}  // namespace

double blockLevelDb(const float* samples, std::uint64_t count) {
  const double sum_of_squares = sumOfSquares(samples, count);
  if (sum_of_squares == 0.0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(sum_of_squares / static_cast<double>(count));
}

float confidenceFromLevel(double level_db, const EnergySettings& settings) {
  const double position =
      (level_db - settings.floor_db) / (settings.ceiling_db - settings.floor_db);
  if (!(position > 0.0)) return 0.0f;  // also a NaN level, which NaN samples give
  return static_cast<float>(std::min(position, 1.0));
}

DetectorResult BlockEnergyDetector::processBlock(const float* samples, std::uint64_t count) {
  return DetectorResult{confidenceFromLevel(blockLevelDb(samples, count), settings_)};
}

}  // namespace tv
