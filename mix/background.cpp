/*
 * Builds the per-background index that later cuts share and answers peak queries from it.
 * indexBackground writes every sample as 16-bit PCM at scale 1 and stores one peak per kPeakBlock
 * samples. peakOver then combines up to two partial edges, scanned directly with peakOf, with the
 * stored peaks of the whole blocks between them. The index must come from the same `samples`
 * passed to peakOver, because block k of block_peaks is taken to cover samples [k·kPeakBlock,
 * (k+1)·kPeakBlock).
 */
#include "mix/background.h"

#include <algorithm>
#include <cmath>

#include "mix/pcm.h"

namespace tv {
namespace {

// The largest magnitude of `count` samples. Taking the largest is exact, so partial maxima kept
// apart (to let the processor work on several at once) give the same value as one running maximum.
float peakOf(const float* samples, std::uint64_t count) {
  // Magnitudes are never negative, so zero is a neutral start, and a count of 0 yields 0.
  float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::uint64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    for (int lane = 0; lane < 4; ++lane) {
      lanes[lane] = std::max(lanes[lane], std::abs(samples[i + static_cast<std::uint64_t>(lane)]));
    }
  }
  // Samples left over after the groups of four go into lane 0.
  for (; i < count; ++i) lanes[0] = std::max(lanes[0], std::abs(samples[i]));
  return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

}  // namespace

BackgroundIndex indexBackground(const std::vector<float>& samples) {
  BackgroundIndex index;
  // Two bytes per sample; sample i starts at byte 2·i.
  index.pcm.resize(2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    putPcm16(index.pcm.data() + 2 * i, static_cast<double>(samples[i]), 1.0);
  }
  // When the size is not a multiple of kPeakBlock, the last block holds the remainder.
  for (std::uint64_t from = 0; from < samples.size(); from += kPeakBlock) {
    const std::uint64_t count = std::min<std::uint64_t>(kPeakBlock, samples.size() - from);
    index.block_peaks.push_back(peakOf(samples.data() + from, count));
  }
  return index;
}

double peakOver(const std::vector<float>& samples, const BackgroundIndex& index, std::uint64_t from,
                std::uint64_t to) {
  if (from >= to) return 0.0;
  // Rounds up to the first block that lies wholly inside the range: from=100 gives block 1, and
  // [100, 4096) is scanned directly.
  const std::uint64_t first_block = (from + kPeakBlock - 1) / kPeakBlock;
  // Rounds down, so the blocks from end_block onward are excluded; to=9000 gives 2, leaving [8192,
  // 9000) for a direct scan.
  const std::uint64_t end_block = to / kPeakBlock;
  // With no whole block inside the range (from=100, to=4000 gives 1 ≥ 0), all of it is scanned.
  if (first_block >= end_block)
    return static_cast<double>(peakOf(samples.data() + from, to - from));
  // Head and tail edges; either may be empty when a bound falls on a block edge, and peakOf then
  // gives 0.
  float peak =
      std::max(peakOf(samples.data() + from, first_block * kPeakBlock - from),
               peakOf(samples.data() + end_block * kPeakBlock, to - end_block * kPeakBlock));
  for (std::uint64_t block = first_block; block < end_block; ++block) {
    peak = std::max(peak, index.block_peaks[block]);
  }
  return static_cast<double>(peak);
}

}  // namespace tv
