// The baseline on the page: its triggers on a second row under each timeline, the new misses and
// new false accepts ringed, and the files with them listed first.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "eval/eval_report.h"

namespace tv {

// Height of the baseline's row under a timeline, in the figure's units.
inline constexpr double kBaselineRowHeight = 18;

// The baseline's triggers for one file as ticks in the row from `top` (kBaselineRowHeight high),
// labelled "baseline" left of `plot_x`; a file the baseline lacks says so in the row.
std::string baselineTriggerRow(const EvalFile* base_file, const std::function<double(double)>& x,
                               double plot_x, double top);

// A ring around each new miss (at its event's middle) and new false accept of `change`, at the
// height `y` gives for a confidence.
std::string newChangeRings(const FileDiff& change, const std::function<double(double)>& x,
                           const std::function<double(double)>& y, const EvalFile& file);

// True when `change` has a new miss or a new false accept: such files are listed first.
bool hasNewFailures(const FileDiff& change);

// The style of the baseline's row, rings and curve.
extern const char* const kBaselineStyle;

// The baseline's files by key.
std::map<std::string, const EvalFile*> filesByKey(const EvalReport& report);

}  // namespace tv
