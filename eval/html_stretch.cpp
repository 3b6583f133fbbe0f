/*
 * Turns a timeline's close-ups (TimelineStretch) into time spans, cut-down files and clickable SVG
 * bands for the HTML page. stretchSpan converts a close-up's first block and length into seconds
 * through blockSeconds, and fileWithin and clipsWithin then keep only what falls in that span,
 * using one closed-interval test. stretchBands draws one link per close-up to the anchor
 * anchorOfStretch names, and the :target rule in kStretchStyle shows a hidden .timeline.stretch
 * element only while its anchor is followed.
 */
#include "eval/html_stretch.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "eval/svg_number.h"

namespace tv {
namespace {

// %.10g keeps up to ten significant digits and drops trailing zeros, so 12.5 prints as "12.5" and
// 1/3 as "0.3333333333"; it is used only for the band's label.
std::string seconds(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.10g", value);
  return buffer;
}

// The narrowest band drawn: a marker's width, so a close-up of a few pixels can still be clicked.
constexpr double kMinBandWidth = 12;

// Closed at both ends: a time equal to start_s or end_s is inside, so a mark on the border of two
// adjacent close-ups appears in both.
bool inside(double t_s, const StretchSpan& span) {
  return t_s >= span.start_s && t_s <= span.end_s;
}

// Copies the items whose time, as `time_of` reads it, lies in `span`, keeping their input order.
template <typename Item, typename TimeOf>
std::vector<Item> within(const std::vector<Item>& items, const StretchSpan& span, TimeOf time_of) {
  std::vector<Item> kept;
  for (const Item& item : items) {
    if (inside(time_of(item), span)) kept.push_back(item);
  }
  return kept;
}

}  // namespace

const char* const kStretchStyle = R"(
.zoom a{cursor:zoom-in}.zoom rect{fill:var(--conf);opacity:.1}
.zoom a:hover rect,.zoom a:focus rect{opacity:.3}.zoom a:focus{outline:2px solid var(--conf)}
.timeline.stretch{display:none}.timeline.stretch:target{display:block}
)";

// The max with 1 treats a blocks_per_point of 0 as one block per point instead of dividing by
// zero; e.g. point_s 0.1 with 4 blocks per point gives 0.025 s.
double blockSeconds(const Timeline& timeline) {
  return timeline.point_s /
         static_cast<double>(std::max<std::uint64_t>(timeline.blocks_per_point, 1));
}

StretchSpan stretchSpan(const Timeline& timeline, const TimelineStretch& stretch) {
  const double block_s = blockSeconds(timeline);
  // The close-up lasts as many blocks as its longer array, and at least one, so an empty close-up
  // still has a positive span. E.g. first_block 400 with 80 levels at 0.025 s a block spans 10 s
  // to 12 s.
  const std::size_t blocks =
      std::max({stretch.levels.size(), stretch.confidences.size(), std::size_t{1}});
  const double start_s = static_cast<double>(stretch.first_block) * block_s;
  return {start_s, start_s + static_cast<double>(blocks) * block_s};
}

bool hasCloseUps(const EvalReport& report) {
  return std::any_of(report.files.begin(), report.files.end(), [](const EvalFile& file) {
    return file.timeline && !file.timeline->stretches.empty();
  });
}

// E.g. file 3, close-up 0 gives "s3-0"; the same pair must be used for the band's href and the
// close-up's id.
std::string anchorOfStretch(std::size_t index, std::size_t k) {
  return "s" + std::to_string(index) + "-" + std::to_string(k);
}

// Only key, scored, the triggers and the three score lists are carried over; every other field
// keeps its default. A miss has no single time, so it is placed by its event's midpoint.
EvalFile fileWithin(const EvalFile& file, const StretchSpan& span) {
  EvalFile cut;
  cut.key = file.key;
  cut.scored = file.scored;
  cut.triggers = within(file.triggers, span, [](const TriggerEvent& t) { return t.t_s; });
  cut.score.hits = within(file.score.hits, span, [](const Hit& hit) { return hit.trigger.t_s; });
  cut.score.misses = within(file.score.misses, span, [](const Miss& miss) {
    return (miss.event.start_s + miss.event.end_s) / 2.0;
  });
  cut.score.false_accepts =
      within(file.score.false_accepts, span, [](const FalseAccept& fa) { return fa.trigger.t_s; });
  return cut;
}

std::vector<std::size_t> clipsWithin(const PageClips& clips,
                                     const std::vector<std::size_t>& indices,
                                     const StretchSpan& span) {
  std::vector<std::size_t> kept;
  // Each index is into clips.clips and the kept ones stay in the given order; a clip counts by its
  // span's time_s.
  for (const std::size_t i : indices) {
    if (inside(clips.clips[i].span.time_s, span)) kept.push_back(i);
  }
  return kept;
}

std::string stretchBands(const Timeline& timeline, std::size_t index, std::size_t count,
                         const std::function<double(double)>& x, double top, double bottom) {
  std::string svg = "<g class=\"zoom\">";
  // No more bands than the timeline has close-ups, whatever `count` is.
  for (std::size_t k = 0; k < std::min(count, timeline.stretches.size()); ++k) {
    const StretchSpan span = stretchSpan(timeline, timeline.stretches[k]);
    const double from = x(span.start_s);
    const double width = std::max(x(span.end_s) - from, kMinBandWidth);
    // A band widened to kMinBandWidth stays centred on its true span: a span from x 100 to 104
    // gives width 12 and a centred start of 100 + 2 - 6 = 96.
    const double centred = from + (x(span.end_s) - from) / 2.0 - width / 2.0;
    // Bounds the band by the x of time 0 and the x of the largest double less the width, so a
    // widened band at either end of the overview is pushed back within those coordinates.
    const double left = std::clamp(centred, x(0.0), x(std::numeric_limits<double>::max()) - width);
    const std::string what = "open the close-up of " + seconds(span.start_s) + "\xE2\x80\x93" +
                             seconds(span.end_s) + " s";
    // The same text serves as the link's aria-label and as the SVG title shown on hover.
    svg += "<a href=\"#" + anchorOfStretch(index, k) + "\" aria-label=\"" + what + "\"><rect x=\"" +
           svgNumber(left) + "\" y=\"" + svgNumber(top) + "\" width=\"" + svgNumber(width) +
           "\" height=\"" + svgNumber(bottom - top) + "\"/><title>" + what + "</title></a>";
  }
  return svg + "</g>";
}

}  // namespace tv
