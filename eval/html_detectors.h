// A run that compared several detectors, on the page: the first detector is drawn as a run of one
// is; every other one gets a row of its triggers under each timeline and a curve of its own style
// on the DET figures, and the summary names each.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "eval/eval_report.h"

namespace tv {

// A detector after the first, as its rows are drawn.
struct PageDetector {
  std::string name;                              // its NAME as given (not escaped)
  std::size_t position = 1;                      // in the run's order, the first being 0
  std::map<std::string, const EvalFile*> files;  // its files by key
};

// Whether `report` compared several detectors (two sections or more).
bool comparesDetectors(const EvalReport& report);

// The detectors after the first of `report` (its sections 1 ..), their files pointing into it;
// empty for a run of one detector.
std::vector<PageDetector> otherDetectors(const EvalReport& report);

// The style class of the detector at `position` for its rows, curves, points and key: "" for the
// first (drawn as a run of one is), then "d1" .. "d6", repeating after the sixth.
std::string detectorClass(std::size_t position);

// `name` as HTML text of at most `max_chars` characters (UTF-8 code points): a longer one keeps
// its first max_chars - 1 and an ellipsis.
std::string shortName(const std::string& name, std::size_t max_chars);

// The rows of `others`' triggers in the file `key`, one under another from `top`, each
// kBaselineRowHeight high and labelled with the detector's name left of `plot_x` (shortened; the
// whole name as its tooltip). A detector that lacks the file, or in which it failed, says so in
// its row.
std::string otherDetectorRows(const std::vector<PageDetector>& others, const std::string& key,
                              const std::function<double(double)>& x, double plot_x, double top);

// The page's CSS for the other detectors' rows, curves, points and keys.
std::string detectorsStyle();

}  // namespace tv
