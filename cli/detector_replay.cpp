#include "cli/detector_replay.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/status.h"
#include "cli/verdict.h"
#include "replay/loading.h"
#include "replay/process_detector.h"
#include "replay/trace.h"

namespace tv::cli {
namespace {

// A confidence that no state machine can follow; it fails the file being replayed.
class NonFiniteConfidence : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws NonFiniteConfidence naming block `block` and its start time on `timing`'s clock.
void refuseNonFinite(float confidence, std::uint64_t block, const ReplayTrace& timing) {
  if (const std::optional<std::string> error =
          nonFiniteConfidenceError(confidence, block, blockStartSeconds(timing, block))) {
    throw NonFiniteConfidence(*error);
  }
}

// The wrapped detector with its confidences checked, block by block, before the state machine sees
// them. One per file: it counts the file's blocks.
class FiniteConfidences : public DetectorPipeline {
 public:
  FiniteConfidences(DetectorPipeline& detector, std::uint32_t rate) : detector_(detector) {
    timing_.rate = rate;
  }
  DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    const DetectorResult result = detector_.processBlock(samples, count);
    refuseNonFinite(result.confidence, block_++, timing_);
    return result;
  }

 private:
  DetectorPipeline& detector_;
  ReplayTrace timing_;  // only its rate: the block clock of the replay
  std::uint64_t block_ = 0;
};

// What judges a file: its expected count (none: it passes once loaded) and the tolerance.
struct Judgement {
  std::optional<std::int32_t> expected;
  std::int32_t tolerance = 0;
};

Judgement judgementOf(const PlannedFile& file) {
  if (!file.expectation) return {};
  return {file.expectation->expected_triggers, file.expectation->tolerance};
}

// Sets the detection fields and the verdict of a loaded file's result from its replay's triggers,
// as replayFile does, and prints their TRIGGER lines with cfg.verbose.
void judgeTriggers(ReplayResult& r, const std::vector<TriggerEvent>& triggers,
                   const ReplayConfig& cfg, const Judgement& judgement) {
  r.expected_triggers = judgement.expected;
  r.tolerance = judgement.tolerance;
  r.triggers = triggers;
  r.trigger_output = triggers;
  r.observed_triggers = static_cast<std::int32_t>(triggers.size());
  if (cfg.verbose) {
    for (const TriggerEvent& ev : triggers) std::cout << triggerLine(r.wav, ev);
  }
  r.pass = !judgement.expected ||
           withinTolerance(r.observed_triggers, *judgement.expected, judgement.tolerance);
  r.exit_code = r.pass ? 0 : 1;
}

// In-process detectors: the library's replay, block by block, through the checking wrapper.
FileRun replayBlockwise(const PlannedFile& file, const ReplayConfig& cfg,
                        DetectorComponents& components, const TraceOptions& trace) {
  ReplayConfig library_cfg = cfg;
  library_cfg.quiet = true;  // the verdict lines are printed by the run, from the results
  FiniteConfidences detector(*components.detector, cfg.target_rate);
  const Judgement judgement = judgementOf(file);
  TracedReplay replay = replayFileTraced(file.wav, library_cfg, detector, *components.state_machine,
                                         judgement.expected, judgement.tolerance, trace);
  return {file, std::move(replay.result), std::move(replay.source), std::move(replay.trace), {}};
}

// A detector process: the whole stream is sent ahead within the protocol's window, then the state
// machine follows the answers with the same block clock and edge rule as the live replay.
FileRun replayPipelined(const PlannedFile& file, const ReplayConfig& cfg, ProcessDetector& detector,
                        TriggerStateMachine& state_machine, const TraceOptions& trace) {
  FileRun run{file, {}, std::nullopt, {}, {}};
  std::vector<float> samples;
  if (!loadAndPrepareWithSource(file.wav, cfg, run.result, samples, run.source)) return run;

  ReplayTrace answered;
  answered.rate = cfg.target_rate;  // never 0: the option's range starts at 1
  answered.frames = samples.size();
  answered.confidences.resize(blockCount(answered.frames));
  detector.beginFile(file.key, run.result.duration_s);
  detector.processBlocks(samples.data(), samples.size(), answered.confidences.data());
  detector.endFile();
  const auto non_finite = std::find_if(answered.confidences.begin(), answered.confidences.end(),
                                       [](float c) { return !std::isfinite(c); });
  if (non_finite != answered.confidences.end()) {
    refuseNonFinite(*non_finite,
                    static_cast<std::uint64_t>(non_finite - answered.confidences.begin()),
                    answered);
  }
  run.trace = replayConfidences(answered, state_machine);
  // Levels would need a pass of their own over the stream; a process run keeps confidences only.
  if (trace.keep_confidences) run.trace.confidences = std::move(answered.confidences);
  judgeTriggers(run.result, run.trace.triggers, cfg, judgementOf(file));
  return run;
}

FileRun failedRun(const PlannedFile& file, const std::string& reason) {
  return {file, makeErrorResult(file.wav, kExitLoadFailed, reason), std::nullopt, {}, {}};
}

}  // namespace

DetectorFileRun replayThroughDetector(const PlannedFile& file, const ReplayConfig& cfg,
                                      DetectorComponents& components, const TraceOptions& trace) {
  auto* process = dynamic_cast<ProcessDetector*>(components.detector.get());
  try {
    FileRun run = process != nullptr
                      ? replayPipelined(file, cfg, *process, *components.state_machine, trace)
                      : replayBlockwise(file, cfg, components, trace);
    const DetectorOutcome outcome =
        failedToLoad(run.result) ? DetectorOutcome::kNotAsked : DetectorOutcome::kAnswered;
    return {std::move(run), outcome};
  } catch (const NonFiniteConfidence& e) {
    return {failedRun(file, e.what()), DetectorOutcome::kAnswered};
  } catch (const ProcessDetectorError& e) {
    return {failedRun(file, e.what()), DetectorOutcome::kFaulted};
  }
}

int faultsInARow(int faults_in_a_row, DetectorOutcome outcome) {
  switch (outcome) {
    case DetectorOutcome::kFaulted:
      return faults_in_a_row + 1;
    case DetectorOutcome::kAnswered:
      return 0;
    case DetectorOutcome::kNotAsked:
      break;
  }
  return faults_in_a_row;
}

}  // namespace tv::cli
