/*
 * Turns a --sweep-arg text into a list of argument values, puts each value into a detector
 * description, and replays one file for all values from a single decode. parseArgValues picks a
 * comma list, a linear range or a log range by the number of colon-separated parts. replayValues
 * resets each value's detector and tells file-aware ones that the file began. It then streams the
 * file with SweepTee standing in for the detector and NeverTriggers for the state machine, and
 * builds each value's record from its own confidences in valueRecord. argSweepFigures reads those
 * records back, value 0 from each record itself and the rest from other_values, into one row of
 * corpus figures per value.
 */
#include "run/arg_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "detectors/file_detector.h"
#include "detectors/plugin_loader.h"
#include "replay/loading.h"
#include "run/detail/cpu_clock.h"
#include "run/finish_record.h"

namespace tv {
namespace {

// Caps the values of every form; a linear range is refused once (TO - FROM) / STEP reaches it, and
// a comma list is checked after splitting.
constexpr std::size_t kMaxValues = 1000;

// Keeps empty parts: "a,,b" gives "a", "", "b", a trailing separator gives a trailing "", and
// empty text gives one "". parseArgValues later refuses any empty value.
std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// A value of a range as the detector reads it: six significant digits, no trailing zeros.
std::string numberText(double value) {
  // %.6g of a finite double fits easily in 32 chars; 0.30000000000000004 prints "0.3" and 1e-20
  // prints "1e-20".
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// The whole part must parse: "1.5x" stops with used 3 of 4 and is refused. stod throws on "" or
// "abc", mapped to used 0. "inf" and "nan" parse but fail isfinite. `text` only feeds the message.
double numberOf(const std::string& part, const std::string& text) {
  std::size_t used = 0;
  double value = 0.0;
  try {
    value = std::stod(part, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != part.size() || !std::isfinite(value)) {
    throw ArgSweepError("--sweep-arg \"" + text + "\": '" + part + "' is not a number");
  }
  return value;
}

std::vector<std::string> linearRange(const std::vector<std::string>& range,
                                     const std::string& text) {
  const double from = numberOf(range[0], text);
  const double to = numberOf(range[1], text);
  const double step = numberOf(range[2], text);
  // FROM:TO:STEP with 0:1:0.25 gives (1 - 0) / 0.25 = 4 < 1000 and passes; a zero or negative
  // step, or TO below FROM, throws.
  if (!(step > 0.0) || to < from || (to - from) / step >= static_cast<double>(kMaxValues)) {
    throw ArgSweepError("--sweep-arg \"" + text + "\": FROM:TO:STEP needs TO >= FROM, " +
                        "STEP > 0 and at most " + std::to_string(kMaxValues) + " values");
  }
  // The 1e-9 absorbs rounding. For 0:0.3:0.1, 0.3 / 0.1 is 2.9999999999999996, which floors to 2
  // and would drop 0.3. With the epsilon it floors to 3, giving four values: 0, 0.1, 0.2, 0.3.
  const auto count = static_cast<std::size_t>(std::floor((to - from) / step + 1e-9)) + 1;
  std::vector<std::string> values;
  for (std::size_t i = 0; i < count; ++i) {
    // Each value is from + i * step rather than a running sum, so errors do not accumulate; %.6g
    // then turns 0.1 * 3 = 0.30000000000000004 into "0.3".
    values.push_back(numberText(from + static_cast<double>(i) * step));
  }
  return values;
}

// range[0] is "log". N is parsed as a double and must be whole, so "2.5" is refused; FROM above TO
// is allowed and gives descending values.
std::vector<std::string> logRange(const std::vector<std::string>& range, const std::string& text) {
  const double from = numberOf(range[1], text);
  const double to = numberOf(range[2], text);
  const double count = numberOf(range[3], text);
  if (!(from > 0.0) || !(to > 0.0) || count < 2 || count > static_cast<double>(kMaxValues) ||
      count != std::floor(count)) {
    throw ArgSweepError("--sweep-arg \"" + text + "\": log:FROM:TO:N needs FROM and TO " +
                        "above 0 and a whole N from 2 to " + std::to_string(kMaxValues));
  }
  const double low = std::log10(from);
  const double span = std::log10(to) - low;
  std::vector<std::string> values;
  for (int i = 0; i < static_cast<int>(count); ++i) {
    // log:1:100:3 gives low 0 and span 2, so i = 0, 1, 2 yield 10^0, 10^1 and 10^2, printed "1",
    // "10" and "100".
    values.push_back(numberText(std::pow(10.0, low + span * i / (count - 1))));
  }
  return values;
}

// The next search starts after the inserted value, so a value that itself holds the pattern is not
// substituted again and the loop ends.
std::string replaced(std::string text, const std::string& pattern, const std::string& value) {
  for (std::size_t at = text.find(pattern); at != std::string::npos;
       at = text.find(pattern, at + value.size())) {
    text.replace(at, pattern.size(), value);
  }
  return text;
}

// ---- Feeding every value's detector from one decode -------------------------------------------

// One value's detector during one file: what it answered, what it cost, and how it failed.
struct ValueFeed {
  // Points into the caller's `values`; the feed does not own it.
  WorkerComponents* components = nullptr;
  // Grows by each piece's block count, so an index here is the block's index within the file.
  std::vector<float> confidences;
  double spent_s = 0.0;
  std::optional<std::string> error;
  // Stays kAnswered unless failFeed marks a detector fault.
  DetectorOutcome failure = DetectorOutcome::kAnswered;  // kFaulted for a process's fault
};

// Fails `feed` with a fault of its detector (a process's, a plug-in's exception, a DetectorFault);
// any other exception passes on.
void failFeed(ValueFeed& feed, const std::exception& fault) {
  // The bare `throw;` rethrows the exception being handled, so failFeed may only be called from
  // inside a catch handler. A non-fault leaves replayValues and so ends the file for every value.
  const bool is_fault = dynamic_cast<const ProcessDetectorError*>(&fault) != nullptr ||
                        dynamic_cast<const PluginFault*>(&fault) != nullptr ||
                        dynamic_cast<const DetectorFault*>(&fault) != nullptr;
  if (!is_fault) throw;
  feed.error = fault.what();
  feed.failure = DetectorOutcome::kFaulted;
}

// Checks only the blocks this piece added, from `first` on. It stops at the first non-finite
// confidence, whose message gives the block index and its start time at `rate`.
void checkFinite(ValueFeed& feed, std::uint32_t rate, std::size_t first) {
  ReplayTrace timing;
  timing.rate = rate;
  for (std::size_t block = first; block < feed.confidences.size() && !feed.error; ++block) {
    feed.error =
        nonFiniteConfidenceError(feed.confidences[block], block, blockStartSeconds(timing, block));
  }
}

// Hands each piece of the stream to every value's detector that has not failed yet, keeping each
// one's confidences; the replay's own state machine gets zeros.
class SweepTee : public BatchDetector {
 public:
  SweepTee(std::vector<ValueFeed>& feeds, std::uint32_t rate) : feeds_(feeds), rate_(rate) {}
  // The replay's own trace gets zeros; sweepStreamOptions turns off keeping them, so only each
  // feed's confidences matter.
  void processBlocks(const float* samples, std::uint64_t count, float* confidences) override {
    const std::uint64_t blocks = blockCount(count);
    std::fill_n(confidences, blocks, 0.0f);
    for (ValueFeed& feed : feeds_) {
      // A failed feed gets no later pieces; its record becomes a failed one in valueRecord.
      if (feed.error) continue;
      const std::size_t first = feed.confidences.size();
      // Resized before answering so the detector writes in place; if it throws, the padding stays
      // but the feed is already failed.
      feed.confidences.resize(first + blocks);
      try {
        answer(feed, samples, count, feed.confidences.data() + first);
      } catch (const std::exception& e) {
        failFeed(feed, e);
        continue;
      }
      checkFinite(feed, rate_, first);
    }
  }

 private:
  // A process detector is timed by wall clock, a batch or pipeline detector by this thread's CPU
  // time; each adds to the same spent_s.
  static void answer(ValueFeed& value, const float* samples, std::uint64_t count, float* out) {
    if (ProcessDetector* process = value.components->process) {
      const double start = detail::wallSeconds();
      process->processBlocks(samples, count, out);
      value.spent_s += detail::wallSeconds() - start;
      return;
    }
    if (BatchDetector* batch = value.components->batch) {
      const double start = detail::threadCpuSeconds();
      batch->processBlocks(samples, count, out);
      value.spent_s += detail::threadCpuSeconds() - start;
      return;
    }
    DetectorPipeline& detector = *value.components->pair.detector;
    const double start = detail::threadCpuSeconds();
    // The pipeline fallback calls processBlock once per kReplayBlockFrames, with a shorter last
    // block, writing one confidence per call.
    for (std::uint64_t at = 0; at < count; at += kReplayBlockFrames) {
      *out++ =
          detector.processBlock(samples + at, std::min(kReplayBlockFrames, count - at)).confidence;
    }
    value.spent_s += detail::threadCpuSeconds() - start;
  }

  std::vector<ValueFeed>& feeds_;
  std::uint32_t rate_;
};

// A state machine that never triggers: the replay's own, while every value's follows it apart.
class NeverTriggers : public TriggerStateMachine {
 public:
  // Ignores every confidence and always reports state 0, so the base replay records no triggers of
  // its own.
  void update(float, std::int64_t) override {}
  std::int32_t currentState() const override { return 0; }
};

// Null when the value's detector is not file-aware.
FileAwareDetector* fileAware(const ValueFeed& feed) {
  return dynamic_cast<FileAwareDetector*>(feed.components->pair.detector.get());
}

// The value's triggers over its `trace`: its own detections when it reports them, else its state
// machine's over its confidences. A detector that knows files hears of the file's end.
std::vector<TriggerEvent> triggersOf(const ValueFeed& feed, const ReplayTrace& trace) {
  // Every file-aware detector hears endFile. One that does not report detections still has
  // takeDetections called, and the result is discarded.
  FileAwareDetector* knows_files = fileAware(feed);
  if (knows_files != nullptr && knows_files->info().reports_detections) {
    knows_files->endFile();
    return detectionTriggers(knows_files->takeDetections(), replayedSeconds(trace));
  }
  if (knows_files != nullptr) {
    knows_files->endFile();
    knows_files->takeDetections();
  }
  // Otherwise the confidences are replayed through the value's own state machine.
  return replayConfidences(trace, *feed.components->pair.state_machine).triggers;
}

// `loaded` with `triggers` as its own and the count verdict they give.
ReplayResult resultWith(ReplayResult loaded, const std::vector<TriggerEvent>& triggers) {
  // Both trigger lists take the value's triggers. Pass is true when no count is expected; the exit
  // code is 0 on pass, 1 otherwise.
  loaded.triggers = triggers;
  loaded.trigger_output = triggers;
  loaded.observed_triggers = static_cast<std::int32_t>(triggers.size());
  loaded.pass =
      !loaded.expected_triggers ||
      withinTolerance(loaded.observed_triggers, *loaded.expected_triggers, loaded.tolerance);
  loaded.exit_code = loaded.pass ? 0 : 1;
  return loaded;
}

// The record of one value once the stream (`base`) was replayed.
FileRecord valueRecord(const PlannedFile& file, const StreamedReplay& base, ValueFeed& feed) {
  // When the shared decode failed, every value gets the stream's result unchanged and kNotAsked,
  // whatever its feed holds.
  if (base.result.error) {
    FileRecord record;
    record.planned = file;
    record.result = base.result;
    record.source = base.source;
    record.detector = DetectorOutcome::kNotAsked;
    return record;
  }
  // A failed feed yields a failed record before any triggers are computed.
  if (feed.error) return failedRecord(file, *feed.error, feed.failure);
  FileRecord record;
  record.planned = file;
  record.source = base.source;
  record.note = base.note;
  record.trace.rate = base.trace.rate;
  record.trace.frames = base.trace.frames;
  record.trace.levels = base.trace.levels;
  // Moved out, so the feed's confidences are empty afterwards.
  record.trace.confidences = std::move(feed.confidences);
  try {
    record.trace.triggers = triggersOf(feed, record.trace);
  } catch (const DetectionError& e) {
    return failedRecord(file, e.what(), DetectorOutcome::kAnswered);
  } catch (const std::exception& e) {
    failFeed(feed, e);
    return failedRecord(file, *feed.error, feed.failure);
  }
  record.result = resultWith(base.result, record.trace.triggers);
  record.detector = DetectorOutcome::kAnswered;
  return record;
}

// Levels are kept per keep_timelines and copied into each value's record by valueRecord.
StreamOptions sweepStreamOptions(const RunSettings& settings) {
  StreamOptions stream = settings.stream;
  stream.silent = true;
  stream.trace.keep_confidences = false;  // each value keeps its own
  stream.trace.keep_levels = settings.keep_timelines;
  return stream;
}

// Each row's index goes in as the first field of a SweepRow, so the position operatingPoint picks
// is a row of `rows`.
std::optional<std::size_t> operatingRow(const std::vector<ArgSweepRow>& rows, double target) {
  std::vector<SweepRow> as_sweep;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    as_sweep.push_back(SweepRow{static_cast<double>(i),
                                rows[i].miss_rate,
                                rows[i].false_accepts_per_hour,
                                rows[i].latency_p90_s,
                                {}});
  }
  return operatingPoint(as_sweep, target);
}

}  // namespace

ArgValues parseArgValues(const std::string& text) {
  // "=x" is refused here. "x=" reaches splitOn("") and gives one empty value, refused below.
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    throw ArgSweepError("--sweep-arg \"" + text + "\" names no NAME=");
  }
  ArgValues parsed;
  parsed.name = text.substr(0, equals);
  const std::string values = text.substr(equals + 1);
  const std::vector<std::string> range = splitOn(values, ':');
  // "log" with four parts gives a log range, three parts a linear one, anything else a comma list.
  // "a:b" is therefore one literal value, and "log:1:2" is read as FROM:TO:STEP, so "log" fails as
  // a number.
  if (range.size() == 4 && range[0] == "log") {
    parsed.values = logRange(range, text);
  } else if (range.size() == 3) {
    parsed.values = linearRange(range, text);
  } else {
    parsed.values = splitOn(values, ',');
  }
  for (const std::string& value : parsed.values) {
    if (value.empty()) throw ArgSweepError("--sweep-arg \"" + text + "\": an empty value");
  }
  if (parsed.values.size() > kMaxValues) {
    throw ArgSweepError("--sweep-arg \"" + text + "\": more than " + std::to_string(kMaxValues) +
                        " values");
  }
  return parsed;
}

DetectorDescription withArgValue(const DetectorDescription& description, const std::string& name,
                                 const std::string& value) {
  const std::string pattern = "{" + name + "}";
  DetectorDescription swept = description;
  // A process detector takes the value in its command, others in plugin_args. The built-in kind is
  // refused even if its text holds the pattern.
  std::string& text =
      description.kind == DetectorKind::kProcess ? swept.command : swept.plugin_args;
  if (description.kind == DetectorKind::kReference || text.find(pattern) == std::string::npos) {
    throw ArgSweepError(pattern + " appears in neither --detector-args nor --detector-cmd");
  }
  text = replaced(text, pattern, value);
  return swept;
}

std::vector<FileRecord> replayValues(const PlannedFile& file, const RunSettings& settings,
                                     const std::vector<WorkerComponents*>& values) {
  // One feed per value, in the order of `values`, which is also the order of the returned records.
  std::vector<ValueFeed> feeds(values.size());
  for (std::size_t v = 0; v < values.size(); ++v) {
    feeds[v].components = values[v];
    // Without carry_state each value is reset. A reset fault fails only that value, before any
    // audio is read.
    if (settings.carry_state) continue;
    try {
      values[v]->pair.detector->reset();
      values[v]->pair.state_machine->reset();
    } catch (const std::exception& e) {
      failFeed(feeds[v], e);
    }
  }
  std::vector<FileRecord> records;
  // A walk error gives one failed record per value with no decode at all.
  if (file.walk_error) {
    for (std::size_t v = 0; v < values.size(); ++v) {
      records.push_back(failedRecord(file, *file.walk_error, DetectorOutcome::kNotAsked));
      finishRecord(records.back(), settings);
    }
    return records;
  }
  StreamOptions stream = sweepStreamOptions(settings);
  // Runs once the file opens, before any piece; feeds that already failed are not told of the
  // file.
  stream.on_open = [&](const ReplayResult& loaded) {
    for (ValueFeed& feed : feeds) {
      FileAwareDetector* knows_files = fileAware(feed);
      if (knows_files == nullptr || feed.error) continue;
      try {
        knows_files->beginFile(file.key, loaded.duration_s);
      } catch (const std::exception& e) {
        failFeed(feed, e);
      }
    }
  };
  const double start = detail::wallSeconds();
  // The rate only times the blocks named in non-finite confidence errors.
  SweepTee tee(feeds, settings.cfg.target_rate);
  NeverTriggers base_state;
  // The expectation goes into the base result, so resultWith can reuse its expected count and
  // tolerance for each value.
  const StreamedReplay base = streamReplayFile(
      file.wav, settings.cfg, stream, tee, base_state,
      file.expectation ? std::optional(file.expectation->expected_triggers) : std::nullopt,
      file.expectation ? file.expectation->tolerance : 0);
  // The same wall time, covering the decode and every detector, goes to each record; detector_s is
  // the value's own share.
  const double replay_s = detail::wallSeconds() - start;
  for (ValueFeed& feed : feeds) {
    FileRecord record = valueRecord(file, base, feed);
    record.replay_s = replay_s;
    record.detector_s = feed.spent_s;
    finishRecord(record, settings);
    records.push_back(std::move(record));
  }
  return records;
}

ArgSweepFigures argSweepFigures(const std::string& name, const std::vector<std::string>& values,
                                const std::vector<FileRecord>& records,
                                const FigureSettings& settings) {
  std::vector<FileScore> scores;
  ArgSweepFigures figures;
  figures.name = name;
  for (std::size_t v = 0; v < values.size(); ++v) {
    scores.clear();
    for (const FileRecord& first : records) {
      // Value v > 0 comes from other_values[v - 1]; at() throws if a record holds fewer values.
      // Records without an evaluation add no score.
      const FileRecord& record = v == 0 ? first : first.other_values.at(v - 1);
      if (record.evaluation) scores.push_back(record.evaluation->score);
    }
    const CorpusMetrics metrics = corpusMetrics(scores, settings.confidence);
    figures.rows.push_back(ArgSweepRow{values[v], metrics.events.miss_rate,
                                       metrics.false_accepts_per_hour_all,
                                       metrics.events.latency_p90_s});
  }
  // An operating point is set only when a target false-accept rate is given.
  if (settings.target_false_accepts_per_hour) {
    const double target = *settings.target_false_accepts_per_hour;
    figures.operating_point = OperatingPoint{target, operatingRow(figures.rows, target)};
  }
  return figures;
}

}  // namespace tv
