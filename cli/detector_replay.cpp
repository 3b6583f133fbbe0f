#include "cli/detector_replay.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/status.h"
#include "cli/verdict.h"
#include "replay/file_detector.h"
#include "replay/loading.h"
#include "replay/process_detector.h"
#include "replay/stream.h"
#include "replay/trace.h"

namespace tv::cli {
namespace {

// A confidence that no state machine can follow; it fails the file being replayed.
class NonFiniteConfidence : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Counts the blocks of one file and throws NonFiniteConfidence for the first non-finite confidence,
// naming its block and the block's start time on the replay's clock. One per file.
class BlockCheck {
 public:
  explicit BlockCheck(std::uint32_t rate) { timing_.rate = rate; }
  void check(float confidence) {
    const std::uint64_t block = block_++;
    if (const std::optional<std::string> error =
            nonFiniteConfidenceError(confidence, block, blockStartSeconds(timing_, block))) {
      throw NonFiniteConfidence(*error);
    }
  }

 private:
  ReplayTrace timing_;  // only its rate: the block clock of the replay
  std::uint64_t block_ = 0;
};

// The wrapped detector with its confidences checked, block by block, before the state machine sees
// them.
class FiniteConfidences : public DetectorPipeline {
 public:
  FiniteConfidences(DetectorPipeline& detector, std::uint32_t rate)
      : detector_(detector), check_(rate) {}
  DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    const DetectorResult result = detector_.processBlock(samples, count);
    check_.check(result.confidence);
    return result;
  }

 private:
  DetectorPipeline& detector_;
  BlockCheck check_;
};

// A detector process answering whole pieces of the stream, with blocks in flight, its
// confidences checked before the state machine sees them.
class FiniteProcessAnswers : public BatchDetector {
 public:
  FiniteProcessAnswers(ProcessDetector& detector, std::uint32_t rate)
      : detector_(detector), check_(rate) {}
  void processBlocks(const float* samples, std::uint64_t count, float* confidences) override {
    detector_.processBlocks(samples, count, confidences);
    for (std::uint64_t block = 0; block < blockCount(count); ++block) {
      check_.check(confidences[block]);
    }
  }

 private:
  ProcessDetector& detector_;
  BlockCheck check_;
};

FileRun runOf(const PlannedFile& file, StreamedReplay replay) {
  FileRun run;
  run.planned = file;
  run.result = std::move(replay.result);
  run.source = std::move(replay.source);
  run.trace = std::move(replay.trace);
  run.note = std::move(replay.note);
  return run;
}

std::optional<std::int32_t> expectedCount(const PlannedFile& file) {
  return file.expectation ? std::optional(file.expectation->expected_triggers) : std::nullopt;
}

std::int32_t toleranceOf(const PlannedFile& file) {
  return file.expectation ? file.expectation->tolerance : 0;
}

// In-process detectors: streamed block by block through the checking wrapper.
FileRun replayBlockwise(const PlannedFile& file, const ReplayConfig& cfg,
                        const StreamOptions& stream, DetectorComponents& components) {
  FiniteConfidences detector(*components.detector, cfg.target_rate);
  return runOf(file, streamReplayFile(file.wav, cfg, stream, detector, *components.state_machine,
                                      expectedCount(file), toleranceOf(file)));
}

// A detector process: sent the stream in pieces, each within the protocol's window.
FileRun replayPipelined(const PlannedFile& file, const ReplayConfig& cfg,
                        const StreamOptions& stream, ProcessDetector& process,
                        TriggerStateMachine& state_machine) {
  FiniteProcessAnswers detector(process, cfg.target_rate);
  return runOf(file, streamReplayFile(file.wav, cfg, stream, detector, state_machine,
                                      expectedCount(file), toleranceOf(file)));
}

// A detector that knows files is told of this one once it opened (its key and duration). One that
// reports detections (a detector process says so in its hello, at the first file's start) is told
// of the file's end before the verdict, and its detections become the file's triggers; for any
// other the state machine's stand.
StreamOptions toldOfFile(const StreamOptions& stream, const PlannedFile& file,
                         FileAwareDetector& detector) {
  StreamOptions told = stream;
  told.on_open = [&detector, &file](const ReplayResult& loaded) {
    detector.beginFile(file.key, loaded.duration_s);
  };
  told.reported_triggers = [&detector](const ReplayTrace& blocks) {
    if (!detector.info().reports_detections) return blocks.triggers;
    detector.endFile();
    return detectionTriggers(detector.takeDetections(), replayedSeconds(blocks));
  };
  return told;
}

// The file's end for a detector that was not told of it yet (a detector process acknowledges it,
// which shows that it stayed in step); detections of one that does not report them are dropped.
void endFileAfter(const FileRun& run, FileAwareDetector& detector) {
  if (failedToLoad(run.result)) return;
  if (!detector.info().reports_detections) detector.endFile();
  detector.takeDetections();
}

FileRun failedRun(const PlannedFile& file, const std::string& reason) {
  FileRun run;
  run.planned = file;
  run.result = failedResult(file.wav, kExitLoadFailed, reason);
  return run;
}

}  // namespace

DetectorFileRun replayThroughDetector(const PlannedFile& file, const ReplayConfig& cfg,
                                      const StreamOptions& stream, DetectorComponents& components) {
  if (file.walk_error) {
    return {failedRun(file, *file.walk_error), DetectorOutcome::kNotAsked};
  }
  auto* process = dynamic_cast<ProcessDetector*>(components.detector.get());
  auto* knows_files = dynamic_cast<FileAwareDetector*>(components.detector.get());
  try {
    const StreamOptions told =
        knows_files != nullptr ? toldOfFile(stream, file, *knows_files) : stream;
    FileRun run = process != nullptr
                      ? replayPipelined(file, cfg, told, *process, *components.state_machine)
                      : replayBlockwise(file, cfg, told, components);
    if (knows_files != nullptr) endFileAfter(run, *knows_files);
    const DetectorOutcome outcome =
        failedToLoad(run.result) ? DetectorOutcome::kNotAsked : DetectorOutcome::kAnswered;
    return {std::move(run), outcome};
  } catch (const NonFiniteConfidence& e) {
    return {failedRun(file, e.what()), DetectorOutcome::kAnswered};
  } catch (const DetectionError& e) {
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
