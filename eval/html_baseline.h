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

// What a row of another run's triggers is called and what it says of a file it cannot draw. Every
// text is HTML already (escaped by the caller).
struct TriggerRowText {
  std::string row_class;   // of the row's group ("base-row")
  std::string tick_class;  // of its ticks' path ("base-trig")
  std::string label;       // left of the plot ("base")
  std::string title;       // the label's tooltip, the full name; none when empty
  std::string missing;     // in the row when the run lacks the file ("not in the baseline")
  // In the row, before the file's load error, when the file failed in that run; when empty such a
  // file's row draws its (no) triggers like any other.
  std::string failed;
};

// A run's triggers for one file (`file`, null when that run lacks it) as ticks in the row from
// `top` (kBaselineRowHeight high), labelled left of `plot_x`.
std::string triggerRow(const EvalFile* file, const TriggerRowText& text,
                       const std::function<double(double)>& x, double plot_x, double top);

// The baseline's row: triggerRow labelled "base"; a file the baseline lacks says so in the row.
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
