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
namespace {

// Differences are taken in 64 bits: observed - expected can lie outside the 32-bit range.
bool withinTolerance(std::int32_t observed, std::int32_t expected, std::int32_t tolerance) {
  const std::int64_t difference = std::int64_t{observed} - std::int64_t{expected};
  return (difference < 0 ? -difference : difference) <= tolerance;
}

// Console lines are composed in a fresh stream, so numbers always get the default formatting
// whatever the caller did to std::cout, and each line goes out in one piece.
void printVerdict(const ReplayResult& r) {
  std::ostringstream line;
  line << (r.pass ? "PASS" : "FAIL") << "  " << r.wav.string()
       << "  observed=" << r.observed_triggers << " expected=";
  if (r.expected_triggers) {
    line << *r.expected_triggers;
  } else {
    line << "n/a";
  }
  line << " (tolerance +/-" << r.tolerance << ")\n";
  std::cout << line.str();
}

}  // namespace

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
  if (print && !cfg.quiet) printVerdict(r);
}

}  // namespace detail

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
  if (!loadAndPrepare(wav, cfg, r, samples)) return replay;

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
