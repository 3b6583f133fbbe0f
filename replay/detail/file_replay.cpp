/*
 * Replays one file that is loaded whole. The recording options copy each trigger into the result
 * as it happens, and concludeFile then sets the verdict from the observed count. replayFile is the
 * traced replay with default options, keeping only the result.
 */
#include "replay/detail/file_replay.h"

#include <iostream>
#include <vector>

#include "replay/detection.h"
#include "replay/loading.h"

namespace tv {
namespace detail {

TraceOptions recordingInto(ReplayResult& r, const ReplayConfig& cfg, bool print,
                           const TraceOptions& options) {
  TraceOptions recording = options;
  // r, cfg and options are captured by reference, so they must outlive the replay. print is
  // copied.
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
  // Without an expectation, every file passes. For example, with 5 observed, 4 expected and
  // tolerance 1, the file passes.
  r.pass = !expected || withinTolerance(r.observed_triggers, *expected, tolerance);
  r.exit_code = r.pass ? 0 : 1;
  if (print && !cfg.quiet) std::cout << verdictLine(r);
}

}  // namespace detail

TracedReplay replayFileTraced(const std::filesystem::path& wav, const ReplayConfig& cfg,
                              DetectorPipeline& detector, TriggerStateMachine& state_machine,
                              std::optional<std::int32_t> expected, std::int32_t tolerance,
                              const TraceOptions& options) {
  TracedReplay replay;
  ReplayResult& r = replay.result;
  std::vector<float> samples;
  // On a refused or failed load, the result stays as the loader left it. The trace is then empty
  // and no verdict is set.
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

}  // namespace tv
