// What a detector author checks before trusting a run: that a detector's reset gives a fresh
// state, that its results do not depend on how many workers replay the files, that its confidences
// are finite, that it honours the rate it is told, and what it costs per hour of audio. Each check
// replays the files through the run pipeline (runFiles) and compares the records; a finding names
// the file and the first block concerned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "detectors/description.h"
#include "run/plan.h"
#include "run/run.h"

namespace tv {

// What a detector cost over some files: its time in the block calls (FileRecord::detector_s) and
// the audio it heard, over the files that replayed.
struct DetectorCost {
  double detector_s = 0.0;
  double audio_s = 0.0;
};

DetectorCost detectorCostOf(const std::vector<FileRecord>& records);

// The detector time per second of audio; 0 without audio.
double realTimeFactor(const DetectorCost& cost);

// One way a detector fell short.
struct ConformanceFinding {
  std::string check;                   // "finite", "reset", "jobs", "rate" or "cost"
  std::string file;                    // the file's key; empty for the whole set of files
  std::optional<std::uint64_t> block;  // the first block concerned, counted from 0
  double block_start_s = 0.0;          // that block's start on the replay's clock
  std::string reason;
};

// How one check ended: passed when it gave no finding; `skipped` says why it could not run.
struct ConformanceCheck {
  std::string name;
  bool passed = true;
  std::optional<std::string> skipped;
};

struct ConformanceResult {
  std::vector<ConformanceCheck> checks;  // finite, reset, jobs, rate, cost
  std::vector<ConformanceFinding> findings;
  DetectorCost cost;  // over the files in turn, the warm-up excluded
};

struct ConformanceSettings {
  RunSettings run;       // the target rate, loading and decoding; jobs and sweeps are ignored
  std::size_t jobs = 2;  // workers of the run compared with one fresh detector per file
  // The second rate the rate check replays at; none: the check is skipped for `rate_skip_reason`.
  std::optional<std::uint32_t> other_rate;
  std::string rate_skip_reason;
  double rate_tolerance_s = 0.1;  // how far a trigger may move between the two rates
  std::optional<double> max_rtf;  // the cost check fails above it; none: it only measures
};

// The detector's factory for a replay at `rate` Hz.
using FactoryAtRate = std::function<WorkerFactory(std::uint32_t rate)>;

// Runs every check over `files` (at least one). Fresh: each file through a detector of its own.
// Reset: one detector over the files in turn, the last one first, so that every file comes after
// another. Jobs: `jobs` workers over the files. Finite: the fresh replays failed on no file for a
// non-finite confidence or a detection outside the file. Rate: the fresh replays at `other_rate`
// give as many triggers per file, each within `rate_tolerance_s`. Cost: the reset run's detector
// time over its audio, without the first file (the warm-up). Exceptions from the factory (a
// PluginError, say) pass to the caller.
ConformanceResult checkConformance(const std::vector<PlannedFile>& files,
                                   const FactoryAtRate& factory_at,
                                   const ConformanceSettings& settings);

}  // namespace tv
