/*
 * Replays the planned files through runFiles in several ways and compares the records, one check
 * at a time. checkConformance first replays each file with a detector of its own; those records
 * are the baseline that the reset, jobs and rate checks compare against. difference reports only
 * the first way a record departs from its baseline, and it compares confidences bit for bit.
 * addCheck appends one ConformanceCheck per check in the order they run, so `checks` always lists
 * finite, reset, jobs, rate and cost in that order. The cost figure is read from the reset run.
 */
#include "run/conformance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <utility>

#include "replay/trace.h"

namespace tv {
namespace {

// Uses the stream's default formatting, six significant digits, so it only shapes messages; every
// comparison is made on the raw values.
std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// `settings` for a check's own runs: every file replayed (no fault limit), confidences kept.
RunSettings checkRunSettings(const RunSettings& settings, std::uint32_t rate) {
  // Each override serves a check: confidences are kept because difference compares them, and
  // condenseRecord would otherwise drop them. Thresholds are cleared so that no sweep runs.
  // time_detector makes detector_s nonzero for an in-process detector, which the cost check needs.
  RunSettings run = settings;
  run.cfg.target_rate = rate;
  run.jobs = 1;
  run.carry_state = false;
  run.fault_limit = 0;
  run.thresholds.clear();
  run.keep_timelines = false;
  run.keep_confidences = true;
  run.time_detector = true;
  return run;
}

// Calls the factory once per worker, so each worker gets a detector of its own. compareAll pairs
// the returned records with the fresh ones by position.
std::vector<FileRecord> runWith(const std::vector<PlannedFile>& files, const WorkerFactory& factory,
                                std::size_t workers, const RunSettings& settings) {
  std::vector<WorkerComponents> components;
  for (std::size_t i = 0; i < workers; ++i) components.push_back(factory());
  return runFiles(files, components, settings).files;
}

// Each file through a detector of its own.
std::vector<FileRecord> freshRecords(const std::vector<PlannedFile>& files,
                                     const WorkerFactory& factory, const RunSettings& settings) {
  std::vector<FileRecord> records;
  // A run of one file with one worker, so no state can reach the detector from another file; [0]
  // is that file's only record.
  for (const PlannedFile& file : files) records.push_back(runWith({file}, factory, 1, settings)[0]);
  return records;
}

ConformanceFinding findingAt(const std::string& check, const FileRecord& record,
                             std::optional<std::uint64_t> block, std::string reason) {
  ConformanceFinding finding;
  finding.check = check;
  finding.file = record.planned.key;
  finding.block = block;
  // Without a block, block_start_s stays 0.
  if (block) finding.block_start_s = blockStartSeconds(record.trace, *block);
  finding.reason = std::move(reason);
  return finding;
}

std::uint64_t blockOf(const ReplayTrace& trace, double t_s) {
  // The time is turned into a frame index, rounded down and clamped at 0 for a negative time, then
  // into a block index. For example, t = 0.1 s at 16000 Hz is frame 1600, which falls in block
  // 1600 / kReplayBlockFrames, rounded down.
  const double frames = std::floor(t_s * static_cast<double>(trace.rate));
  return static_cast<std::uint64_t>(std::max(0.0, frames)) / kReplayBlockFrames;
}

// Compares bit patterns, not values: the same NaN matches itself, while 0.0 and -0.0 differ. A
// detector that is reproducible must give exactly the same floats.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first way `got` (replayed `how`, e.g. "after another file") differs from `fresh`: its
// failure, a block's confidence, the blocks' count, a trigger.
std::optional<ConformanceFinding> difference(const std::string& check, const FileRecord& got,
                                             const FileRecord& fresh, const std::string& how) {
  // The failures are compared first. The side that did not fail reads as "replays", e.g. "<error>
  // after another file, replays fresh".
  if (got.result.error != fresh.result.error) {
    return findingAt(check, got, std::nullopt,
                     got.result.error.value_or("replays") + " " + how + ", " +
                         fresh.result.error.value_or("replays") + " fresh");
  }
  // Both failed in the same way, so nothing further is compared between them.
  if (got.result.error) return std::nullopt;
  const std::vector<float>& a = got.trace.confidences;
  const std::vector<float>& b = fresh.trace.confidences;
  // Only the blocks both traces have are compared here; the index of the first mismatch is
  // reported as the block.
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (sameBits(a[i], b[i])) continue;
    return findingAt(check, got, i,
                     "confidence " + numberText(static_cast<double>(a[i])) + " " + how + ", " +
                         numberText(static_cast<double>(b[i])) + " fresh");
  }
  // One trace is longer than the other; the first block that only the longer one has is reported.
  if (a.size() != b.size()) {
    return findingAt(
        check, got, common,
        std::to_string(a.size()) + " blocks " + how + ", " + std::to_string(b.size()) + " fresh");
  }
  const std::vector<TriggerEvent>& x = got.result.triggers;
  const std::vector<TriggerEvent>& y = fresh.result.triggers;
  // A trigger matches only with the same time and the same confidence bits. The block reported is
  // the one at the earlier of the two times.
  for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    if (x[i].t_s == y[i].t_s && sameBits(x[i].confidence, y[i].confidence)) continue;
    return findingAt(check, got, blockOf(got.trace, std::min(x[i].t_s, y[i].t_s)),
                     "trigger at t=" + numberText(x[i].t_s) + " s " + how +
                         ", at t=" + numberText(y[i].t_s) + " s fresh");
  }
  // All shared triggers agree, but one side has more, and no single block can be named for that.
  if (x.size() != y.size()) {
    return findingAt(
        check, got, std::nullopt,
        std::to_string(x.size()) + " triggers " + how + ", " + std::to_string(y.size()) + " fresh");
  }
  return std::nullopt;
}

