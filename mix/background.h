// What every file cut from one background shares, computed once when the background is loaded:
// its samples as written at full scale and the peaks of its blocks. A file then copies its
// stretch's bytes and reads its peak from whole blocks instead of going over every sample again
// for every file and level.
#pragma once

#include <cstdint>
#include <vector>

namespace tv {

// Samples per block of BackgroundIndex::block_peaks.
inline constexpr std::uint64_t kPeakBlock = 4096;

struct BackgroundIndex {
  std::vector<std::uint8_t> pcm;   // every sample as putPcm16 writes it at scale 1
  std::vector<float> block_peaks;  // the largest magnitude of each block (the last may be short)
};

// The index of `samples`.
BackgroundIndex indexBackground(const std::vector<float>& samples);

// The largest magnitude of samples [from, to) of `samples` (0 for none), whose index is `index`:
// the value a pass over those samples gives, with whole blocks read from the index.
double peakOver(const std::vector<float>& samples, const BackgroundIndex& index, std::uint64_t from,
                std::uint64_t to);

}  // namespace tv
