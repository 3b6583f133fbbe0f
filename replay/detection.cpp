#include "replay/detection.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "replay/detail/file_replay.h"
#include "replay/loading.h"
#include "replay/trace.h"

namespace tv {
// Differences are taken in 64 bits: observed - expected can lie outside the 32-bit range.
bool withinTolerance(std::int32_t observed, std::int32_t expected, std::int32_t tolerance) {
  const std::int64_t difference = std::int64_t{observed} - std::int64_t{expected};
  return (difference < 0 ? -difference : difference) <= tolerance;
}

namespace detail {

TraceOptions recordingInto(ReplayResult& r, const ReplayConfig& cfg, bool print,
                           const TraceOptions& options) {
  TraceOptions recording = options;
  recording.on_trigger = [&r, &cfg, print, &options](const TriggerEvent& ev) {
    r.triggers.push_back(ev);
    r.trigger_output.push_back(ev);
    ++r.observed_triggers;
    if (print && cfg.verbose) std::cout << triggerLine(r.wav, ev);
    if (options.on_trigger) options.on_trigger(ev);
  };
  return recording;
}

void concludeFile(ReplayResult& r, const ReplayConfig& cfg, bool print,
                  std::optional<std::int32_t> expected, std::int32_t tolerance) {
  r.expected_triggers = expected;
  r.tolerance = tolerance;
  r.pass = !expected || withinTolerance(r.observed_triggers, *expected, tolerance);
  r.exit_code = r.pass ? 0 : 1;
  if (print && !cfg.quiet) std::cout << verdictLine(r);
}

}  // namespace detail

// Composed in a fresh stream, so numbers always get the default formatting whatever the caller did
// to std::cout, and the line goes out in one piece.
std::string triggerLine(const std::filesystem::path& wav, const TriggerEvent& ev) {
  std::ostringstream line;
  line << "TRIGGER  " << wav.string() << "  t=" << ev.t_s << "s  confidence=" << ev.confidence
       << "\n";
  return line.str();
}

TracedReplay replayFileTraced(const std::filesystem::path& wav, const ReplayConfig& cfg,
                              DetectorPipeline& detector, TriggerStateMachine& state_machine,
                              std::optional<std::int32_t> expected, std::int32_t tolerance,
                              const TraceOptions& options) {
  TracedReplay replay;
  ReplayResult& r = replay.result;
  std::vector<float> samples;
  if (!loadAndPrepareWithSource(wav, cfg, r, samples, replay.source)) return replay;

  constexpr bool kPrint = true;
  const TraceOptions recording = detail::recordingInto(r, cfg, kPrint, options);
  replay.trace = replayStream(samples.data(), samples.size(), cfg.target_rate, detector,
                              state_machine, recording);
  detail::concludeFile(r, cfg, kPrint, expected, tolerance);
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
