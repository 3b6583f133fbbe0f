#include "run/run.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>

#include "detectors/file_detector.h"
#include "detectors/plugin_loader.h"
#include "replay/loading.h"
#include "replay/parallel.h"
#include "replay/version.h"
#include "run/arg_sweep.h"
#include "run/detail/cpu_clock.h"
#include "run/segment_join.h"

namespace tv {
namespace {

// ---- Replaying one file ----------------------------------------------------------------------

// A confidence that no state machine can follow; it fails the file being replayed.
class NonFiniteConfidence : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Counts the blocks of one file (from the first one a segment replays) and throws
// NonFiniteConfidence for the first non-finite confidence, naming its block and the block's start
// time on the replay's clock. One per file.
class BlockCheck {
 public:
  BlockCheck(std::uint32_t rate, const StreamOptions& stream)
      : block_(stream.range ? stream.range->first / kReplayBlockFrames : 0) {
    timing_.rate = rate;
  }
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
// them. With `spent_s`, adds the thread's CPU time in its calls to it (two clock reads a block,
// about a microsecond: only when asked for).
class FiniteConfidences : public DetectorPipeline {
 public:
  FiniteConfidences(DetectorPipeline& detector, std::uint32_t rate, const StreamOptions& stream,
                    double* spent_s)
      : detector_(detector), check_(rate, stream), spent_s_(spent_s) {}
  DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    const double start = spent_s_ != nullptr ? detail::threadCpuSeconds() : 0.0;
    const DetectorResult result = detector_.processBlock(samples, count);
    if (spent_s_ != nullptr) *spent_s_ += detail::threadCpuSeconds() - start;
    check_.check(result.confidence);
    return result;
  }

 private:
  DetectorPipeline& detector_;
  BlockCheck check_;
  double* spent_s_;
};

// A detector answering whole pieces of the stream (a detector process, with blocks in flight, or
// a BatchDetector of the caller's own), its confidences checked before the state machine sees them.
// With `spent_s`, adds the time its pieces took on `clock` (one read per piece).
template <typename Answering>
class FiniteAnswers : public BatchDetector {
 public:
  FiniteAnswers(Answering& detector, std::uint32_t rate, const StreamOptions& stream,
                double* spent_s, double (*clock)())
      : detector_(detector), check_(rate, stream), spent_s_(spent_s), clock_(clock) {}
  void processBlocks(const float* samples, std::uint64_t count, float* confidences) override {
    const double start = spent_s_ != nullptr ? clock_() : 0.0;
    detector_.processBlocks(samples, count, confidences);
    if (spent_s_ != nullptr) *spent_s_ += clock_() - start;
    for (std::uint64_t block = 0; block < blockCount(count); ++block) {
      check_.check(confidences[block]);
    }
  }