// Adds a check named `name` with `findings` to `result`.
void addCheck(ConformanceResult& result, const std::string& name,
              std::vector<ConformanceFinding> findings) {
  ConformanceCheck check;
  check.name = name;
  // A check passes only when it has no finding. Its findings join result.findings after those of
  // the checks added before it.
  check.passed = findings.empty();
  result.checks.push_back(check);
  for (ConformanceFinding& finding : findings) result.findings.push_back(std::move(finding));
}

void compareAll(std::vector<ConformanceFinding>& findings, const std::string& check,
                const std::vector<FileRecord>& got, const std::vector<FileRecord>& fresh,
                const std::string& how) {
  // Stops at the shorter list, so records without a partner are not compared.
  for (std::size_t i = 0; i < fresh.size() && i < got.size(); ++i) {
    if (auto finding = difference(check, got[i], fresh[i], how)) findings.push_back(*finding);
  }
}

std::vector<ConformanceFinding> finiteFindings(const std::vector<FileRecord>& fresh) {
  std::vector<ConformanceFinding> findings;
  for (const FileRecord& record : fresh) {
    // Only detector failures count here; a load failure is not the detector's doing. outcomeOf
    // gives kDetectorFailed only when an error is set, so the dereference below has a value.
    if (record.outcome == FileOutcome::kDetectorFailed) {
      findings.push_back(findingAt("finite", record, std::nullopt, *record.result.error));
    }
  }
  return findings;
}

// Trigger counts and times at the other rate against the target rate's, file by file.
std::vector<ConformanceFinding> rateFindings(const std::vector<FileRecord>& fresh,
                                             const std::vector<FileRecord>& other,
                                             std::uint32_t other_rate, double tolerance_s) {
  std::vector<ConformanceFinding> findings;
  const std::string there = "at " + std::to_string(other_rate) + " Hz";
  // Gives at most one finding per file: either the count mismatch or the first trigger that moved
  // too far.
  for (std::size_t i = 0; i < fresh.size() && i < other.size(); ++i) {
    const FileRecord& here = fresh[i];
    if (here.result.error || other[i].result.error) continue;  // the finite check tells
    const std::string at = "at " + std::to_string(here.trace.rate) + " Hz";
    const std::vector<TriggerEvent>& x = here.result.triggers;
    const std::vector<TriggerEvent>& y = other[i].result.triggers;
    if (x.size() != y.size()) {
      findings.push_back(findingAt("rate", here, std::nullopt,
                                   std::to_string(x.size()) + " triggers " + at + ", " +
                                       std::to_string(y.size()) + " " + there));
      continue;
    }
    for (std::size_t t = 0; t < x.size(); ++t) {
      // With the default tolerance of 0.1 s, triggers at 1.00 s and 1.08 s match, while 1.00 s and
      // 1.15 s give a finding.
      if (std::fabs(x[t].t_s - y[t].t_s) <= tolerance_s) continue;
      findings.push_back(findingAt("rate", here, blockOf(here.trace, x[t].t_s),
                                   "trigger at t=" + numberText(x[t].t_s) + " s " + at +
                                       ", at t=" + numberText(y[t].t_s) + " s " + there));
      break;
    }
  }
  return findings;
}

}  // namespace

