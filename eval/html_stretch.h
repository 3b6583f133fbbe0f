// Close-ups of long recordings on the HTML page: on the file's overview each close-up's span is a
// band linking to it (the false accept or miss it is centred on lies under the band), and the
// close-up is a figure of its own, hidden until its link is followed (the CSS :target rule: no
// script, reachable with the keyboard as any link is).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "eval/eval_report.h"
#include "eval/html_clips.h"

namespace tv {

// Seconds a block of `timeline` lasts.
double blockSeconds(const Timeline& timeline);

// The time span of one close-up of `timeline`, in seconds from the file's start.
struct StretchSpan {
  double start_s = 0.0;
  double end_s = 0.0;
};
StretchSpan stretchSpan(const Timeline& timeline, const TimelineStretch& stretch);

// Whether a file of `report` has close-ups: the page then carries their style.
bool hasCloseUps(const EvalReport& report);

// The anchor of close-up `k` of the file at `index` in the report.
std::string anchorOfStretch(std::size_t index, std::size_t k);

// `file` cut to the close-up's span: its triggers and false accepts timed inside it, its hits
// whose trigger is, its misses whose event's middle is (the marks a close-up draws).
EvalFile fileWithin(const EvalFile& file, const StretchSpan& span);

// Those of the clips `indices` (into `clips.clips`) timed inside `span`.
std::vector<std::size_t> clipsWithin(const PageClips& clips,
                                     const std::vector<std::size_t>& indices,
                                     const StretchSpan& span);

// The first `count` close-ups of the file at `index` as bands from `top` to `bottom` over its
// overview, whose x coordinate of a time is `x`; each band links to its close-up and is at least
// a marker wide so it can be clicked.
std::string stretchBands(const Timeline& timeline, std::size_t index, std::size_t count,
                         const std::function<double(double)>& x, double top, double bottom);

// The style of the bands and of the close-ups (hidden until targeted).
extern const char* const kStretchStyle;

}  // namespace tv
