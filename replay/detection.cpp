#include "replay/detection.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace tv {
// Differences are taken in 64 bits: observed - expected can lie outside the 32-bit range.
bool withinTolerance(std::int32_t observed, std::int32_t expected, std::int32_t tolerance) {
  const std::int64_t difference = std::int64_t{observed} - std::int64_t{expected};
  return (difference < 0 ? -difference : difference) <= tolerance;
}

// Composed in a fresh stream, so numbers always get the default formatting whatever the caller did
// to std::cout, and the line goes out in one piece.
std::string triggerLine(const std::filesystem::path& wav, const TriggerEvent& ev) {
  std::ostringstream line;
  line << "TRIGGER  " << wav.string() << "  t=" << ev.t_s << "s  confidence=" << ev.confidence
       << "\n";
  return line.str();
}

std::string verdictText(const ReplayResult& r) {
  const std::string expected = r.expected_triggers ? std::to_string(*r.expected_triggers) : "n/a";
  return "observed=" + std::to_string(r.observed_triggers) + " expected=" + expected +
         " (tolerance +/-" + std::to_string(r.tolerance) + ")";
}

std::string verdictLine(const ReplayResult& r) {
  return std::string(r.pass ? "PASS" : "FAIL") + "  " + r.wav.string() + "  " + verdictText(r) +
         "\n";
}

std::optional<std::string> nonFiniteConfidenceError(float confidence, std::uint64_t block_index,
                                                    double block_start_s) {
  if (std::isfinite(confidence)) return std::nullopt;
  std::ostringstream text;
  const char* value = std::isnan(confidence) ? "nan" : confidence > 0.0f ? "inf" : "-inf";
  text << "detector confidence is " << value << " at block " << block_index << " (t=" << std::fixed
       << std::setprecision(3) << block_start_s << " s)";
  return text.str();
}

}  // namespace tv