// Files that failed are left out, both their time and their audio, so a fault does not skew the
// factor.
DetectorCost detectorCostOf(const std::vector<FileRecord>& records) {
  DetectorCost cost;
  for (const FileRecord& record : records) {
    if (record.result.error) continue;
    cost.detector_s += record.detector_s;
    cost.audio_s += record.result.duration_s;
  }
  return cost;
}

double realTimeFactor(const DetectorCost& cost) {
  // Seconds of detector time per second of audio: for example, 36 s spent over 3600 s of audio
  // gives 0.01.
  return cost.audio_s > 0.0 ? cost.detector_s / cost.audio_s : 0.0;
}

ConformanceResult checkConformance(const std::vector<PlannedFile>& files,
                                   const FactoryAtRate& factory_at,
                                   const ConformanceSettings& settings) {
  const std::uint32_t rate = settings.run.cfg.target_rate;
  const RunSettings run = checkRunSettings(settings.run, rate);
  // One factory for the target rate serves the fresh, reset and jobs runs alike; any exception it
  // throws leaves this function.
  const WorkerFactory factory = factory_at(rate);
  ConformanceResult result;

  // The baseline: each file with a detector that has seen nothing else.
  const std::vector<FileRecord> fresh = freshRecords(files, factory, run);
  addCheck(result, "finite", finiteFindings(fresh));

  // files.back() needs at least one file. With files A, B, C, the sequence C, A, B, C is run, and
  // after the warm-up is erased, A follows C, B follows A and C follows B.
  std::vector<PlannedFile> in_turn = {files.back()};
  in_turn.insert(in_turn.end(), files.begin(), files.end());
  std::vector<FileRecord> sequence = runWith(in_turn, factory, 1, run);
  sequence.erase(sequence.begin());  // the warm-up, which follows no file
  std::vector<ConformanceFinding> reset;
  compareAll(reset, "reset", sequence, fresh, "after another file");
  addCheck(result, "reset", std::move(reset));

  std::vector<ConformanceFinding> jobs;
  // Uses settings.jobs workers against the one-detector-per-file baseline; the records come back
  // in file order for compareAll.
  compareAll(jobs, "jobs", runWith(files, factory, settings.jobs, run), fresh,
             "with " + std::to_string(settings.jobs) + " jobs");
  addCheck(result, "jobs", std::move(jobs));

  // The other rate gets a factory and settings of its own. Its files are also replayed one
  // detector per file, so the comparison is fresh against fresh.
  if (settings.other_rate) {
    const RunSettings other_run = checkRunSettings(settings.run, *settings.other_rate);
    addCheck(result, "rate",
             rateFindings(fresh, freshRecords(files, factory_at(*settings.other_rate), other_run),
                          *settings.other_rate, settings.rate_tolerance_s));
  } else {
    // A skipped check keeps passed = true and carries its reason in `skipped`.
    ConformanceCheck skipped;
    skipped.name = "rate";
    skipped.skipped = settings.rate_skip_reason;
    result.checks.push_back(skipped);
  }

  // The reset run supplies the cost because it keeps one detector warm across files, and its
  // warm-up record has already been erased.
  result.cost = detectorCostOf(sequence);
  std::vector<ConformanceFinding> cost;
  // Without max_rtf the cost check always passes and only measures. Its finding names no file and
  // no block.
  if (settings.max_rtf && realTimeFactor(result.cost) > *settings.max_rtf) {
    ConformanceFinding finding;
    finding.check = "cost";
    finding.reason = "real-time factor " + numberText(realTimeFactor(result.cost)) +
                     " above the limit of " + numberText(*settings.max_rtf);
    cost.push_back(finding);
  }
  addCheck(result, "cost", std::move(cost));
  return result;
}

}  // namespace tv