 private:
  Answering& detector_;
  BlockCheck check_;
  double* spent_s_;
  double (*clock_)();
};

FileRecord recordOf(const PlannedFile& file, StreamedReplay replay) {
  FileRecord record;
  record.planned = file;
  record.result = std::move(replay.result);
  record.source = std::move(replay.source);
  record.trace = std::move(replay.trace);
  record.note = std::move(replay.note);
  return record;
}

std::optional<std::int32_t> expectedCount(const PlannedFile& file) {
  return file.expectation ? std::optional(file.expectation->expected_triggers) : std::nullopt;
}

std::int32_t toleranceOf(const PlannedFile& file) {
  return file.expectation ? file.expectation->tolerance : 0;
}

// In-process detectors: streamed block by block through the checking wrapper, timed when `timed`.
FileRecord replayBlockwise(const PlannedFile& file, const ReplayConfig& cfg,
                           const StreamOptions& stream, DetectorComponents& components,
                           bool timed) {
  double spent_s = 0.0;
  FiniteConfidences detector(*components.detector, cfg.target_rate, stream,
                             timed ? &spent_s : nullptr);
  FileRecord record =
      recordOf(file, streamReplayFile(file.wav, cfg, stream, detector, *components.state_machine,
                                      expectedCount(file), toleranceOf(file)));
  record.detector_s = spent_s;
  return record;
}

// A BatchDetector of the caller's own, in process: its CPU time taken when `timed`.
FileRecord replayBatched(const PlannedFile& file, const ReplayConfig& cfg,
                         const StreamOptions& stream, WorkerComponents& components, bool timed) {
  double spent_s = 0.0;
  FiniteAnswers<BatchDetector> detector(*components.batch, cfg.target_rate, stream,
                                        timed ? &spent_s : nullptr, &detail::threadCpuSeconds);
  FileRecord record = recordOf(
      file, streamReplayFile(file.wav, cfg, stream, detector, *components.pair.state_machine,
                             expectedCount(file), toleranceOf(file)));
  record.detector_s = spent_s;
  return record;
}

// A detector process: sent the stream in pieces, each within the protocol's window; the wall-clock
// time of the exchanges (the child's work and the pipes') is always taken.
FileRecord replayPipelined(const PlannedFile& file, const ReplayConfig& cfg,
                           const StreamOptions& stream, ProcessDetector& process,
                           TriggerStateMachine& state_machine) {
  double spent_s = 0.0;
  FiniteAnswers<ProcessDetector> detector(process, cfg.target_rate, stream, &spent_s,
                                          &detail::wallSeconds);
  FileRecord record =
      recordOf(file, streamReplayFile(file.wav, cfg, stream, detector, state_machine,
                                      expectedCount(file), toleranceOf(file)));
  record.detector_s = spent_s;
  return record;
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
void endFileAfter(const FileRecord& record, FileAwareDetector& detector) {
  if (record.result.error) return;
  if (!detector.info().reports_detections) detector.endFile();
  detector.takeDetections();
}

// Replays `file` through `components` silently, resetting them first unless `carry_state`:
// nothing is printed, the caller writes every line from the record. A detector that knows files
// (every plug-in, a detector process) hears of the file's start once it opened and of its end after
// its last block; when it reports detections, they are the file's triggers. A non-finite
// confidence, a detection no replay can take, a fault of the detector process or an exception a
// plug-in let through fails the file like a load failure (a result with `error` set), and so does
// an entry the walk could not take, which is never opened. An in-process detector's calls are
// timed when `timed`.
FileRecord replayThroughDetector(const PlannedFile& file, const ReplayConfig& cfg,
                                 const StreamOptions& stream, bool carry_state,
                                 WorkerComponents& components, bool timed) {
  if (file.walk_error) return failedRecord(file, *file.walk_error, DetectorOutcome::kNotAsked);
  auto* knows_files = dynamic_cast<FileAwareDetector*>(components.pair.detector.get());
  try {
    if (!carry_state) {
      components.pair.detector->reset();
      components.pair.state_machine->reset();
    }
    const StreamOptions told =
        knows_files != nullptr ? toldOfFile(stream, file, *knows_files) : stream;
    FileRecord record =
        components.process != nullptr
            ? replayPipelined(file, cfg, told, *components.process, *components.pair.state_machine)
        : components.batch != nullptr ? replayBatched(file, cfg, told, components, timed)
                                      : replayBlockwise(file, cfg, told, components.pair, timed);
    if (knows_files != nullptr) endFileAfter(record, *knows_files);
    record.detector = record.result.error ? DetectorOutcome::kNotAsked : DetectorOutcome::kAnswered;
    return record;
  } catch (const NonFiniteConfidence& e) {
    return failedRecord(file, e.what(), DetectorOutcome::kAnswered);
  } catch (const DetectionError& e) {
    return failedRecord(file, e.what(), DetectorOutcome::kAnswered);
  } catch (const ProcessDetectorError& e) {
    return failedRecord(file, e.what(), DetectorOutcome::kFaulted);
  } catch (const PluginFault& e) {
    return failedRecord(file, e.what(), DetectorOutcome::kFaulted);
  } catch (const DetectorFault& e) {
    return failedRecord(file, e.what(), DetectorOutcome::kFaulted);
  }
}

StreamOptions streamOptionsOf(const RunSettings& settings) {
  StreamOptions stream = settings.stream;
  stream.silent = true;
  // Always: the misses' peaks and the thresholds that would have hit them come from them.
  stream.trace.keep_confidences = true;
  stream.trace.keep_levels = settings.keep_timelines;
  return stream;
}

FileRecord timedReplay(const PlannedFile& file, const RunSettings& settings,
                       const StreamOptions& stream, WorkerComponents& components) {
  const auto start = std::chrono::steady_clock::now();
  FileRecord record = replayThroughDetector(file, settings.cfg, stream, settings.carry_state,
                                            components, settings.time_detector);
  record.replay_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return record;
}

// A worker of an argument sweep: every value's record from one decode, the first value's holding
// the others'.
FileRecord replayEveryValue(const PlannedFile& file, const RunSettings& settings,
                            WorkerComponents& components) {
  std::vector<WorkerComponents*> values = {&components};
  for (WorkerComponents& other : components.other_values) values.push_back(&other);
  std::vector<FileRecord> records = replayValues(file, settings, values);
  FileRecord first = std::move(records.front());
  first.other_values.assign(std::make_move_iterator(records.begin() + 1),
                            std::make_move_iterator(records.end()));
  return first;
}

FileRecord replayAndJudge(const PlannedFile& file, const RunSettings& settings,
                          const StreamOptions& stream, WorkerComponents& components) {
  if (!components.other_values.empty()) return replayEveryValue(file, settings, components);
  FileRecord record = timedReplay(file, settings, stream, components);
  finishRecord(record, settings);
  return record;
}

// One segment of `file`: the components reset where its warm-up starts, and the state machine's
// state noted where its kept part starts and where it ends.
SegmentPart replaySegment(const PlannedFile& file, const WorkUnit& unit,
                          const RunSettings& settings, const StreamOptions& stream,
                          WorkerComponents& components) {
  SegmentPart part;
  part.unit = unit;
  const TriggerStateMachine& state_machine = *components.pair.state_machine;
  StreamOptions ranged = stream;
  ranged.range = unit.range;
  ranged.range->on_kept = [&] { part.state_at_start = describeState(state_machine); };
  part.record = timedReplay(file, settings, ranged, components);
  part.state_at_end = describeState(state_machine);
  return part;
}

// What a worker hands over: a file's record, judged and condensed, or one segment of a file.
using UnitRecord = std::variant<FileRecord, SegmentPart>;

// `units` with a file whose record is already made (settings.recorded) as one unit, never cut:
// its record is delivered as it is.
std::vector<WorkUnit> wholeWhereRecorded(std::vector<WorkUnit> units, const RunSettings& settings) {
  if (!settings.recorded) return units;
  std::vector<WorkUnit> kept;
  kept.reserve(units.size());
  for (WorkUnit& unit : units) {
    if (unit.segments > 1 && settings.recorded(unit.file)) {
      if (unit.segment != 0) continue;
      unit.segments = 1;
    }
    kept.push_back(std::move(unit));
  }
  return kept;
}

// Counts each value's faults in a row (an argument sweep's values apart; `faults` grows to their
// count) after `record`; true when one of them reached `limit` (0: none).
bool faultLimitReached(std::vector<int>& faults, const FileRecord& record, int limit) {
  const std::size_t values = 1 + record.other_values.size();
  if (faults.size() < values) faults.resize(values, 0);
  bool reached = false;
  for (std::size_t v = 0; v < values; ++v) {
    const FileRecord& value = v == 0 ? record : record.other_values[v - 1];
    faults[v] = faultsInARow(faults[v], value.detector);
    reached = reached || (limit > 0 && faults[v] == limit);
  }
  return reached;
}

// `units` without the segments `settings.replays_segment` leaves to other runs.
std::vector<WorkUnit> unitsReplayedHere(std::vector<WorkUnit> units,
                                        const std::vector<PlannedFile>& files,
                                        const RunSettings& settings) {
  if (!settings.replays_segment) return units;
  std::vector<WorkUnit> kept;
  for (WorkUnit& unit : units) {
    if (unit.segments == 1 || settings.replays_segment(files[unit.file].key, unit.segment)) {
      kept.push_back(std::move(unit));
    }
  }
  return kept;
}

// How many of its units each file has among `units`.
std::vector<std::size_t> unitsPerFile(const std::vector<WorkUnit>& units, std::size_t files) {
  std::vector<std::size_t> counts(files, 0);
  for (const WorkUnit& unit : units) ++counts[unit.file];
  return counts;
}

}  // namespace

FileRecord joinedRecord(JoiningFile file, const RunSettings& settings) {
  FileRecord record = joinedFile(std::move(file));
  finishRecord(record, settings);
  return record;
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

RunRecords runFiles(const std::vector<PlannedFile>& files, std::vector<WorkerComponents>& workers,
                    const RunSettings& settings, const RecordObserver& on_record) {
  const StreamOptions stream = streamOptionsOf(settings);
  const std::vector<WorkUnit> units = unitsReplayedHere(
      wholeWhereRecorded(planWorkUnits(files, settings.segments, settings.cfg.target_rate),
                         settings),
      files, settings);
  const std::vector<std::size_t> units_of_file = unitsPerFile(units, files.size());
  RunRecords run;
  run.files.reserve(files.size());
  std::vector<int> faults;         // in a row, per value of an argument sweep
  std::vector<SegmentPart> parts;  // so far, of the file split over shards being delivered
  JoiningFile joining;             // so far, of the file wholly replayed here being delivered
  runInOrder<std::optional<UnitRecord>>(
      units.size(), workers.size(),
      [&](std::size_t index, std::size_t worker) -> std::optional<UnitRecord> {
        if (settings.stop_requested && settings.stop_requested()) return std::nullopt;
        const WorkUnit& unit = units[index];
        if (settings.recorded) {
          if (std::optional<FileRecord> record = settings.recorded(unit.file)) {
            return UnitRecord(std::move(*record));
          }
        }
        if (settings.on_start) settings.on_start(unit.file);
        if (unit.segments == 1) {
          return replayAndJudge(files[unit.file], settings, stream, workers[worker]);
        }
        return replaySegment(files[unit.file], unit, settings, stream, workers[worker]);
      },
      [&](std::size_t, std::optional<UnitRecord> unit) {
        if (!unit) {
          if (!parts.empty()) {
            const WorkUnit& last = parts.back().unit;
            run.left_out = RunRecords::LeftOut{last.file, parts.size(), last.segments};
          } else if (joining.segments > 0) {
            run.left_out =
                RunRecords::LeftOut{joining.last.file, joining.segments, joining.last.segments};
          }
          return false;
        }
        std::optional<FileRecord> record;
        if (auto* part = std::get_if<SegmentPart>(&*unit)) {
          const WorkUnit unit_done = part->unit;
          if (units_of_file[unit_done.file] < unit_done.segments) {
            parts.push_back(std::move(*part));
            if (parts.size() == units_of_file[unit_done.file]) {
              run.split_files.push_back(SplitFile{files[unit_done.file], std::move(parts)});
              parts.clear();
            }
            return true;
          }
          joining = joinNext(std::move(joining), std::move(*part));
          if (joining.segments < unit_done.segments) return true;
          record = joinedRecord(std::exchange(joining, JoiningFile{}), settings);
        } else {
          record = std::move(std::get<FileRecord>(*unit));
        }
        if (on_record) on_record(*record);
        const bool limit_reached = faultLimitReached(faults, *record, settings.fault_limit);
        run.files.push_back(std::move(*record));
        if (limit_reached && run.files.size() < files.size()) {
          run.stopped_by_faults = true;
          return false;
        }
        return true;
      });
  return run;
}

RunFigures runFigures(const std::vector<FileRecord>& records, const FigureSettings& settings) {
  RunFigures figures;
  std::vector<FileScore> scores;
  std::vector<GroupValues> groups;
  for (const FileRecord& record : records) {
    if (!record.evaluation) continue;
    scores.push_back(record.evaluation->score);
    groups.push_back(record.planned.group);
  }
  figures.scored = settings.scored;
  figures.metrics = corpusMetrics(scores, settings.confidence);
  if (settings.grouped) figures.groups = groupMetrics(groups, scores, settings.confidence);
  const std::vector<double>& thresholds = settings.thresholds;
  const std::optional<double>& target_false_accepts_per_hour =
      settings.target_false_accepts_per_hour;
  if (settings.scored && !thresholds.empty()) {
    std::vector<SweptFile> swept;
    for (const FileRecord& record : records) {
      if (record.sweep) swept.push_back(*record.sweep);
    }
    figures.sweep = sweepRowsOf(thresholds, std::move(swept));
    if (target_false_accepts_per_hour) {
      figures.operating_point =
          OperatingPoint{*target_false_accepts_per_hour,
                         operatingPoint(figures.sweep, *target_false_accepts_per_hour)};
    }
  }
  if (settings.scored && !settings.arg_values.empty()) {
    figures.arg_sweep = argSweepFigures(settings.arg_name, settings.arg_values, records, settings);
  }
  return figures;
}

std::vector<FileRecord> variantRecords(const std::vector<FileRecord>& records,
                                       std::size_t variant) {
  if (variant == 0) return records;
  std::vector<FileRecord> held;
  held.reserve(records.size());
  for (const FileRecord& record : records) held.push_back(record.other_values.at(variant - 1));
  return held;
}

ReplaySummary summaryOf(const std::vector<FileRecord>& records) {
  ReplaySummary summary;
  for (const FileRecord& record : records) {
    countResult(summary, record.result);
    summary.results.push_back(record.result);
  }
  return summary;
}

nlohmann::json runSettingsJson(const DetectorDescription& detector, bool carry_state,
                               std::int32_t max_duration_s) {
  nlohmann::json settings = detectorSettingsJson(detector);
  settings["carry_state"] = carry_state;
  settings["max_duration_s"] = max_duration_s;
  return settings;
}

// ---- The evaluation report -------------------------------------------------------------------

EvalFile evalFileOf(const FileRecord& record) {
  EvalFile file;
  file.key = record.planned.key;
  if (record.source) file.source = sourceFormatOf(*record.source);
  file.duration_s = record.result.duration_s;
  file.error = record.result.error;
  file.triggers = record.result.triggers;
  file.expected_triggers = record.result.expected_triggers;
  file.tolerance = record.result.tolerance;
  file.count_pass = record.evaluation ? record.evaluation->count_pass : record.result.pass;
  if (record.evaluation) {
    file.scored = true;
    file.score = record.evaluation->score;
    file.verdict = record.evaluation->verdict;
  }
  file.timeline = record.timeline;
  if (record.evaluation) file.group = record.planned.group;
  return file;
}

EvalReport evalReportOf(const std::vector<FileRecord>& records, const RunFigures& figures,
                        const RunIdentity& identity) {
  EvalReport report;
  report.tool_version = kVersion;
  report.settings = identity.settings;
  report.corpus_root = identity.corpus_root;
  report.target_rate = identity.target_rate;
  report.match = identity.match;
  for (const FileRecord& record : records) report.files.push_back(evalFileOf(record));
  report.metrics = figures.metrics;
  report.groups = figures.groups;
  report.sweep = figures.sweep;
  report.operating_point = figures.operating_point;
  report.arg_sweep = figures.arg_sweep;
  report.detector_times = identity.detector_times;
  report.interrupted_by = identity.interrupted_by;
  report.stopped_by = identity.stopped_by;
  report.shard = identity.shard;
  return report;
}

}  // namespace tv
