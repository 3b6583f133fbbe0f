#include "run/finish_record.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "eval/scoring.h"
#include "eval/timeline_stretch.h"
#include "run/reference_sweep.h"

namespace tv {
namespace {

// Points of a timeline: enough for a picture of any file, small in the report.
constexpr std::size_t kTimelinePoints = 1000;

// ---- Judging and scoring ---------------------------------------------------------------------

StateMachineFactory referenceStateMachines(const TriggerSettings& settings) {
  return [settings](double threshold) -> std::unique_ptr<TriggerStateMachine> {
    TriggerSettings at = settings;
    at.on_threshold = static_cast<float>(threshold);
    return std::make_unique<ThresholdTrigger>(at);
  };
}

FileOutcome outcomeOf(const FileRecord& record) {
  if (record.result.error) {
    return record.detector == DetectorOutcome::kNotAsked ? FileOutcome::kLoadFailed
                                                         : FileOutcome::kDetectorFailed;
  }
  const bool pass = record.evaluation ? record.evaluation->verdict.pass : record.result.pass;
  return pass ? FileOutcome::kPassed : FileOutcome::kExpectationMissed;
}

// Scores an annotated file that replayed against its events (a file that did not has no figures to
// give), then decides the file's outcome once: an annotated file passes only when its events
// verdict does; the result's pass and exit code follow the outcome.
void judgeRecord(FileRecord& record, const MatchWindow& window) {
  if (record.planned.annotation && !record.result.error) {
    FileEvaluation evaluation;
    evaluation.score = scoreFile(record.trace, *record.planned.annotation, window);
    evaluation.verdict = judgeFile(evaluation.score, *record.planned.annotation, record.result);
    evaluation.count_pass = record.result.pass;
    record.evaluation = std::move(evaluation);
  }
  record.outcome = outcomeOf(record);
  if (!record.result.error) {
    record.result.pass = record.outcome == FileOutcome::kPassed;
    record.result.exit_code = record.result.pass ? 0 : 1;
  }
}

// The distinct values among `confidences`, at most three of them (the first ones met).
std::vector<float> fewLevels(const std::vector<float>& confidences) {
  std::vector<float> levels;
  for (const float confidence : confidences) {
    if (std::find(levels.begin(), levels.end(), confidence) != levels.end()) continue;
    levels.push_back(confidence);
    if (levels.size() == 3) break;
  }
  return levels;
}

// Takes what the outputs need of the record's per-block data (its timeline, its sweep) and drops
// that data, so that a run holds what it reports rather than every block of every file. The
// triggers are then kept once, in result.triggers, without spare capacity: the trace's and the
// result's comparison copy (trigger_output) hold the same events.
void condenseRecord(FileRecord& record, const RunSettings& settings) {
  if (settings.keep_timelines && !record.result.error) {
    record.timeline = makeTimeline(record.trace, kTimelinePoints);
    if (record.evaluation) {
      record.timeline->stretches =
          stretchesAround(record.trace, stretchCentres(record.evaluation->score));
    }
  }
  if (!settings.thresholds.empty()) record.confidence_levels = fewLevels(record.trace.confidences);
  if (!settings.thresholds.empty() && record.planned.annotation) {
    record.sweep = sweepWithReference(
        AnnotatedTrace{record.planned.key, record.trace, *record.planned.annotation},
        settings.window, settings.thresholds, settings.sweep_trigger);
  }
  if (record.evaluation) {
    addHitThresholds(record.evaluation->score, record.trace, record.planned.annotation->events,
                     settings.window, referenceStateMachines(settings.sweep_trigger),
                     static_cast<double>(settings.sweep_trigger.min_above_ms) / 1000.0);
  }
  if (!settings.keep_confidences) {
    std::vector<float>().swap(record.trace.confidences);  // their memory too, not their values
  }
  std::vector<LevelRange>().swap(record.trace.levels);
  std::vector<TriggerEvent>().swap(record.trace.triggers);
  std::vector<TriggerEvent>().swap(record.result.trigger_output);
  record.result.triggers.shrink_to_fit();
}

}  // namespace

void finishRecord(FileRecord& record, const RunSettings& settings) {
  judgeRecord(record, settings.window);
  condenseRecord(record, settings);
}

}  // namespace tv
