/*
 * Picks full-resolution windows of a long replay's blocks around false accepts and misses, and
 * copies each window's levels and confidences.
 */
#include "eval/timeline_stretch.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tv {
namespace {

// The block of `trace` that holds time `t_s` (the first one before the start).
std::uint64_t blockAt(const ReplayTrace& trace, double t_s) {
  // Block index is floor(t * rate / kReplayBlockFrames); negative, NaN or infinite times give
  // block 0.
  const double block =
      std::floor(t_s * static_cast<double>(trace.rate) / static_cast<double>(kReplayBlockFrames));
  return block > 0 && std::isfinite(block) ? static_cast<std::uint64_t>(block) : 0;
}

template <typename T>
std::vector<T> slice(const std::vector<T>& items, std::uint64_t first, std::uint64_t count) {
  // A trace that kept no per-block data, or too few blocks, gives an empty slice.
  if (items.size() < first + count) return {};
  const auto begin = items.begin() + static_cast<std::ptrdiff_t>(first);
  return std::vector<T>(begin, begin + static_cast<std::ptrdiff_t>(count));
}

}  // namespace

std::vector<double> stretchCentres(const FileScore& score) {
  std::vector<double> centres;
  for (const FalseAccept& fa : score.false_accepts) centres.push_back(fa.trigger.t_s);
  for (const Miss& miss : score.misses) {
    // A miss is centred on its event's middle: 1.200-1.350 s gives 1.275 s.
    centres.push_back((miss.event.start_s + miss.event.end_s) / 2.0);
  }
  std::sort(centres.begin(), centres.end());
  return centres;
}

std::vector<TimelineStretch> stretchesAround(const ReplayTrace& trace,
                                             const std::vector<double>& centres_s) {
  const std::uint64_t blocks = blockCount(trace.frames);
  std::vector<TimelineStretch> stretches;
  // This also guarantees at least kStretchBlocks blocks, so blocks - kStretchBlocks below cannot
  // wrap.
  if (blocks <= kLongFileBlocks) return stretches;
  for (const double centre : centres_s) {
    if (stretches.size() == kMaxStretches) break;
    const std::uint64_t block = std::min(blockAt(trace, centre), blocks - 1);
    // Only the latest close-up is checked, which is enough for centres in time order.
    if (!stretches.empty() && block >= stretches.back().first_block &&
        block < stretches.back().first_block + kStretchBlocks) {
      continue;
    }
    TimelineStretch stretch;
    // Starts half a window earlier, clamped to the ends: with 12000 blocks, block 300 starts at 0
    // and block 11999 at 11000.
    stretch.first_block =
        std::min(block - std::min(block, kStretchBlocks / 2), blocks - kStretchBlocks);
    stretch.levels = slice(trace.levels, stretch.first_block, kStretchBlocks);
    stretch.confidences = slice(trace.confidences, stretch.first_block, kStretchBlocks);
    stretches.push_back(std::move(stretch));
  }
  return stretches;
}

}  // namespace tv
