// The mixer's settings: the SNR levels as written on the command line, the rule that measures a
// clip's level, and the choices of placement, all in one record that the plan, the rendering and
// the manifest read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tv {

// One SNR level as written on the command line: a number of dB, or "clean" (no background).
struct SnrLevel {
  std::string text;  // as written; also the name of the level's folder
  bool clean = false;
  double db = 0.0;
};

// Parses a comma-separated list such as "20,10,0,clean". Throws std::invalid_argument naming the
// item for an empty item, a value that is neither a finite number nor "clean", or a repeated one.
std::vector<SnrLevel> parseSnrList(const std::string& list);

// How a clip's level is measured against the background's.
enum class SnrRule {
  active_rms,  // the clip's RMS over its active span
  peak_frame,  // the RMS of the clip's loudest frame (kPeakFrameSeconds) within its active span
};

// A sample is active when its magnitude reaches this level relative to the clip's peak.
inline constexpr double kActiveThresholdDb = -50.0;
// The frame of the peak-frame rule.
inline constexpr double kPeakFrameSeconds = 0.02;

// "active-rms" or "peak-frame", the names the manifest and the command line use.
const char* snrRuleName(SnrRule rule);

struct MixSettings {
  std::uint64_t seed = 0;
  std::vector<SnrLevel> levels;
  SnrRule rule = SnrRule::active_rms;
  double min_gap_s = 2.0;       // at least this long between two placed clips
  double edge_s = 1.0;          // no clip closer than this to either end of a file
  double length_s = 0.0;        // each output file's length; 0: the whole background
  std::uint32_t per_file = 10;  // at most this many clips in one file
  std::uint32_t repeat = 1;     // times each clip is placed
  std::uint32_t rate = 0;       // output rate; 0: each background's own
  bool clip_fix = true;         // scale a clipping file down (else refuse it)
  double negatives_h = 0.0;     // hours of background without clips
};

}  // namespace tv
