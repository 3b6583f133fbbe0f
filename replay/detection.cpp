#include "replay/detection.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "replay/loading.h"
#include "replay/trace.h"

namespace tv {
namespace {

// Differences are taken in 64 bits: observed - expected can lie outside the 32-bit range.
bool withinTolerance(std::int32_t observed, std::int32_t expected, std::int32_t tolerance) {
  const std::int64_t difference = std::int64_t{observed} - std::int64_t{expected};
  return (difference < 0 ? -difference : difference) <= tolerance;
}

// Console lines are composed in a fresh stream, so numbers always get the default formatting
// whatever the caller did to std::cout, and each line goes out in one piece.
void printTrigger(const std::filesystem::path& wav, const TriggerEvent& ev) {
  std::ostringstream line;
  line << "TRIGGER  " << wav.string() << "  t=" << ev.t_s << "s  confidence=" << ev.confidence
       << "\n";
  std::cout << line.str();
}

void recordTrigger(ReplayResult& r, const ReplayConfig& cfg, const TriggerEvent& ev) {
  r.triggers.push_back(ev);
  r.trigger_output.push_back(ev);
  ++r.observed_triggers;
  if (cfg.verbose) printTrigger(r.wav, ev);
}

}  // namespace

TracedReplay replayFileTraced(const std::filesystem::path& wav, const ReplayConfig& cfg,
                              DetectorPipeline& detector, TriggerStateMachine& state_machine,
                              std::optional<std::int32_t> expected, std::int32_t tolerance,
                              const TraceOptions& options) {
  TracedReplay replay;
  ReplayResult& r = replay.result;
  std::vector<float> samples;
  if (!loadAndPrepareWithSource(wav, cfg, r, samples, replay.source)) return replay;

  r.expected_triggers = expected;
  r.tolerance = tolerance;
  TraceOptions recording = options;
  recording.on_trigger = [&](const TriggerEvent& ev) {
    recordTrigger(r, cfg, ev);
    if (options.on_trigger) options.on_trigger(ev);
  };
  // Blocks are pointers into `samples`, never copies.
  replay.trace = replayStream(samples.data(), samples.size(), cfg.target_rate, detector,
                              state_machine, recording);

  r.pass = !expected || withinTolerance(r.observed_triggers, *expected, tolerance);
  r.exit_code = r.pass ? 0 : 1;
  if (!cfg.quiet) std::cout << verdictLine(r);
  return replay;
}

ReplayResult replayFile(const std::filesystem::path& wav, const ReplayConfig& cfg,
                        DetectorPipeline& detector, TriggerStateMachine& state_machine,
                        std::optional<std::int32_t> expected, std::int32_t tolerance) {
  return replayFileTraced(wav, cfg, detector, state_machine, expected, tolerance, {}).result;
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
