// The command-line settings of event evaluation (`run`) and of report comparison (`diff`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "eval/intervals.h"
#include "eval/scoring.h"

namespace tv::cli {

// How `run` evaluates annotated files, and the outputs it writes of them.
struct EvaluationOptions {
  std::filesystem::path events;   // empty: annotations come from the manifest alone
  std::optional<double> early_s;  // overrides of the manifest's "match"
  std::optional<double> late_s;
  CorpusGates gates;
  std::string sweep;  // empty: no sweep
  std::optional<double> target_false_accepts_per_hour;
  bool timeline = false;              // per-file timelines in the evaluation report
  std::filesystem::path eval_report;  // empty: none
  std::filesystem::path html;         // the evaluation report as a page; empty: none
  std::filesystem::path csv;          // empty: none
  std::filesystem::path baseline;     // empty: no comparison
  std::filesystem::path markdown;     // the comparison for a CI comment; empty: none
  double latency_slack_ms = 20.0;
  double confidence = kDefaultConfidence;  // the level of every interval
  std::filesystem::path tags;              // a tags table; empty: the manifest's tags alone
  std::string group_by;                    // empty: no groups
  std::optional<double> alpha;             // gate the baseline comparison on significance
  std::filesystem::path export_clips;      // a folder for the clips of misses and FAs; empty: none
  double clip_context_s = 1.0;             // seconds kept around each clip
  bool export_hits = false;                // clip the hits too
};

// `tv-replay diff BASE NEW`: compares two evaluation reports.
struct DiffCommandOptions {
  std::filesystem::path base;
  std::filesystem::path candidate;
  std::filesystem::path markdown;  // empty: none
  double latency_slack_ms = 20.0;
  std::optional<double> alpha;  // gate on significance
};

}  // namespace tv::cli
