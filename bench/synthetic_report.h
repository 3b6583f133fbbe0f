// A synthetic evaluation report of many annotated 10-second recordings, each with a timeline of
// 1000 points, two events and a few triggers (some files miss or false-accept), for the HTML
// report's benchmarks. The same count gives the same report.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

#include "eval/eval_report.h"
#include "eval/scoring.h"

namespace tv::bench {

// Everything is derived from the index, so one index always gives the same entry: keys spread over
// 97 sets, and 1000 points of 0.01 s make a 10 s recording.
inline EvalFile syntheticFile(std::size_t index) {
  constexpr std::size_t kPoints = 1000;
  constexpr double kPoint_s = 0.01;
  EvalFile file;
  file.key = "set" + std::to_string(index % 97) + "/recording_" + std::to_string(index) + ".wav";
  file.source = {"RIFF", 16000, 1, 16};
  file.duration_s = kPoints * kPoint_s;
  file.scored = true;
  file.score.audio_s = file.duration_s;
  Timeline timeline;
  timeline.point_s = kPoint_s;
  for (std::size_t i = 0; i < kPoints; ++i) {
    const double t = static_cast<double>(i) * kPoint_s;
    const double wave = std::sin(t * 3.1 + static_cast<double>(index));
    // As wave² lies in [0, 1], levels run from 0.05 to 0.45 and confidences from 0.2 to 0.9.
    const auto level = static_cast<float>(0.05 + 0.4 * wave * wave);
    timeline.levels.push_back({-level, level});
    timeline.confidences.push_back(static_cast<float>(0.2 + 0.7 * wave * wave));
  }
  file.timeline = timeline;
  const AnnotatedEvent first{2.0, 2.6, "word"};
  const AnnotatedEvent second{6.0, 6.5, "word"};
  const TriggerEvent hit{2.4, 0.8f, "Triggered"};
  file.triggers = {hit};
  file.score.hits = {Hit{first, hit, 0.4, -0.2}};
  // Every tenth index (0, 10, 20, …) misses the second event; all others hit it with a trigger at
  // 6.3 s.
  if (index % 10 == 0) {
    file.score.misses = {Miss{second, 0.42f}};
  } else {
    const TriggerEvent late{6.3, 0.7f, "Triggered"};
    file.triggers.push_back(late);
    file.score.hits.push_back(Hit{second, late, 0.3, -0.2});
  }
  // Every seventh index gets a stray trigger at 8.5 s scored as a false accept, so index 0 or 70
  // both misses and false-accepts.
  if (index % 7 == 0) {
    const TriggerEvent stray{8.5, 0.6f, "Triggered"};
    file.triggers.push_back(stray);
    file.score.false_accepts = {FalseAccept{stray, false}};
  }
  // Index 1 passes; index 7 fails on its false accept, index 10 on its miss.
  file.verdict.pass = file.score.misses.empty() && file.score.false_accepts.empty();
  file.verdict.too_many_misses = !file.score.misses.empty();
  file.verdict.too_many_false_accepts = !file.score.false_accepts.empty();
  return file;
}

// Corpus metrics come from a copy of each file's score gathered in file order.
inline EvalReport syntheticReport(std::size_t files) {
  EvalReport report;
  report.tool_version = "bench";
  report.settings = {{"state_machine", {{"on_threshold", 0.5}}}};
  report.corpus_root = "synthetic";
  std::vector<FileScore> scores;
  for (std::size_t i = 0; i < files; ++i) {
    report.files.push_back(syntheticFile(i));
    scores.push_back(report.files.back().score);
  }
  report.metrics = corpusMetrics(scores);
  return report;
}

}  // namespace tv::bench
