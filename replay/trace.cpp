/*
 * Turns frame counts into replay block counts and times in seconds, dividing by the trace's rate.
 */
#include "replay/trace.h"

#include <string>

namespace tv {

std::uint64_t blockCount(std::uint64_t frames) {
  // Rounds up, so a partial last block counts: 1000 frames give 2 full blocks plus 1 short one, 3
  // in all.
  return frames / kReplayBlockFrames + (frames % kReplayBlockFrames != 0 ? 1 : 0);
}

double blockStartSeconds(const ReplayTrace& trace, std::uint64_t block) {
  return static_cast<double>(block * kReplayBlockFrames) / static_cast<double>(trace.rate);
}

double replayedSeconds(const ReplayTrace& trace) {
  return static_cast<double>(trace.frames) / static_cast<double>(trace.rate);
}

}  // namespace tv
