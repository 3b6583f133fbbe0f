/*
 * Checks a detector's description against a replay rate, and turns the detections a detector
 * reported into a file's triggers, refusing any detection a replay cannot place.
 */
#include "detectors/file_detector.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace tv {
namespace {

// Fixed notation with three decimals: 2.5 becomes "2.500 s".
std::string secondsText(double t_s) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(3) << t_s << " s";
  return text.str();
}

// Non-finite values are tested first because a NaN would pass both range comparisons. Both ends of
// the file are allowed, so a time of exactly `length_s` passes.
void checkDetection(const Detection& detection, double length_s) {
  if (!std::isfinite(detection.t_s) || !std::isfinite(detection.score)) {
    std::ostringstream text;
    text << "detection with a time of " << detection.t_s << " and a score of " << detection.score
         << ": both must be finite";
    throw DetectionError(text.str());
  }
  if (detection.t_s < 0.0 || detection.t_s > length_s) {
    throw DetectionError("detection at t=" + secondsText(detection.t_s) +
                         " lies outside the file (0 .. " + secondsText(length_s) + ")");
  }
}

}  // namespace

// An empty rate list accepts any rate. Otherwise the refusal lists every accepted rate in the
// order given: rates {16000, 8000} and 48000 give "does not accept 48000 Hz (it accepts 16000 Hz,
// 8000 Hz)".
std::optional<std::string> rateRefusal(const DetectorInfo& info, std::uint32_t rate) {
  if (info.rates.empty() ||
      std::find(info.rates.begin(), info.rates.end(), rate) != info.rates.end()) {
    return std::nullopt;
  }
  std::string accepted;
  for (const std::uint32_t each : info.rates) {
    accepted += (accepted.empty() ? "" : ", ") + std::to_string(each) + " Hz";
  }
  return "does not accept " + std::to_string(rate) + " Hz (it accepts " + accepted + ")";
}

std::vector<TriggerEvent> detectionTriggers(const std::vector<Detection>& detections,
                                            double length_s) {
  std::vector<TriggerEvent> triggers;
  triggers.reserve(detections.size());
  for (const Detection& detection : detections) {
    checkDetection(detection, length_s);
    TriggerEvent trigger;
    trigger.t_s = detection.t_s;
    trigger.confidence = detection.score;
    triggers.push_back(trigger);
  }
  // stable_sort keeps equal times in reported order: times 1.5, 0.2, 1.5 come out as 0.2, then the
  // two at 1.5 in the order they were given.
  std::stable_sort(triggers.begin(), triggers.end(),
                   [](const TriggerEvent& a, const TriggerEvent& b) { return a.t_s < b.t_s; });
  return triggers;
}

}  // namespace tv
