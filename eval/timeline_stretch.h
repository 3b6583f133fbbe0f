// Close-ups of a long recording: the blocks around each false accept and miss at full resolution,
// kept beside the file's downsampled timeline so a page can open the stretch a marker stands for
// (on a 10-hour file one overview point covers half a minute).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "eval/scoring.h"
#include "replay/trace.h"

namespace tv {

// Blocks of one close-up: one block to a column of a full-width figure (1000 columns), so a
// single block stays visible. 12 bytes a block (a level range and a confidence): 12 KB a close-up
// in memory; in the report as much as the file's 1000-point overview timeline. 10 s at 48 kHz,
// 30 s at 16 kHz.
inline constexpr std::uint64_t kStretchBlocks = 1000;
// Files of more blocks get close-ups: a close-up is then at most a tenth of the overview.
inline constexpr std::uint64_t kLongFileBlocks = 10 * kStretchBlocks;
// Close-ups of one file at most, the first in time: the report's size stays bounded however many
// false accepts a recording has (its table row and the reports count every one).
inline constexpr std::size_t kMaxStretches = 20;

// Consecutive blocks of a replay from `first_block` on, at full resolution.
struct TimelineStretch {
  std::uint64_t first_block = 0;
  std::vector<LevelRange> levels;  // one per block; empty when the trace kept none
  std::vector<float> confidences;  // one per block; empty when the trace kept none
};

// The times a close-up is centred on: each false accept's trigger and each miss's event middle,
// in time order.
std::vector<double> stretchCentres(const FileScore& score);

// The close-ups of a replay of more than kLongFileBlocks blocks (none for a shorter one): for
// each of `centres_s` in order that no earlier close-up covers, kStretchBlocks blocks centred on
// it (moved inside the replay at its ends), at most kMaxStretches.
std::vector<TimelineStretch> stretchesAround(const ReplayTrace& trace,
                                             const std::vector<double>& centres_s);

}  // namespace tv
