// The HTML view of an evaluation report: one self-contained page (inline SVG, inline CSS and a
// little plain JavaScript; nothing is fetched) with the run's facts and corpus metrics, failures
// first, a sortable per-file table that filters to failures, one timeline figure per file, the DET
// curve of a sweep and the changes against a baseline. Drawn from the report's records only, so a
// run and a saved report give the same page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "eval/eval_report.h"
#include "eval/html_clips.h"

namespace tv {

struct HtmlReportOptions {
  // Shown as the time the page was rendered; the caller's clock, so rendering itself stays
  // deterministic (the same records and options give the same bytes).
  std::string rendered_at;
  std::optional<ReportDiff> baseline;  // changes against a baseline, when one was compared
  // The baseline run itself (not owned; it outlives the call): its triggers drawn under each
  // timeline and its DET curve overlaid. Files with new misses or false accepts come first.
  const EvalReport* baseline_run = nullptr;
  // Files beyond it (failures come first) keep only their row. With the column budget below, a
  // 10,000-file corpus gives about 8 MB that open in about 2 s in headless Chromium on a busy
  // 2-core machine (bench/html_load.sh); 2000 figures at 300 columns each took 2.4 to 2.8 s.
  std::size_t max_timelines = 1000;
  std::size_t max_columns = 1000;  // drawn columns of one timeline's envelope and confidence
  // Drawn columns over all timelines together: each timeline gets an equal share (at most
  // max_columns), so the page stays bounded however long the recordings are.
  std::size_t max_total_columns = 300000;
  // Marks of one timeline (event windows, triggers, hits, false accepts, misses), and over all
  // timelines together, each getting an equal share: a figure with more keeps the same fraction of
  // each kind, in time order, and its caption says how many were drawn, so the page's size stays
  // bounded however many events a file has (the table and the reports hold every figure).
  std::size_t max_marks = 2000;
  std::size_t max_total_marks = 200000;
  // Close-ups of long files drawn over the page (about 15 KB each, one block to a column), the
  // files' first ones in table order; a file's caption says how many of its close-ups are drawn.
  std::size_t max_stretches = 100;
  // Clips to play: a control on each clipped marker and row, the span on the timeline; none: the
  // page has no clip controls and stays as it was.
  std::optional<PageClips> clips;
};

// The threshold line of the timelines: the first number named "on_threshold", else the first
// named "threshold", in `settings` (depth first, members in key order); none when neither exists.
std::optional<double> thresholdFromSettings(const nlohmann::json& settings);

// Whether a file of the report failed: it did not load, its event verdict failed (scored files),
// or its count verdict failed (unscored files).
bool fileFailed(const EvalFile& file);

// The page. Every text from the report (keys, labels, errors, settings) is escaped for HTML text
// and attributes; no report text is placed inside the script. Files are listed failures first,
// then in report order; timelines are drawn for the first max_timelines of that order, each with
// the level envelope and block confidences (from the file's timeline, when the report kept one)
// reduced to its share of columns by taking the extremes, the threshold line, every trigger, the
// annotated events with their match windows, and hits (circles), misses (crosses, with the peak
// confidence in the window) and false accepts (triangles, hollow for repeats). A long file's
// timeline that kept close-ups (TimelineStretch) gets, for each, a band over its overview linking
// to a figure of that stretch at one block to a column, hidden until the link is followed. A
// report of several detectors (report.detectors) draws the first as above and adds a summary row
// per detector, a row of each other detector's triggers under every timeline (close-ups excepted)
// and every detector's DET curve in one figure (eval/html_detectors.h).
std::string htmlReport(const EvalReport& report, const HtmlReportOptions& options = {});

}  // namespace tv
