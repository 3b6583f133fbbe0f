/*
 * Builds the whole evaluation page as one string: facts, corpus figures, compared detectors,
 * failures, baseline diff, DET sweeps, groups, the table of files, timelines with close-ups and
 * clip data, then the table's script. htmlReport computes one display order, failed files first
 * and, with a baseline, files with new misses or new false accepts moved ahead of those. The
 * failures list, the table and the timelines all follow that order, and only its first
 * `max_timelines` positions get a figure. Rows and figures link to each other through anchors "r"
 * and "t" plus the file's index in `report.files`, not its display position. appendTimelines
 * splits page-wide limits into per-figure budgets of columns, marks and close-ups, and figureSvg
 * assembles each figure's SVG from the file's marks, its reduced signal and optional extras.
 */
#include "eval/html_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "eval/html_baseline.h"
#include "eval/html_detectors.h"
#include "eval/html_stretch.h"
#include "eval/html_text.h"

namespace tv {
namespace {

using nlohmann::json;

// ---- Text --------------------------------------------------------------------------------------

// Every report text on the page goes through it.
constexpr auto& escaped = htmlEscaped;

// Formats one number with a printf format into a 64-byte buffer; snprintf truncates anything
// longer.
std::string formatted(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Figures for readers: `digits` significant digits.
std::string num(double value, int digits = 4) {
  // Non-finite values print "n/a". With the default 4 digits, 1234.56 gives "1235" and 0.000123456
  // gives "0.0001235", and %g drops trailing zeros, so 2.5 stays "2.5".
  if (!std::isfinite(value)) return "n/a";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  return buffer;
}

// Stands for any absent optional, count or list, and the table's script parses it as NaN.
const char* const kNone = "\xE2\x80\x93";  // an en dash: no value

std::string num(const std::optional<double>& value, int digits = 4) {
  // An absent value gives the dash; a present but non-finite one gives "n/a".
  return value ? num(*value, digits) : kNone;
}

std::string percent(const std::optional<double>& ratio) {
  // A ratio becomes a percentage with three significant digits: 0.1234 gives "12.3 %".
  return ratio ? num(*ratio * 100.0, 3) + " %" : kNone;
}

// An interval after its figure: " [11.6, 30.8] %" for rates shown as percentages.
std::string percentInterval(const std::optional<Interval>& interval) {
  if (!interval) return "";
  return " <small>[" + num(interval->low * 100.0, 3) + ", " + num(interval->high * 100.0, 3) +
         "] %</small>";
}

std::string numberInterval(const std::optional<Interval>& interval, const char* unit = "") {
  // Both bounds use three significant digits and the unit follows the closing bracket: low 0.5,
  // high 1.25 and unit " s" give " [0.5, 1.25] s".
  if (!interval) return "";
  return " <small>[" + num(interval->low, 3) + ", " + num(interval->high, 3) + "]" + unit +
         "</small>";
}

// Coordinates in the figures: one decimal is finer than a pixel.
std::string at(double value) {
  // One decimal, then a trailing ".0" is dropped: 12.0 gives "12" and 12.34 gives "12.3". A small
  // negative value such as -0.04 prints "-0.0", shrinks to "-0" and is returned as "0".
  std::string text = formatted("%.1f", value);
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text == "-0" ? "0" : text;
}

// A sort value for a table cell: NaN (no value) sorts last.
std::string sortValue(const std::optional<double>& value) {
  // Nine significant digits keep the order of values the cell shows rounded. The empty string is
  // what the table's script reads as NaN.
  return value && std::isfinite(*value) ? formatted("%.9g", *value) : "";
}

// ---- Facts about files -------------------------------------------------------------------------

std::vector<AnnotatedEvent> eventsOf(const EvalFile& file) {
  // Collects the events of the hits first, then those of the misses, so the result is not in time
  // order.
  std::vector<AnnotatedEvent> events;
  for (const Hit& hit : file.score.hits) events.push_back(hit.event);
  for (const Miss& miss : file.score.misses) events.push_back(miss.event);
  return events;
}

std::string countExpectation(const EvalFile& file) {
  // No expected count gives the dash; a nonzero tolerance is appended after the count and a zero
  // one is left out.
  if (!file.expected_triggers) return kNone;
  std::string text = std::to_string(*file.expected_triggers);
  if (file.tolerance != 0) text += " \xC2\xB1" + std::to_string(file.tolerance);
  return text;
}

// Why a file failed, one short phrase per reason.
std::vector<std::string> failureReasons(const EvalFile& file) {
  // A load error is the only reason given, because such a file has nothing else to judge.
  if (file.error) return {"did not load: " + *file.error};
  std::vector<std::string> reasons;
  const std::string count = "trigger count " + std::to_string(file.triggers.size()) +
                            ", expected " + countExpectation(file);
  // An unscored file is judged by its trigger count alone, so that count is its only possible
  // reason.
  if (!file.scored) {
    if (!file.count_pass) reasons.push_back(count);
    return reasons;
  }
  if (file.verdict.too_many_misses) {
    reasons.push_back("too many misses (" + std::to_string(file.score.misses.size()) + ")");
  }
  if (file.verdict.too_many_false_accepts) {
    reasons.push_back("too many false accepts (" + std::to_string(file.score.false_accepts.size()) +
                      ")");
  }
  if (file.verdict.count_failed) reasons.push_back(count);
  // Keeps a failed verdict from showing an empty list when none of its flags is set.
  if (reasons.empty() && !file.verdict.pass) reasons.push_back("failed");
  return reasons;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  // The separator goes only between parts; no parts give "".
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

// Failures first, then report order.
std::vector<std::size_t> displayOrder(const std::vector<EvalFile>& files) {
  // Indices of the files with failed ones first; stable_partition keeps report order inside each
  // half. Files [pass, fail, pass, fail] give [1, 3, 0, 2].
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_partition(order.begin(), order.end(),
                        [&](std::size_t i) { return fileFailed(files[i]); });
  return order;
}

// Anchors use the index in report.files, so a link holds whatever the display order.
std::string anchorOfTimeline(std::size_t index) { return "t" + std::to_string(index); }
std::string anchorOfRow(std::size_t index) { return "r" + std::to_string(index); }

// ---- Timelines ---------------------------------------------------------------------------------

// The figure's frame, in its viewBox units (pixels at the page's full width).
constexpr double kWidth = 1072;
// The plot runs from x 48 to 1048 in a frame 1072 wide. The level band spans y 4 to 54 and the
// confidence band 62 to 142, with confidence 1 at the top. The axis sits at 142 with its labels
// below, for a total height of 162.
constexpr double kPlotX = 48;
constexpr double kPlotW = 1000;
constexpr int kLevelTop = 4;
constexpr int kLevelH = 50;
constexpr int kConfTop = 62;
constexpr int kConfH = 80;
constexpr double kAxisY = kConfTop + kConfH;
constexpr double kHeight = kAxisY + 20;

// The timeline's points reduced to drawn columns: extremes of the points each column covers.
struct Columns {
  std::vector<LevelRange> levels;  // empty when the timeline kept none
  std::vector<float> confidences;  // NaN where no point had a finite confidence
};

float finiteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Column c covers points [c*points/columns, (c+1)*points/columns), at least one point: 10 points
// in 4 columns give 0-2, 2-5, 5-7 and 7-10. Levels and confidences are reduced independently and
// may differ in length, so a column can lie past the end of one list. Callers pass columns <=
// points.
Columns reduceToColumns(const Timeline& timeline, std::size_t points, std::size_t columns) {
  Columns out;
  for (std::size_t c = 0; c < columns; ++c) {
    const std::size_t begin = c * points / columns;
    const std::size_t end = std::max(begin + 1, (c + 1) * points / columns);
    if (!timeline.levels.empty()) {
      LevelRange range{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
      for (std::size_t i = begin; i < end && i < timeline.levels.size(); ++i) {
        // A non-finite level counts as 0.
        range.min = std::min(range.min, finiteOr(timeline.levels[i].min, 0.0f));
        range.max = std::max(range.max, finiteOr(timeline.levels[i].max, 0.0f));
      }
      // A column with no level point (the level list is shorter) keeps its min above its max, and
      // gets a default LevelRange instead.
      if (range.min > range.max) range = LevelRange{};
      out.levels.push_back(range);
    }
    if (!timeline.confidences.empty()) {
      float peak = std::numeric_limits<float>::quiet_NaN();
      for (std::size_t i = begin; i < end && i < timeline.confidences.size(); ++i) {
        const float value = timeline.confidences[i];
        // !(value <= peak) is true while peak is NaN, so the first finite value is taken and later
        // ones only when larger. A column with no finite value stays NaN, which breaks the line in
        // confidencePath.
        if (std::isfinite(value) && !(value <= peak)) peak = value;
      }
      out.confidences.push_back(peak);
    }
  }
  return out;
}

int levelY(float value) {
  // A level is clamped to [-1, 1] and mapped onto the 50-unit band with 1 at the top: 1 gives 4, 0
  // gives 29 and -1 gives 54.
  const double clamped = std::clamp(static_cast<double>(value), -1.0, 1.0);
  return kLevelTop + static_cast<int>(std::lround((1.0 - clamped) * kLevelH / 2.0));
}

// Confidence is clamped to [0, 1]: 1 gives 62, 0.5 gives 102 and 0 gives 142.
double confidenceY(double value) { return kConfTop + (1.0 - std::clamp(value, 0.0, 1.0)) * kConfH; }

// The envelope's top and bottom rows of column `c`, at least one pixel apart so that quiet
// stretches still show.
std::pair<int, int> levelRows(const LevelRange& range) {
  const int top = levelY(range.max);
  // The bottom row is forced at least one row below the top: a min and max of 0 both give rows 29
  // and 30.
  return {top, std::max(levelY(range.min), top + 1)};
}

// One relative step of an SVG path: a minus sign separates numbers by itself.
void appendStep(std::string& d, long dx, long dy) {
  // Non-negative numbers get a leading space and negative ones rely on their minus sign: (1, -3)
  // appends " 1-3" and (1, 2) appends " 1 2".
  for (const long v : {dx, dy}) {
    if (v >= 0) d += ' ';
    d += std::to_string(v);
  }
}

// The envelope as one closed outline in column units: the highest levels left to right, the
// lowest right to left.
std::string envelopePath(const std::vector<LevelRange>& levels) {
  // Needs at least one column, because rows[0] is read; appendSignal calls it only for a non-empty
  // list. Coordinates are in column units. For rows (10,20) and (15,25) the path is "M0 10l 1 5 1
  // 0 0 10-1 0-1-5z": along the tops, one unit right to close the last column, down its height,
  // one unit left, then back along the bottoms.
  const std::size_t n = levels.size();
  std::vector<std::pair<int, int>> rows;
  for (const LevelRange& range : levels) rows.push_back(levelRows(range));
  std::string d = "M0 " + std::to_string(rows[0].first) + "l";
  for (std::size_t c = 1; c < n; ++c) appendStep(d, 1, rows[c].first - rows[c - 1].first);
  appendStep(d, 1, 0);
  appendStep(d, 0, rows[n - 1].second - rows[n - 1].first);
  appendStep(d, -1, 0);
  for (std::size_t c = n - 1; c-- > 0;) appendStep(d, -1, rows[c].second - rows[c + 1].second);
  return d + "z";
}

// The confidence line in column units through the columns' centres, broken where a column has no
// finite confidence.
std::string confidencePath(const std::vector<float>& confidences) {
  // Each run of finite columns starts with an absolute move to the column's centre (c + .5). The
  // run continues with one-column relative steps after a single "l", which SVG repeats for the
  // pairs that follow. Confidences 0.5, NaN, 1, 0 give "M0.5 102M2.5 62l 1 80", where the NaN ends
  // the first run.
  std::string d;
  bool drawing = false;
  bool need_command = false;
  long previous = 0;
  for (std::size_t c = 0; c < confidences.size(); ++c) {
    if (!std::isfinite(confidences[c])) {
      drawing = false;
      continue;
    }
    const long y = std::lround(confidenceY(static_cast<double>(confidences[c])));
    if (!drawing) {
      d += "M" + std::to_string(c) + ".5 " + std::to_string(y);
      drawing = true;
      need_command = true;
    } else {
      if (need_command) d += "l";
      need_command = false;
      appendStep(d, 1, y - previous);
    }
    previous = y;
  }
  return d;
}

// A tick spacing of 1, 2 or 5 times a power of ten giving at most about eight ticks.
double tickStep(double span) {
  // A span of 37 s gives raw 4.625, decade 1 and step 5, so ticks fall at 0 to 35. A span of 100 s
  // gives raw 12.5, decade 10 and step 20. Factor 10 is used when raw is above 5 times its decade.
  // The span must be positive, which spanOf ensures.
  const double raw = span / 8.0;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (decade * factor >= raw) return decade * factor;
  }
  return decade * 10.0;
}

struct TimeScale {
  double span_s = 1.0;
  double start_s = 0.0;  // a close-up's first second
  int label_digits = 4;  // a close-up of a long file labels times of many digits
  double x(double t) const {
    // Times are measured from start_s and clamped onto the plot's edges. With start 120 and span
    // 10, t 125 gives 48 + 0.5 * 1000 = 548.
    return kPlotX + std::clamp((t - start_s) / span_s, 0.0, 1.0) * kPlotW;
  }
};

// The ticks as one path and their labels: a page holds thousands of these axes.
void appendTimeAxis(std::string& svg, const TimeScale& scale) {
  // Ticks start at the first multiple of the step at or after start_s and run through the span's
  // end. The 1e-9 relative slack keeps the end tick when rounding lands it just past the span. All
  // ticks share one path to keep the page small.
  const double step = tickStep(scale.span_s);
  std::string ticks;
  std::string labels;
  for (auto i = static_cast<long>(std::ceil(scale.start_s / step));
       static_cast<double>(i) * step - scale.start_s <= scale.span_s * (1.0 + 1e-9); ++i) {
    const double t = static_cast<double>(i) * step;
    const std::string x = at(scale.x(t));
    ticks += "M" + x + " " + at(kAxisY) + "v4";
    labels += "<text x=\"" + x + "\" y=\"" + at(kAxisY + 15) + "\">" + num(t, scale.label_digits) +
              "</text>";
  }
  svg += "<g class=\"axis\"><path d=\"" + ticks + "\"/>" + labels + "<text x=\"" +
         at(kPlotX + kPlotW + 12) + "\" y=\"" + at(kAxisY + 15) + "\" class=\"unit\">s</text></g>";
}

std::string eventText(const AnnotatedEvent& event) {
  // Start and end with four significant digits, followed by the event's label when it has one.
  std::string text = num(event.start_s) + "\xE2\x80\x93" + num(event.end_s) + " s";
  if (!event.label.empty()) text += " " + event.label;
  return text;
}

void appendEvent(std::string& svg, const TimeScale& scale, const MatchWindow& match,
                 const AnnotatedEvent& event, const char* outcome) {
  // The match window runs from early_s before the event to late_s after it and covers both bands.
  // The window is drawn first so the event rect, at least 1 unit wide, paints over it.
  const double win_x = scale.x(event.start_s - match.early_s);
  const double win_end = scale.x(event.end_s + match.late_s);
  const double x = scale.x(event.start_s);
  const double end = scale.x(event.end_s);
  svg += "<rect class=\"win\" x=\"" + at(win_x) + "\" y=\"" + at(kLevelTop) + "\" width=\"" +
         at(win_end - win_x) + "\" height=\"" + at(kAxisY - kLevelTop) + "\"/>";
  svg += "<rect class=\"ev " + std::string(outcome) + "\" x=\"" + at(x) + "\" y=\"" +
         at(kLevelTop) + "\" width=\"" + at(std::max(end - x, 1.0)) + "\" height=\"" +
         at(kAxisY - kLevelTop) + "\"><title>event " + escaped(eventText(event)) + " (" + outcome +
         ")</title></rect>";
}

std::string triggerTitle(const TriggerEvent& trigger) {
  return "trigger at " + num(trigger.t_s) + " s, confidence " +
         num(static_cast<double>(trigger.confidence), 3);
}

// A trigger without a finite confidence is drawn on the 0 line.
double markY(float confidence) {
  return confidenceY(std::isfinite(confidence) ? static_cast<double>(confidence) : 0.0);
}

// How many of a figure's marks are drawn: when the figure has more than its share, each kind
// keeps the same fraction of its marks, the first ones in time.
struct MarkCut {
  std::size_t total = 0;  // marks the figure has
  std::size_t share = 0;  // marks it may draw
  // Each kind keeps count * share / total, rounded down: with 500 marks and a share of 200, 120
  // triggers keep 48. Everything is kept when total <= share.
  std::size_t of(std::size_t count) const { return total <= share ? count : count * share / total; }
  template <typename Item>
  std::vector<Item> firstOf(const std::vector<Item>& items) const {
    // Keeps a prefix of the list in its stored order.
    return std::vector<Item>(items.begin(),
                             items.begin() + static_cast<std::ptrdiff_t>(of(items.size())));
  }
};

// Each hit or miss counts twice, for its event rect and its circle or cross, plus one for each
// trigger and each false accept.
MarkCut markCut(const EvalFile& file, std::size_t share) {
  const std::size_t events = file.score.hits.size() + file.score.misses.size();
  return {2 * events + file.triggers.size() + file.score.false_accepts.size(), share};
}

// Rounding down per kind keeps this at or below cut.share, so the caption gives the count actually
// drawn rather than the share.
std::size_t drawnMarks(const EvalFile& file, const MarkCut& cut) {
  const std::size_t hits = cut.of(file.score.hits.size());
  const std::size_t misses = cut.of(file.score.misses.size());
  return 2 * (hits + misses) + cut.of(file.triggers.size()) +
         cut.of(file.score.false_accepts.size());
}

void appendMarks(std::string& svg, const TimeScale& scale, const EvalFile& file,
                 const MarkCut& cut) {
  // Trigger lines go first, then hit circles, false-accept triangles and miss crosses, each layer
  // painting over the earlier ones. Hits and misses use the same MarkCut as the event rects in
  // figureSvg, so an event and its mark are kept or cut together.
  svg += "<g class=\"triggers\">";
  for (const TriggerEvent& trigger : cut.firstOf(file.triggers)) {
    svg += "<path class=\"trig\" d=\"M" + at(scale.x(trigger.t_s)) + " " + at(kLevelTop) + "V" +
           at(kAxisY) + "\"><title>" + triggerTitle(trigger) + "</title></path>";
  }
  svg += "</g>";
  for (const Hit& hit : cut.firstOf(file.score.hits)) {
    svg += "<circle class=\"hit\" cx=\"" + at(scale.x(hit.trigger.t_s)) + "\" cy=\"" +
           at(markY(hit.trigger.confidence)) +
           "\" r=\"5\"><title>hit: " + triggerTitle(hit.trigger) + ", latency " +
           num(hit.latency_from_end_s, 3) + " s from the event's end</title></circle>";
  }
  for (const FalseAccept& fa : cut.firstOf(file.score.false_accepts)) {
    // A repeat false accept gets the extra "repeat" class. The triangle's apex is 6 units above
    // its confidence.
    svg += "<path class=\"fa" + std::string(fa.repeat ? " repeat" : "") + "\" d=\"M" +
           at(scale.x(fa.trigger.t_s)) + " " + at(markY(fa.trigger.confidence) - 6) +
           "l6 10h-12z\"><title>false accept" + (fa.repeat ? " (repeat)" : "") + ": " +
           triggerTitle(fa.trigger) +
           (fa.peak_confidence ? ", peak " + num(static_cast<double>(*fa.peak_confidence), 3)
                               : std::string()) +
           "</title></path>";
  }
  for (const Miss& miss : cut.firstOf(file.score.misses)) {
    // A miss has no trigger, so its cross sits at the middle of the event, at its peak confidence,
    // or on the 0 line when no peak was kept.
    const double x = scale.x((miss.event.start_s + miss.event.end_s) / 2.0);
    const double y = markY(miss.peak_confidence.value_or(0.0f));
    const std::string peak =
        miss.peak_confidence ? num(static_cast<double>(*miss.peak_confidence), 3) : "not kept";
    // The peak label is kept at least 10 units below the top of the confidence band so it is not
    // cut off.
    svg += "<path class=\"miss\" d=\"M" + at(x - 5) + " " + at(y - 5) +
           "l10 10m0-10l-10 10\"><title>miss: event " + escaped(eventText(miss.event)) +
           ", peak confidence " + peak +
           (miss.hit_threshold ? ", hit at threshold " + num(*miss.hit_threshold, 6)
                               : std::string(", no threshold hits it")) +
           "</title></path><text class=\"peak\" x=\"" + at(x + 8) + "\" y=\"" +
           at(std::max(y - 6, kConfTop + 10.0)) + "\">peak " + peak + "</text>";
  }
}

void appendThreshold(std::string& svg, std::optional<double> threshold) {
  // Without a threshold in the settings nothing is drawn.
  if (!threshold) return;
  const std::string y = at(confidenceY(*threshold));
  svg += "<path class=\"thr\" d=\"M" + at(kPlotX) + " " + y + "h" + at(kPlotW) +
         "\"/><text class=\"thr-label\" x=\"" + at(kPlotX + kPlotW) + "\" y=\"" + y +
         "\" dy=\"-3\">threshold " + num(*threshold, 3) + "</text>";
}

void appendSignal(std::string& svg, const Columns& columns) {
  // n is the longer of the two lists. The transform scales one column unit to kPlotW / n, so 250
  // columns give a scale of 4 and the paths stay in small integers.
  const std::size_t n = std::max(columns.levels.size(), columns.confidences.size());
  if (n == 0) return;
  svg += "<g transform=\"translate(" + at(kPlotX) + " 0) scale(" +
         formatted("%.6g", kPlotW / static_cast<double>(n)) + " 1)\">";
  if (!columns.levels.empty())
    svg += "<path class=\"env\" d=\"" + envelopePath(columns.levels) + "\"/>";
  if (!columns.confidences.empty()) {
    svg += "<path class=\"conf\" d=\"" + confidencePath(columns.confidences) + "\"/>";
  }
  svg += "</g>";
}

// The figure's time span: the timeline's points when it has any, else the source duration,
// stretched to show every trigger and event window.
double spanOf(const EvalFile& file, const MatchWindow& match, std::size_t points) {
  // The span is the timeline's points times point_s when there are points, else the duration. It
  // is then widened to the last trigger and to the last event's end plus late_s. A zero, negative
  // or non-finite result becomes 1 s, so TimeScale never divides by zero.
  double span = file.timeline && points > 0 ? static_cast<double>(points) * file.timeline->point_s
                                            : file.duration_s;
  for (const TriggerEvent& trigger : file.triggers) span = std::max(span, trigger.t_s);
  for (const AnnotatedEvent& event : eventsOf(file))
    span = std::max(span, event.end_s + match.late_s);
  return span > 0 && std::isfinite(span) ? span : 1.0;
}

// What a figure shows besides the file's own report: its clips, and with a baseline the
// baseline's triggers and what is new.
struct FigureExtras {
  const PageClips* clips = nullptr;
  bool baseline = false;                // a baseline run was given: draw its row
  const EvalFile* base_file = nullptr;  // the file in the baseline run, when it has it
  const FileDiff* change = nullptr;     // the file's changes, when it has any
  const StretchSpan* within = nullptr;  // a close-up: only the clips timed inside it
  // The other detectors of a run that compared several: a row of each one's triggers.
  const std::vector<PageDetector>* others = nullptr;
};

// One figure of `file`'s marks and `columns` of its signal on `scale`, named `label` (HTML-escaped)
// for readers; `overlay` is drawn over the marks.
std::string figureSvg(const EvalFile& file, const EvalReport& report,
                      std::optional<double> threshold, const TimeScale& scale,
                      const Columns& columns, const MarkCut& cut, const FigureExtras& extras,
                      const std::string& label, const std::string& overlay) {
  // Rows stack below the axis: the baseline's row at kHeight when a baseline was given, then one
  // row per other detector, each kBaselineRowHeight high.
  const double others_top = kHeight + (extras.baseline ? kBaselineRowHeight : 0.0);
  const double height =
      others_top +
      (extras.others ? static_cast<double>(extras.others->size()) * kBaselineRowHeight : 0.0);
  std::string svg = "<svg class=\"tl\" viewBox=\"0 0 " + at(kWidth) + " " + at(height) +
                    "\" role=\"img\" aria-label=\"" + label + "\">";
  svg += "<rect class=\"bg\" x=\"" + at(kPlotX) + "\" y=\"" + at(kLevelTop) + "\" width=\"" +
         at(kPlotW) + "\" height=\"" + at(kLevelH) + "\"/><rect class=\"bg\" x=\"" + at(kPlotX) +
         "\" y=\"" + at(kConfTop) + "\" width=\"" + at(kPlotW) + "\" height=\"" + at(kConfH) +
         "\"/><text class=\"side\" x=\"" + at(kPlotX - 4) + "\" y=\"" + at(kLevelTop + 28) +
         "\">level</text><text class=\"side\" x=\"" + at(kPlotX - 4) + "\" y=\"" +
         at(kConfTop + 8) + "\">1</text><text class=\"side\" x=\"" + at(kPlotX - 4) + "\" y=\"" +
         at(kAxisY) + "\">0</text>";
  // Events go first, under the signal, threshold, marks, clips, rings and rows, so each later
  // layer paints over the earlier ones; the axis comes last.
  for (const Hit& hit : cut.firstOf(file.score.hits)) {
    appendEvent(svg, scale, report.match, hit.event, "hit");
  }
  for (const Miss& miss : cut.firstOf(file.score.misses)) {
    appendEvent(svg, scale, report.match, miss.event, "miss");
  }
  appendSignal(svg, columns);
  appendThreshold(svg, threshold);
  appendMarks(svg, scale, file, cut);
  // Adapts the scale to the std::function the helpers take. It captures `scale` by reference, so
  // it is used only within this call.
  const auto x = [&](double t) { return scale.x(t); };
  if (extras.clips) {
    std::vector<std::size_t> clips = clipsOfFile(*extras.clips, file.key);
    // In a close-up only the clips timed inside its span are drawn.
    if (extras.within) clips = clipsWithin(*extras.clips, clips, *extras.within);
    svg += clipTimelineMarks(*extras.clips, clips, x, kLevelTop, kLevelTop + kLevelH);
  }
  if (extras.change) svg += newChangeRings(*extras.change, x, confidenceY, file);
  if (extras.baseline) svg += baselineTriggerRow(extras.base_file, x, kPlotX, kHeight);
  if (extras.others) svg += otherDetectorRows(*extras.others, file.key, x, kPlotX, others_top);
  svg += overlay;
  appendTimeAxis(svg, scale);
  return svg + "</svg>";
}

// The figure of a whole file, its signal reduced to at most `max_columns`; a long file's first
// `close_ups` close-ups are bands over its confidence linking to them.
std::string timelineSvg(std::size_t index, const EvalFile& file, const EvalReport& report,
                        std::optional<double> threshold, std::size_t max_columns,
                        const MarkCut& cut, const FigureExtras& extras, std::size_t close_ups) {
  // points is the longer of the timeline's two lists. Columns never exceed points, so each column
  // holds at least one point.
  const std::size_t points =
      file.timeline ? std::max(file.timeline->levels.size(), file.timeline->confidences.size()) : 0;
  const TimeScale scale{spanOf(file, report.match, points)};
  const Columns columns =
      points > 0 ? reduceToColumns(*file.timeline, points, std::min(points, max_columns))
                 : Columns{};
  // close_ups is nonzero only for a file with a timeline (see appendTimeline), and the dereference
  // relies on that.
  const std::string bands = close_ups > 0
                                ? stretchBands(
                                      *file.timeline, index, close_ups,
                                      [&](double t) { return scale.x(t); }, kConfTop, kAxisY)
                                : std::string();
  return figureSvg(file, report, threshold, scale, columns, cut, extras,
                   "timeline of " + escaped(file.key), bands);
}

// The counts a caption gives of the marks `file` has.
std::string markCounts(const EvalFile& file) {
  std::string text = std::to_string(file.triggers.size()) + " trigger(s)";
  // Only a scored file reports hits, misses and false accepts.
  if (file.scored) {
    text += ", " + std::to_string(file.score.hits.size()) + " hit(s), " +
            std::to_string(file.score.misses.size()) + " miss(es), " +
            std::to_string(file.score.false_accepts.size()) + " false accept(s)";
  }
  return text;
}

// The first `count` close-ups of the file at `index`, each a figure hidden until its band on the
// overview is followed: one block to a column (up to kStretchBlocks), the marks, events and clips
// timed inside it, and a link back to the overview.
void appendCloseUps(std::string& page, std::size_t index, const EvalReport& report,
                    std::optional<double> threshold, std::size_t count, std::size_t max_marks,
                    const FigureExtras& extras) {
  // Requires the file to have a timeline and count <= its stretches. Each close-up uses a copy of
  // the file cut to its span by fileWithin, so its counts, marks and mark share are those inside
  // that span. Only clips carry into the close-up's extras, so it draws no baseline row, change
  // rings or other detectors.
  const EvalFile& file = report.files[index];
  const Timeline& timeline = *file.timeline;
  for (std::size_t k = 0; k < count; ++k) {
    const TimelineStretch& stretch = timeline.stretches[k];
    const StretchSpan span = stretchSpan(timeline, stretch);
    const EvalFile shown = fileWithin(file, span);
    // The stretch's blocks form a timeline of their own, reduced to at most kStretchBlocks
    // columns.
    const Timeline blocks{1, blockSeconds(timeline), stretch.levels, stretch.confidences};
    const std::size_t n = std::max(blocks.levels.size(), blocks.confidences.size());
    const Columns columns =
        n > 0 ? reduceToColumns(blocks, n, std::min<std::size_t>(n, kStretchBlocks)) : Columns{};
    FigureExtras local;
    local.clips = extras.clips;
    local.within = &span;
    // Ten significant digits keep a close-up's bounds in a long file apart: 3600.25 and 3600.5
    // would both read "3600" at four.
    const std::string range = num(span.start_s, 10) + "\xE2\x80\x93" + num(span.end_s, 10) + " s";
    page +=
        "<figure class=\"timeline stretch\" id=\"" + anchorOfStretch(index, k) +
        "\"><figcaption>Close-up " + std::to_string(k + 1) + " of " + std::to_string(count) +
        " of <a href=\"#" + anchorOfTimeline(index) + "\">" + escaped(file.key) + "</a>: " + range +
        ", one block (" + num(blockSeconds(timeline), 3) + " s) to a column; " + markCounts(shown) +
        " in it. <a href=\"#" + anchorOfTimeline(index) +
        "\">Back to the whole file</a>.</figcaption>" +
        figureSvg(shown, report, threshold, TimeScale{span.end_s - span.start_s, span.start_s, 10},
                  columns, markCut(shown, max_marks), local,
                  "close-up of " + escaped(file.key) + ", " + range, std::string()) +
        "</figure>\n";
  }
}

std::string verdictWord(const EvalFile& file) { return fileFailed(file) ? "FAIL" : "pass"; }

// What an overview's caption says of the file's close-ups, `shown` of them on the page.
std::string closeUpNote(const Timeline& timeline, std::size_t shown) {
  // With 5 stretches kept and 3 shown, the note ends in ", 2 more beyond the page's limit".
  const std::size_t kept = timeline.stretches.size();
  std::string text = ". Close-ups: " + std::to_string(shown) +
                     " around its false accepts and misses (the bands over its confidence; follow "
                     "one to open it)";
  if (shown < kept) {
    text += ", " + std::to_string(kept - shown) + " more beyond the page's limit";
  }
  return text;
}

// The figure of the file at `index`; a long file's close-ups follow it, as many as
// `close_ups_left` allows (it is counted down).
void appendTimeline(std::string& page, std::size_t index, const EvalReport& report,
                    std::optional<double> threshold, std::size_t columns, std::size_t marks,
                    const FigureExtras& extras, std::size_t& close_ups_left) {
  const EvalFile& file = report.files[index];
  // The figure's id is the timeline anchor that the table's rows point to.
  page += "<figure class=\"timeline" + std::string(fileFailed(file) ? " fail" : "") + "\" id=\"" +
          anchorOfTimeline(index) + "\"><figcaption><a href=\"#" + anchorOfRow(index) + "\">" +
          escaped(file.key) + "</a> <span class=\"verdict\">" + verdictWord(file) + "</span> ";
  const std::vector<std::string> reasons = failureReasons(file);
  if (!reasons.empty()) page += escaped(joined(reasons, "; ")) + ". ";
  // A file that did not load gets only its caption: no figure, no close-ups, and close_ups_left is
  // left unchanged.
  if (file.error) {
    page += "</figcaption></figure>\n";
    return;
  }
  page += num(file.duration_s) + " s, " + markCounts(file);
  if (!file.timeline) page += ". The report kept no level or confidence for this file";
  // The close-up budget is shared down the display order. With 10 left, a file of 6 stretches
  // takes 6 and the next, with 7, takes 4; files after that get none.
  const std::size_t close_ups =
      file.timeline ? std::min(file.timeline->stretches.size(), close_ups_left) : 0;
  close_ups_left -= close_ups;
  if (file.timeline && !file.timeline->stretches.empty()) {
    page += closeUpNote(*file.timeline, close_ups);
  }
  const MarkCut cut = markCut(file, marks);
  // The note appears only when marks were actually cut.
  if (cut.total > cut.share) {
    page += ". Drawn: " + std::to_string(drawnMarks(file, cut)) + " of its " +
            std::to_string(cut.total) +
            " marks (the page's limit), the first of each kind; the table holds every count";
  }
  // The overview figure comes first, and its close-ups follow as figures of their own.
  page += ".</figcaption>" +
          timelineSvg(index, file, report, threshold, columns, cut, extras, close_ups) +
          "</figure>\n";
  appendCloseUps(page, index, report, threshold, close_ups, marks, extras);
}

// ---- Page parts --------------------------------------------------------------------------------

// Settings flattened to "path = value" lines, members in key order.
void flattenSettings(const json& value, const std::string& path,
                     std::vector<std::pair<std::string, std::string>>& out) {
  // Non-empty objects recurse with dotted paths; anything else, including empty objects and
  // arrays, becomes one line of compact JSON. {"a": {"b": 1, "c": [2]}} gives "a.b" = "1" and
  // "a.c" = "[2]". The replace handler substitutes invalid UTF-8 instead of throwing, and a root
  // that is not an object gives the path "".
  if (value.is_object() && !value.empty()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      flattenSettings(it.value(), path.empty() ? it.key() : path + "." + it.key(), out);
    }
    return;
  }
  out.emplace_back(path, value.dump(-1, ' ', false, json::error_handler_t::replace));
}

void appendFact(std::string& page, const std::string& name, const std::string& value) {
  // Both cells are escaped here, so callers pass plain text.
  page += "<tr><th>" + escaped(name) + "</th><td>" + escaped(value) + "</td></tr>";
}

void appendFacts(std::string& page, const EvalReport& report, const HtmlReportOptions& options) {
  page += "<section id=\"facts\"><table class=\"facts\">";
  // An incomplete run says so in the first row.
  if (const std::optional<std::string> reason = stopReason(report)) {
    page += "<tr class=\"bad\" id=\"incomplete\"><th>incomplete</th><td>stopped by " +
            escaped(*reason) + ": only the files done are shown</td></tr>";
  }
  appendFact(page, "corpus", report.corpus_root);
  appendFact(page, "tool version", report.tool_version);
  appendFact(page, "rendered", options.rendered_at);
  appendFact(page, "target rate", std::to_string(report.target_rate) + " Hz");
  appendFact(page, "match window",
             "from " + num(report.match.early_s) + " s before an event's start to " +
                 num(report.match.late_s) + " s after its end");
  // Without the detector's own times, a trigger's time is its block's start, so the resolution is
  // kReplayBlockFrames / target_rate seconds. The rate is raised to at least 1 so that a zero rate
  // does not divide by zero.
  appendFact(page, "trigger times",
             report.detector_times
                 ? std::string("the detector's own (it reports its detections)")
                 : "block start times, resolution " +
                       num(static_cast<double>(kReplayBlockFrames) /
                           static_cast<double>(std::max<std::uint32_t>(report.target_rate, 1))) +
                       " s");
  std::vector<std::pair<std::string, std::string>> settings;
  flattenSettings(report.settings, "", settings);
  // One row for each flattened setting, its name prefixed with "setting ".
  for (const auto& [name, value] : settings) appendFact(page, "setting " + name, value);
  page += "</table></section>\n";
}

void appendFigure(std::string& page, const std::string& name, const std::string& value,
                  bool bad = false) {
  // Unlike appendFact, this inserts name and value as HTML, so callers escape any report text
  // first.
  page += "<div class=\"kpi" + std::string(bad ? " bad" : "") + "\"><span>" + name + "</span><b>" +
          value + "</b></div>";
}

std::string fixedCount(std::int64_t value) { return std::to_string(value); }

void appendMetrics(std::string& page, const EvalReport& report) {
  // The counts of files, failures and load errors come from all of report.files; the rest come
  // from report.metrics.
  const auto failed = static_cast<std::int64_t>(
      std::count_if(report.files.begin(), report.files.end(), fileFailed));
  const auto load_errors = static_cast<std::int64_t>(
      std::count_if(report.files.begin(), report.files.end(),
                    [](const EvalFile& f) { return f.error.has_value(); }));
  const auto total = static_cast<std::int64_t>(report.files.size());
  const CorpusMetrics& m = report.metrics;
  // With several detectors the heading names the first, whose figures these are.
  page += "<section id=\"metrics\"><h2>Corpus" +
          (comparesDetectors(report) ? ": " + escaped(report.detectors.front().name) : "") +
          "</h2><div class=\"kpis\">";
  appendFigure(page, "files", fixedCount(total));
  // Failed files, load errors, misses and false accepts are highlighted when nonzero.
  appendFigure(page, "failed", fixedCount(failed), failed > 0);
  appendFigure(page, "passed", fixedCount(total - failed));
  appendFigure(page, "load errors", fixedCount(load_errors), load_errors > 0);
  appendFigure(page, "scored files", fixedCount(m.files));
  appendFigure(page, "negative files", fixedCount(m.negative_files));
  appendFigure(page, "events", fixedCount(m.events.events));
  appendFigure(page, "hits", fixedCount(m.events.hits));
  appendFigure(page, "misses", fixedCount(m.events.misses), m.events.misses > 0);
  appendFigure(page, "recall", percent(m.events.recall) + percentInterval(m.events.recall_ci));
  appendFigure(page, "miss rate",
               percent(m.events.miss_rate) + percentInterval(m.events.miss_rate_ci));
  appendFigure(page, "false accepts", fixedCount(m.false_accepts), m.false_accepts > 0);
  appendFigure(
      page, "FA/h, all audio",
      num(m.false_accepts_per_hour_all, 3) + numberInterval(m.false_accepts_per_hour_all_ci));
  appendFigure(page, "FA/h, negatives",
               num(m.false_accepts_per_hour_negatives, 3) +
                   numberInterval(m.false_accepts_per_hour_negatives_ci));
  appendFigure(page, "latency median",
               num(m.events.latency_median_s, 3) + " s" +
                   numberInterval(m.events.latency_median_s_ci, " s"));
  appendFigure(
      page, "latency p90",
      num(m.events.latency_p90_s, 3) + " s" + numberInterval(m.events.latency_p90_s_ci, " s"));
  appendFigure(page, "latency max", num(m.events.latency_max_s, 3) + " s");
  // The latency wording depends on detector_times, as the trigger-times fact does.
  page += "</div><p class=\"note\">Event figures cover the " + fixedCount(m.files) +
          " annotated files (" + num(m.audio_s / 3600.0, 3) +
          " h of audio); latencies run from the event's end to the trigger" +
          (report.detector_times ? std::string("") : "'s block start") +
          ". "
          "Brackets: exact two-sided " +
          num(m.confidence * 100.0, 6) +
          " % intervals (Clopper-Pearson, Poisson, order statistics; none where the hits are "
          "too few).</p>";
  // The per-label table appears only when the metrics hold labels.
  if (!m.labels.empty()) {
    page +=
        "<table class=\"labels\"><thead><tr><th>label</th><th>events</th><th>hits</th>"
        "<th>misses</th><th>recall</th><th>latency median (s)</th><th>p90 (s)</th></tr>"
        "</thead><tbody>";
    for (const LabelMetrics& row : m.labels) {
      page += "<tr><td>" + escaped(row.label) + "</td><td>" + fixedCount(row.metrics.events) +
              "</td><td>" + fixedCount(row.metrics.hits) + "</td><td>" +
              fixedCount(row.metrics.misses) + "</td><td>" + percent(row.metrics.recall) +
              "</td><td>" + num(row.metrics.latency_median_s, 3) + "</td><td>" +
              num(row.metrics.latency_p90_s, 3) + "</td></tr>";
    }
    page += "</tbody></table>";
  }
  page += "</section>\n";
}

// The key of a detector's curve: a short stroke in its style.
std::string curveKey(std::size_t position) {
  // Position 0 has no style class, so its key stroke uses the page's own curve colour.
  const std::string style = detectorClass(position);
  return "<svg viewBox=\"0 0 28 10\" aria-hidden=\"true\"><path class=\"curve" +
         (style.empty() ? "" : " " + style) + "\" d=\"M0 5h28\"/></svg>";
}

// A run that compared several detectors: one row per detector of the figures the page shows for
// one (with their intervals), the first's being those of the rest of the page.
void appendDetectors(std::string& page, const EvalReport& report) {
  // One row for each detector, the first included, each with the anchor "detector-" plus its
  // position.
  page += "<section id=\"detectors\"><h2>Detectors compared (" +
          std::to_string(report.detectors.size()) +
          ")</h2><table class=\"detectors\"><thead><tr><th>detector</th><th>failed files</th>"
          "<th>events</th><th>misses</th><th>miss rate</th><th>false accepts</th>"
          "<th>FA/h, all audio</th><th>latency p90</th></tr></thead><tbody>";
  for (std::size_t k = 0; k < report.detectors.size(); ++k) {
    const EvalReport& detector = report.detectors[k];
    const CorpusMetrics& m = detector.metrics;
    const auto failed = static_cast<std::int64_t>(
        std::count_if(detector.files.begin(), detector.files.end(), fileFailed));
    page += "<tr id=\"detector-" + std::to_string(k) + "\"><td>" + curveKey(k) +
            escaped(detector.name) + "</td><td>" + fixedCount(failed) + "</td><td>" +
            fixedCount(m.events.events) + "</td><td>" + fixedCount(m.events.misses) + "</td><td>" +
            percent(m.events.miss_rate) + percentInterval(m.events.miss_rate_ci) + "</td><td>" +
            fixedCount(m.false_accepts) + "</td><td>" + num(m.false_accepts_per_hour_all, 3) +
            numberInterval(m.false_accepts_per_hour_all_ci) + "</td><td>" +
            num(m.events.latency_p90_s, 3) + " s" +
            numberInterval(m.events.latency_p90_s_ci, " s") + "</td></tr>";
  }
  page +=
      "</tbody></table><p class=\"note\">The corpus figures, failures, table of files and "
      "timelines below are those of " +
      escaped(report.detectors.front().name) +
      " (the first); each timeline has a row of every other detector's triggers under it, and "
      "the DET curves are overlaid. Brackets as for the corpus figures.</p></section>\n";
}

// The failures list names at most this many files; the rest are counted and left to the table.
constexpr std::size_t kListedFailures = 100;
// A detector's name in a DET figure's key: about 24 characters fit right of its stroke.
constexpr std::size_t kDetKeyChars = 24;

void appendFailures(std::string& page, const EvalReport& report,
                    const std::vector<std::size_t>& order) {
  // Counts files from the front of `order` until the first that passed.
  std::size_t failed = 0;
  while (failed < order.size() && fileFailed(report.files[order[failed]])) ++failed;
  page += "<section id=\"failures\"><h2>Failures (" + std::to_string(failed) + ")</h2>";
  if (failed == 0) {
    page += "<p class=\"good\">Every file passed.</p></section>\n";
    return;
  }
  page += "<ul>";
  for (std::size_t i = 0; i < std::min(failed, kListedFailures); ++i) {
    const EvalFile& file = report.files[order[i]];
    page += "<li><a href=\"#" + anchorOfRow(order[i]) + "\">" + escaped(file.key) +
            "</a>: " + escaped(joined(failureReasons(file), "; ")) + "</li>";
  }
  page += "</ul>";
  if (failed > kListedFailures) {
    page += "<p class=\"note\">" + std::to_string(failed - kListedFailures) +
            " more: see the table below (failures come first).</p>";
  }
  page += "</section>\n";
}

// ---- DET curve ---------------------------------------------------------------------------------

struct DetFrame {
  // The figure is 620 by 300. On x, 64 is both the axis and the place of 0 FA/h, and the log scale
  // runs from 100 to 600. On y, a miss rate of 1 sits at 12 and 0 at 262.
  static constexpr double kLeft = 64, kZeroX = 64, kLogLeft = 100, kRight = 600;
  static constexpr double kTop = 12, kBottom = 262;
  double low_decade = -1;  // log10 of the axis's lowest FA/h
  double high_decade = 1;

  double x(double fa_per_hour) const {
    // Zero or negative FA/h cannot go on a log scale, so it sits on the axis. With decades -1 to
    // 1, 1 FA/h maps to 100 + 1/2 * 500 = 350.
    if (fa_per_hour <= 0) return kZeroX;
    return kLogLeft + (std::log10(fa_per_hour) - low_decade) / (high_decade - low_decade) *
                          (kRight - kLogLeft);
  }
  // A miss rate of 0.2 gives 12 + 0.8 * 250 = 212.
  static double y(double miss_rate) { return kTop + (1.0 - miss_rate) * (kBottom - kTop); }
};

// The axis runs from the decade at or below the smallest positive FA/h to the one at or above the
// largest, at least one decade wide. Points at 0.3 and 4 FA/h give -1 to 1, and a single 0.3 gives
// -1 to 0. Without positive points the axis stays at -1 to 1.
DetFrame detFrame(const std::vector<std::pair<double, double>>& points) {
  DetFrame frame;
  double low = std::numeric_limits<double>::infinity();
  double high = 0;
  for (const auto& [fa, miss] : points) {
    if (fa > 0) low = std::min(low, fa), high = std::max(high, fa);
  }
  if (high > 0) {
    frame.low_decade = std::floor(std::log10(low));
    frame.high_decade = std::max(std::ceil(std::log10(high)), frame.low_decade + 1);
  }
  return frame;
}

void appendDetAxes(std::string& svg, const DetFrame& frame) {
  svg += "<g class=\"axis\"><path d=\"M" + at(DetFrame::kLeft) + " " + at(DetFrame::kTop) + "V" +
         at(DetFrame::kBottom) + "H" + at(DetFrame::kRight) + "\"/>";
  // Horizontal grid lines and labels every 20 % of miss rate.
  for (int i = 0; i <= 10; i += 2) {
    const std::string y = at(DetFrame::y(i / 10.0));
    svg += "<path class=\"grid\" d=\"M" + at(DetFrame::kLeft) + " " + y + "H" +
           at(DetFrame::kRight) + "\"/><text class=\"side\" x=\"" + at(DetFrame::kLeft - 4) +
           "\" y=\"" + y + "\" dy=\"4\">" + std::to_string(i * 10) + " %</text>";
  }
  const std::string below = at(DetFrame::kBottom + 16);
  svg += "<text x=\"" + at(DetFrame::kZeroX) + "\" y=\"" + below + "\">0</text>";
  // One vertical grid line and label for each power of ten, from the low decade to the high one.
  for (double d = frame.low_decade; d <= frame.high_decade; d += 1) {
    const std::string x = at(frame.x(std::pow(10.0, d)));
    svg += "<path class=\"grid\" d=\"M" + x + " " + at(DetFrame::kTop) + "V" +
           at(DetFrame::kBottom) + "\"/><text x=\"" + x + "\" y=\"" + below + "\">" +
           num(std::pow(10.0, d)) + "</text>";
  }
  svg += "<text x=\"" + at((DetFrame::kLogLeft + DetFrame::kRight) / 2) + "\" y=\"" +
         at(DetFrame::kBottom + 34) +
         "\">false accepts per hour (log scale)</text><text class=\"side\" x=\"12\" y=\"" +
         at(DetFrame::kTop - 2) + "\">miss rate</text></g>";
}

// The DET curve's line through `points` (FA/h, miss rate) in order of FA/h.
std::string detLine(const DetFrame& frame, std::vector<std::pair<double, double>> points) {
  // Sorting by FA/h, then by miss rate on ties, makes the line run left to right. No points give
  // an empty string, which callers test before drawing.
  std::stable_sort(points.begin(), points.end());
  std::string line;
  for (const auto& [fa, miss] : points) {
    line += (line.empty() ? "M" : "L") + at(frame.x(fa)) + " " + at(DetFrame::y(miss));
  }
  return line;
}

// One point of a DET curve: a sweep's row and the value it set (HTML text: "0.3", "-60").
struct DetRow {
  std::string value;
  std::optional<double> miss_rate;
  std::optional<double> false_accepts_per_hour;
  std::optional<double> latency_p90_s;
};

// Another detector's curve on the same figure.
struct DetCurve {
  std::string name;          // its NAME (not escaped)
  std::size_t position = 1;  // in the run's order: its style (detectorClass)
  std::vector<DetRow> rows;
  std::optional<OperatingPoint> operating_point;
};

// What a sweep section shows: its rows, the operating point's row, and how it is named.
struct DetSection {
  std::string id;       // of the section element
  std::string title;    // its heading
  std::string noun;     // what each row sets: the table's first column
  std::string nothing;  // what the target line says when no row meets it
  std::vector<DetRow> rows;
  std::optional<OperatingPoint> operating_point;
  std::vector<std::pair<double, double>> base_points = {};  // the baseline's (FA/h, miss rate)
  // With several detectors: the first's NAME (its rows are those above) and every other's curve.
  std::string name = {};
  std::vector<DetCurve> others = {};
};

// The (FA/h, miss rate) points of `rows` that have both.
template <typename Row>
std::vector<std::pair<double, double>> detPoints(const std::vector<Row>& rows) {
  std::vector<std::pair<double, double>> points;
  for (const Row& row : rows) {
    if (row.false_accepts_per_hour && row.miss_rate) {
      points.emplace_back(*row.false_accepts_per_hour, *row.miss_rate);
    }
  }
  return points;
}

// The operating point's row, or past the end (`rows`) when there is none.
std::size_t chosenRow(const std::optional<OperatingPoint>& operating_point, std::size_t rows) {
  // rows.size() is a sentinel that no loop index reaches, so no row is marked when there is no
  // operating point or it chose no row.
  return operating_point && operating_point->row ? *operating_point->row : rows;
}

// Another detector's curve and points in its style, its operating point ringed.
void appendOtherCurve(std::string& svg, const DetFrame& frame, const std::string& noun,
                      const DetCurve& curve) {
  // Draws like this run's points, but in the detector's style class and with its name in each
  // title. A row lacking FA/h or miss rate is skipped.
  const std::string style = detectorClass(curve.position);
  const std::string name = escaped(curve.name);
  const std::string line = detLine(frame, detPoints(curve.rows));
  if (!line.empty()) {
    svg +=
        "<path class=\"curve " + style + "\" d=\"" + line + "\"><title>" + name + "</title></path>";
  }
  const std::size_t chosen = chosenRow(curve.operating_point, curve.rows.size());
  for (std::size_t i = 0; i < curve.rows.size(); ++i) {
    const DetRow& row = curve.rows[i];
    if (!row.false_accepts_per_hour || !row.miss_rate) continue;
    const bool is_chosen = chosen == i;
    svg += "<circle class=\"" + std::string(is_chosen ? "op " : "pt ") + style + "\" cx=\"" +
           at(frame.x(*row.false_accepts_per_hour)) + "\" cy=\"" + at(DetFrame::y(*row.miss_rate)) +
           "\" r=\"" + (is_chosen ? "7" : "3.5") + "\"><title>" + name + ", " +
           (is_chosen ? "operating point, " : "") + noun + " " + row.value + ": miss rate " +
           percent(row.miss_rate) + ", " + num(row.false_accepts_per_hour, 3) +
           " FA/h</title></circle>";
  }
}

// The key of the figure's curves, top right: the baseline's and this run's when a baseline was
// given, and every detector's when several were compared.
void appendDetKey(std::string& svg, const DetSection& section) {
  // Keys stack 18 units apart from y 24 at x 420. A baseline without other detectors gives
  // "baseline" then "this run". With other detectors, the first detector's name and each other's
  // follow, each cut to kDetKeyChars.
  std::vector<std::pair<std::string, std::string>> keys;  // the stroke's classes, HTML text
  if (!section.base_points.empty()) keys.emplace_back("curve base", "baseline");
  if (!section.others.empty()) {
    keys.emplace_back("curve", shortName(section.name, kDetKeyChars));
    for (const DetCurve& curve : section.others) {
      keys.emplace_back("curve " + detectorClass(curve.position),
                        shortName(curve.name, kDetKeyChars));
    }
  } else if (!section.base_points.empty()) {
    keys.emplace_back("curve", "this run");
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const double y = 24 + 18 * static_cast<double>(i);
    svg += "<path class=\"" + keys[i].first + "\" d=\"M420 " + at(y) +
           "h24\"/><text x=\"450\" y=\"" + at(y + 4) + "\">" + keys[i].second + "</text>";
  }
}

// "Target: at most 10 false accepts per hour: threshold 0.4 (marked)." With several detectors,
// each one's choice after its name.
std::string detTarget(const DetSection& section) {
  // Names the row at the operating point, or gives the section's `nothing` text when there is
  // none.
  const auto choice = [&](const std::vector<DetRow>& rows,
                          const std::optional<OperatingPoint>& operating_point) {
    const std::size_t chosen = chosenRow(operating_point, rows.size());
    return chosen < rows.size() ? section.noun + " " + rows[chosen].value + " (marked)"
                                : section.nothing;
  };
  // The target comes from the first detector when it has an operating point, else from the first
  // other detector that has one. Nothing is written when none has one.
  std::optional<double> target;
  std::vector<std::string> choices;
  if (section.operating_point) {
    target = section.operating_point->target_false_accepts_per_hour;
    choices.push_back((section.others.empty() ? "" : escaped(section.name) + ": ") +
                      choice(section.rows, section.operating_point));
  }
  for (const DetCurve& curve : section.others) {
    if (!curve.operating_point) continue;
    if (!target) target = curve.operating_point->target_false_accepts_per_hour;
    choices.push_back(escaped(curve.name) + ": " + choice(curve.rows, curve.operating_point));
  }
  if (!target) return "";
  return "<p>Target: at most " + num(*target) +
         " false accepts per hour: " + joined(choices, "; ") + ".</p>";
}

// The rows of the section's table, each after its detector's name when `name` is given.
void appendDetRows(std::string& page, const std::vector<DetRow>& rows, std::size_t chosen,
                   const std::string& name) {
  // Each row's value and the name are HTML already. The chosen row gets the class "op".
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const DetRow& row = rows[i];
    page += "<tr" + std::string(chosen == i ? " class=\"op\"" : "") + ">" +
            (name.empty() ? "" : "<td>" + name + "</td>") + "<td>" + row.value + "</td><td>" +
            percent(row.miss_rate) + "</td><td>" + num(row.false_accepts_per_hour, 3) +
            "</td><td>" + num(row.latency_p90_s, 3) + "</td></tr>";
  }
}

void appendDetCurve(std::string& page, const DetSection& section) {
  const std::vector<std::pair<double, double>>& base_points = section.base_points;
  // points and rows stay parallel, with rows[i] the section row of points[i]. This lets the
  // operating point be matched after rows without both figures are skipped.
  std::vector<std::pair<double, double>> points;  // FA/h, miss rate
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < section.rows.size(); ++i) {
    const DetRow& row = section.rows[i];
    if (!row.false_accepts_per_hour || !row.miss_rate) continue;
    points.emplace_back(*row.false_accepts_per_hour, *row.miss_rate);
    rows.push_back(i);
  }
  // The frame covers the points of every curve (this run's, the baseline's and the other
  // detectors'), so they share one scale.
  std::vector<std::pair<double, double>> framed = points;
  framed.insert(framed.end(), base_points.begin(), base_points.end());
  for (const DetCurve& curve : section.others) {
    const std::vector<std::pair<double, double>> other = detPoints(curve.rows);
    framed.insert(framed.end(), other.begin(), other.end());
  }
  const DetFrame frame = detFrame(framed);
  std::string svg =
      "<svg class=\"det\" viewBox=\"0 0 620 300\" role=\"img\" "
      "aria-label=\"DET curve: miss rate against false accepts per hour\">";
  appendDetAxes(svg, frame);
  // The baseline's curve is drawn before this run's, so this run's line lies over it.
  if (!base_points.empty()) {
    svg += "<path class=\"curve base\" d=\"" + detLine(frame, base_points) +
           "\"><title>baseline</title></path>";
  }
  appendDetKey(svg, section);
  const std::string line = detLine(frame, points);
  if (!line.empty()) svg += "<path class=\"curve\" d=\"" + line + "\"/>";
  // The operating point's row, or past the end when there is none.
  const std::size_t chosen = chosenRow(section.operating_point, section.rows.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const bool is_chosen = chosen == rows[i];
    const DetRow& row = section.rows[rows[i]];
    const std::string name = section.noun + " " + row.value;
    const std::string x = at(frame.x(points[i].first));
    const std::string y = at(DetFrame::y(points[i].second));
    svg += "<circle class=\"" + std::string(is_chosen ? "op" : "pt") + "\" cx=\"" + x + "\" cy=\"" +
           y + "\" r=\"" + (is_chosen ? "7" : "3.5") + "\"><title>" + name + ": miss rate " +
           percent(row.miss_rate) + ", " + num(row.false_accepts_per_hour, 3) +
           " FA/h</title></circle>";
    if (is_chosen) {
      svg += "<text class=\"op-label\" x=\"" + x + "\" y=\"" + y + "\" dx=\"10\" dy=\"-8\">" +
             "operating point, " + name + "</text>";
    }
  }
  for (const DetCurve& curve : section.others) appendOtherCurve(svg, frame, section.noun, curve);
  page += "<section id=\"" + section.id + "\"><h2>" + section.title + "</h2>" + svg + "</svg>";
  page += detTarget(section);
  // With other detectors, the table gains a detector column and each detector's rows follow the
  // first's.
  const bool compared = !section.others.empty();
  page += "<table class=\"sweep\"><thead><tr>" + std::string(compared ? "<th>detector</th>" : "") +
          "<th>" + section.noun +
          "</th><th>miss rate</th><th>FA/h</th><th>latency p90 (s)</th></tr></thead><tbody>";
  appendDetRows(page, section.rows, chosen, compared ? escaped(section.name) : "");
  for (const DetCurve& curve : section.others) {
    appendDetRows(page, curve.rows, chosenRow(curve.operating_point, curve.rows.size()),
                  escaped(curve.name));
  }
  page += "</tbody></table></section>\n";
}

// Each threshold is shown with four significant digits.
std::vector<DetRow> thresholdRows(const std::vector<SweepRow>& sweep) {
  std::vector<DetRow> rows;
  for (const SweepRow& row : sweep) {
    rows.push_back(
        DetRow{num(row.threshold), row.miss_rate, row.false_accepts_per_hour, row.latency_p90_s});
  }
  return rows;
}

// An argument sweep's rows, each value after `prefix` (HTML).
std::vector<DetRow> argumentRows(const ArgSweepFigures& sweep, const std::string& prefix) {
  std::vector<DetRow> rows;
  for (const ArgSweepRow& row : sweep.rows) {
    rows.push_back(DetRow{prefix + escaped(row.value), row.miss_rate, row.false_accepts_per_hour,
                          row.latency_p90_s});
  }
  return rows;
}

// Whether the report, or one of the detectors it compared, has what `has` asks for.
bool anyDetector(const EvalReport& report, bool (*has)(const EvalReport&)) {
  // Checks the report itself and each of its detector sections, so a sweep run only by a later
  // detector still gets a section.
  return has(report) || std::any_of(report.detectors.begin(), report.detectors.end(), has);
}

bool hasSweep(const EvalReport& report) { return !report.sweep.empty(); }
bool hasArgSweep(const EvalReport& report) { return report.arg_sweep.has_value(); }

// The threshold sweep's section, with the baseline's curve when `base` is given and every other
// detector's that ran one.
DetSection thresholdSection(const EvalReport& report, const EvalReport* base) {
  // Positional: id, title, noun, nothing, rows (filled below) and the first detector's operating
  // point.
  DetSection section{"sweep", "Threshold sweep",     "threshold", "no threshold meets it",
                     {},      report.operating_point};
  if (base) section.base_points = detPoints(base->sweep);
  section.rows = thresholdRows(report.sweep);
  for (std::size_t k = 1; comparesDetectors(report) && k < report.detectors.size(); ++k) {
    const EvalReport& detector = report.detectors[k];
    if (detector.sweep.empty()) continue;
    // The name is set only when some other detector has a sweep, which is the only case in which
    // the key and target name detectors.
    section.name = report.detectors.front().name;
    section.others.push_back(
        DetCurve{detector.name, k, thresholdRows(detector.sweep), detector.operating_point});
  }
  return section;
}

// The section of a sweep over a detector's argument: one point per value, with the baseline's
// curve when `base` holds an argument sweep too, and every other detector's that ran one (its
// values after the argument's name when it swept another).
DetSection argumentSection(const EvalReport& report, const EvalReport* base) {
  // The argument is named by this report, or by the first detector that swept one. htmlReport
  // calls this only when anyDetector(report, hasArgSweep) holds, so find_if finds one.
  const EvalReport& named =
      hasArgSweep(report)
          ? report
          : *std::find_if(report.detectors.begin(), report.detectors.end(), hasArgSweep);
  const std::string& argument = named.arg_sweep->name;
  DetSection section{"arg-sweep",
                     "Sweep of " + escaped(argument),
                     escaped(argument),
                     "no value meets it",
                     {},
                     report.arg_sweep ? report.arg_sweep->operating_point : std::nullopt};
  if (base && base->arg_sweep) section.base_points = detPoints(base->arg_sweep->rows);
  if (report.arg_sweep) section.rows = argumentRows(*report.arg_sweep, "");
  for (std::size_t k = 1; comparesDetectors(report) && k < report.detectors.size(); ++k) {
    const EvalReport& detector = report.detectors[k];
    if (!detector.arg_sweep) continue;
    const ArgSweepFigures& sweep = *detector.arg_sweep;
    section.name = report.detectors.front().name;
    // A detector that swept a different argument has its values prefixed with that argument's
    // name: argument "gain" and another detector's value 3 of "window" show as "window=3".
    section.others.push_back(
        DetCurve{detector.name, k,
                 argumentRows(sweep, sweep.name == argument ? "" : escaped(sweep.name) + "="),
                 sweep.operating_point});
  }
  return section;
}

// ---- Groups ------------------------------------------------------------------------------------

// The sweep rows of the files of `group` alone.
std::vector<SweepRow> groupSweep(const EvalReport& report, const GroupValues& group) {
  // The file-to-group map keeps the first file of a repeated key. Each threshold row is rebuilt by
  // makeSweepRow from the file rows of the group's files only; file rows whose key is not in
  // report.files are dropped.
  std::map<std::string, const GroupValues*> group_of;
  for (const EvalFile& file : report.files) group_of.emplace(file.key, &file.group);
  std::vector<SweepRow> rows;
  for (const SweepRow& row : report.sweep) {
    std::vector<SweepFileRow> files;
    for (const SweepFileRow& file : row.files) {
      const auto found = group_of.find(file.key);
      if (found != group_of.end() && *found->second == group) files.push_back(file);
    }
    rows.push_back(makeSweepRow(row.threshold, std::move(files)));
  }
  return rows;
}

// Uses the same frame and axes as appendDetCurve, for one curve without points, key or operating
// point.
std::string groupDetSvg(const std::vector<SweepRow>& rows, const std::string& label) {
  std::vector<std::pair<double, double>> points;  // FA/h, miss rate
  for (const SweepRow& row : rows) {
    if (row.false_accepts_per_hour && row.miss_rate) {
      points.emplace_back(*row.false_accepts_per_hour, *row.miss_rate);
    }
  }
  std::sort(points.begin(), points.end());
  const DetFrame frame = detFrame(points);
  std::string svg =
      "<svg class=\"det\" viewBox=\"0 0 620 300\" role=\"img\" aria-label=\"DET "
      "curve of " +
      escaped(label) + "\">";
  appendDetAxes(svg, frame);
  std::string line;
  for (const auto& point : points) {
    line +=
        (line.empty() ? "M" : "L") + at(frame.x(point.first)) + " " + at(DetFrame::y(point.second));
  }
  if (!line.empty()) svg += "<path class=\"curve\" d=\"" + line + "\"/>";
  return svg + "</svg>";
}

void appendGroups(std::string& page, const EvalReport& report) {
  // Requires report.groups to be set, which htmlReport checks before calling.
  page += "<section id=\"groups\"><h2>Groups (" + std::to_string(report.groups->size()) +
          ")</h2><table class=\"groups\"><thead><tr><th>group</th><th>events</th><th>hits</th>"
          "<th>misses</th><th>miss rate</th><th>false accepts</th><th>hours</th><th>FA/h</th>"
          "<th>latency median (s)</th><th>p90 (s)</th></tr></thead><tbody>";
  for (const GroupMetrics& row : *report.groups) {
    const CorpusMetrics& m = row.metrics;
    page += "<tr><td>" + escaped(describeGroup(row.group)) + "</td><td>" +
            fixedCount(m.events.events) + "</td><td>" + fixedCount(m.events.hits) + "</td><td>" +
            fixedCount(m.events.misses) + "</td><td>" + percent(m.events.miss_rate) +
            percentInterval(m.events.miss_rate_ci) + "</td><td>" + fixedCount(m.false_accepts) +
            "</td><td>" + num(m.audio_s / 3600.0, 3) + "</td><td>" +
            num(m.false_accepts_per_hour_all, 3) + numberInterval(m.false_accepts_per_hour_all_ci) +
            "</td><td>" + num(m.events.latency_median_s, 3) + "</td><td>" +
            num(m.events.latency_p90_s, 3) + "</td></tr>";
  }
  page += "</tbody></table>";
  // Group DET curves need the threshold sweep's per-file rows, so they appear only when the report
  // has a sweep.
  if (!report.sweep.empty()) {
    for (const GroupMetrics& row : *report.groups) {
      const std::string label = describeGroup(row.group);
      page += "<h3>DET curve: " + escaped(label) + "</h3>" +
              groupDetSvg(groupSweep(report, row.group), label);
    }
  }
  page += "</section>\n";
}

// ---- Baseline ----------------------------------------------------------------------------------

std::string eventsText(const std::vector<AnnotatedEvent>& events) {
  // Joined with commas; an empty list gives the dash. triggersText and shiftsText below follow the
  // same rule.
  std::vector<std::string> parts;
  for (const AnnotatedEvent& event : events) parts.push_back(eventText(event));
  return parts.empty() ? kNone : joined(parts, ", ");
}

std::string triggersText(const std::vector<TriggerEvent>& triggers) {
  std::vector<std::string> parts;
  for (const TriggerEvent& trigger : triggers) parts.push_back(num(trigger.t_s) + " s");
  return parts.empty() ? kNone : joined(parts, ", ");
}

std::string shiftsText(const std::vector<LatencyShift>& shifts) {
  std::vector<std::string> parts;
  for (const LatencyShift& shift : shifts) {
    parts.push_back(eventText(shift.event) + ": " + num(shift.base_latency_s, 3) +
                    " \xE2\x86\x92 " + num(shift.new_latency_s, 3) + " s");
  }
  return parts.empty() ? kNone : joined(parts, ", ");
}

// A short note for a changed file's table row: what changed, before -> after.
std::string changeNote(const FileDiff& diff) {
  std::vector<std::string> parts;
  if (diff.base_triggers != diff.new_triggers) {
    parts.push_back("triggers " + std::to_string(diff.base_triggers) + " \xE2\x86\x92 " +
                    std::to_string(diff.new_triggers));
  }
  if (!diff.new_misses.empty())
    parts.push_back(std::to_string(diff.new_misses.size()) + " new miss(es)");
  if (!diff.fixed_misses.empty())
    parts.push_back(std::to_string(diff.fixed_misses.size()) + " fixed");
  if (!diff.new_false_accepts.empty()) {
    parts.push_back(std::to_string(diff.new_false_accepts.size()) + " new false accept(s)");
  }
  if (!diff.latency_shifts.empty()) {
    parts.push_back(std::to_string(diff.latency_shifts.size()) + " latency shift(s)");
  }
  return "changed: " + joined(parts, ", ");
}

std::string keyList(const std::vector<std::string>& keys) {
  std::string text;
  // Each key is escaped into a list item.
  for (const std::string& key : keys) text += "<li>" + escaped(key) + "</li>";
  return text;
}

void appendBaseline(std::string& page, const ReportDiff& diff,
                    const std::map<std::string, std::size_t>& index_of) {
  page += "<section id=\"baseline\"><h2>Against the baseline</h2>";
  page += "<p>Misses: " + escaped(describeTest(diff.tests.misses)) +
          ".<br>False accepts: " + escaped(describeTest(diff.tests.false_accepts)) + ".</p>";
  if (diff.regressions.empty()) {
    page += "<p class=\"good\">No regression.</p>";
  } else {
    page += "<ul class=\"bad\">";
    for (const std::string& reason : diff.regressions) page += "<li>" + escaped(reason) + "</li>";
    page += "</ul>";
  }
  page +=
      "<table class=\"deltas\"><thead><tr><th>metric</th><th>baseline</th><th>this run</th>"
      "</tr></thead><tbody>";
  for (const MetricDelta& delta : diff.metrics) {
    page += "<tr><td>" + escaped(delta.name) + "</td><td>" + num(delta.base) + "</td><td>" +
            num(delta.candidate) + "</td></tr>";
  }
  page += "</tbody></table>";
  if (!diff.not_significant.empty()) {
    // alpha is read only when there are changes that were not significant.
    page += "<h3>Not significant at alpha " + num(*diff.alpha) + " (listed, not failing)</h3><ul>";
    for (const std::string& change : diff.not_significant) {
      page += "<li>" + escaped(change) + "</li>";
    }
    page += "</ul>";
  }
  if (!diff.groups.empty()) {
    page += "<h3>Groups (" + std::to_string(diff.groups.size()) +
            "; each tested on its own: many groups mean many tests)</h3><ul>";
    for (const GroupDiff& group : diff.groups) {
      page += "<li>" + escaped(describeGroup(group.group)) +
              ": misses: " + escaped(describeTest(group.tests.misses)) +
              "; false accepts: " + escaped(describeTest(group.tests.false_accepts)) + "</li>";
    }
    page += "</ul>";
  }
  if (!diff.added.empty()) page += "<h3>Added files</h3><ul>" + keyList(diff.added) + "</ul>";
  if (!diff.removed.empty()) page += "<h3>Removed files</h3><ul>" + keyList(diff.removed) + "</ul>";
  if (!diff.files.empty()) {
    page += "<h3>Changed files (" + std::to_string(diff.files.size()) +
            ")</h3><table class=\"changes\"><thead><tr><th>file</th><th>triggers before "
            "\xE2\x86\x92 after</th><th>new misses</th><th>fixed misses</th><th>new false "
            "accepts</th><th>latency before \xE2\x86\x92 after</th></tr></thead><tbody>";
    for (const FileDiff& file : diff.files) {
      const auto found = index_of.find(file.key);
      // A file of the diff that is not in this run's files is shown without a link.
      const std::string key = found == index_of.end() ? escaped(file.key)
                                                      : "<a href=\"#" + anchorOfRow(found->second) +
                                                            "\">" + escaped(file.key) + "</a>";
      // triggersText holds only numbers and goes in unescaped; the event lists carry labels and
      // are escaped.
      page += "<tr><td>" + key + "</td><td>" + std::to_string(file.base_triggers) +
              " \xE2\x86\x92 " + std::to_string(file.new_triggers) + "</td><td>" +
              escaped(eventsText(file.new_misses)) + "</td><td>" +
              escaped(eventsText(file.fixed_misses)) + "</td><td>" +
              triggersText(file.new_false_accepts) + "</td><td>" +
              escaped(shiftsText(file.latency_shifts)) + "</td></tr>";
    }
    page += "</tbody></table>";
  }
  page += "</section>\n";
}

// ---- The table of files ------------------------------------------------------------------------

// A cell that sorts by its text (as a number in the numeric columns; the dash of no value is NaN).
void appendCell(std::string& page, const std::string& html) { page += "<td>" + html + "</td>"; }

// A cell whose text is rounded: it sorts by the exact value, empty for none.
void appendRoundedCell(std::string& page, const std::string& html, const std::string& sort_value) {
  page += "<td data-v=\"" + sort_value + "\">" + html + "</td>";
}

void appendCount(std::string& page, std::size_t count, bool shown) {
  // Counts that are not shown get the dash, which the table's script parses as NaN.
  appendCell(page, shown ? std::to_string(count) : kNone);
}

void appendRow(std::string& page, std::size_t index, const EvalFile& file, bool has_figure,
               const FileDiff* change, const std::string& controls) {
  // A row's classes are "fail", "changed", or both. data-t names the timeline anchor that a click
  // on the row jumps to, and is set only when the file has a figure.
  const bool failed = fileFailed(file);
  std::string classes = failed ? "fail" : "";
  if (change) classes += classes.empty() ? "changed" : " changed";
  page += "<tr id=\"" + anchorOfRow(index) + "\"";
  if (!classes.empty()) page += " class=\"" + classes + "\"";
  if (has_figure) page += " data-t=\"" + anchorOfTimeline(index) + "\"";
  page += ">";
  appendCell(page, verdictWord(file));
  const std::string key = escaped(file.key);
  page += "<td>" +
          (has_figure ? "<a href=\"#" + anchorOfTimeline(index) + "\">" + key + "</a>" : key) +
          "</td>";
  const bool loaded = !file.error;
  // A file that did not load shows no duration and sorts as having none.
  appendRoundedCell(page, loaded ? num(file.duration_s) : kNone,
                    loaded ? sortValue(file.duration_s) : "");
  appendCell(page, countExpectation(file));
  appendCount(page, file.triggers.size(), loaded);
  const bool scored = loaded && file.scored;
  appendCount(page, file.score.hits.size() + file.score.misses.size(), scored);
  appendCount(page, file.score.hits.size(), scored);
  appendCount(page, file.score.misses.size(), scored);
  appendCount(page, file.score.false_accepts.size(), scored);
  // A file's median latency comes from corpusMetrics over its own score alone.
  const std::optional<double> latency =
      scored ? corpusMetrics({file.score}).events.latency_median_s : std::nullopt;
  appendRoundedCell(page, num(latency, 3), sortValue(latency));
  std::vector<std::string> notes = failureReasons(file);
  if (change) notes.push_back(changeNote(*change));
  if (!has_figure && loaded) notes.emplace_back("no figure (beyond the timeline limit)");
  // controls is HTML from clipRowControls and goes in as is; the notes are escaped.
  page += "<td>" + controls + escaped(joined(notes, "; ")) + "</td></tr>\n";
}

void appendTable(std::string& page, const EvalReport& report, const std::vector<std::size_t>& order,
                 std::size_t figures, const std::map<std::string, const FileDiff*>& changes,
                 const PageClips* clips) {
  // The controls paragraph stays hidden until the script unhides it, so a page without the script
  // shows no controls that do nothing.
  page +=
      "<section id=\"files-section\"><h2>Files</h2><p id=\"controls\" hidden><label>"
      "<input type=\"checkbox\" id=\"only-failures\"> failures only</label> "
      "<span class=\"note\">Click a column to sort, a row to see its timeline.</span></p>"
      "<table id=\"files\"><thead><tr><th>status</th><th>file</th><th data-num>duration (s)</th>"
      "<th data-num>expected</th><th data-num>triggers</th><th data-num>events</th>"
      "<th data-num>hits</th><th data-num>misses</th><th data-num>false accepts</th>"
      "<th data-num>latency median (s)</th><th>notes</th></tr></thead><tbody>\n";
  for (std::size_t position = 0; position < order.size(); ++position) {
    const std::size_t index = order[position];
    const EvalFile& file = report.files[index];
    const auto change = changes.find(file.key);
    // has_figure matches appendTimelines, which draws the first `figures` positions of the same
    // order. A file that did not load gets no link, because its figure holds only a caption.
    appendRow(page, index, file, position < figures && !file.error,
              change == changes.end() ? nullptr : change->second,
              clips ? clipRowControls(*clips, clipsOfFile(*clips, file.key)) : std::string());
  }
  page += "</tbody></table></section>\n";
}

// ---- Page frame --------------------------------------------------------------------------------

constexpr const char* kStyle = R"(
:root{--hit:#1a7f37;--miss:#cf222e;--fa:#bc4c00;--trig:#6e7781;--conf:#0550ae;--env:#8c959f}
body{font:14px/1.4 system-ui,sans-serif;margin:16px 24px;color:#1f2328;background:#fff}
h1{font-size:22px;margin:0 0 8px}h2{font-size:18px;margin:24px 0 8px}h3{font-size:15px}
table{border-collapse:collapse}td,th{padding:2px 8px;text-align:left;vertical-align:top}
.facts th{font-weight:600;color:#57606a}
.kpis{display:flex;flex-wrap:wrap;gap:8px}
.kpi{border:1px solid #d0d7de;border-radius:6px;padding:6px 10px;min-width:90px}
.kpi span{display:block;font-size:12px;color:#57606a}.kpi b{font-size:18px}
.kpi.bad{border-color:var(--miss);background:#ffebe9}
.note{color:#57606a}.good{color:var(--hit)}.bad{color:var(--miss)}
#files{display:block;width:100%;font-variant-numeric:tabular-nums}
#files thead,#files tbody{display:block}
#files tr{display:grid;
  grid-template-columns:4.5em minmax(8em,3fr) repeat(8,minmax(4.5em,1fr)) minmax(8em,3fr);
  column-gap:.25em}
#files td{overflow-wrap:anywhere}
#files thead{position:sticky;top:0;background:#f6f8fa;border-bottom:1px solid #d0d7de}
#files th button{font:inherit;font-weight:600;background:none;border:0;padding:0;cursor:pointer;
  text-align:left}
#files tbody tr{border-bottom:1px solid #eaeef2;cursor:pointer;
  content-visibility:auto;contain-intrinsic-size:auto 25px}
#files tbody tr:hover{background:#f6f8fa}
#files tr.fail td:first-child{color:var(--miss);font-weight:700}
#files tr.changed{background:#fff8c5}
#files tbody.only-failures tr:not(.fail){display:none}
.timeline{margin:12px 0;content-visibility:auto;contain-intrinsic-size:auto 200px}
.timeline figcaption{font-size:13px}.timeline.fail .verdict{color:var(--miss);font-weight:700}
:target{outline:2px solid var(--conf)}
svg{display:block;width:100%;max-width:1072px;height:auto;font-size:11px}
svg text{fill:#57606a}svg .axis path{stroke:#8c959f;fill:none}
svg .axis text{text-anchor:middle}svg .axis .unit{text-anchor:start}svg .side{text-anchor:end}
.bg{fill:#f6f8fa}.env{fill:var(--env)}
.conf{fill:none;stroke:var(--conf);stroke-width:1.5;vector-effect:non-scaling-stroke}
.thr{stroke:var(--conf);stroke-dasharray:6 4;opacity:.7}.thr-label{text-anchor:end}
.win{fill:#8c959f;opacity:.12}.ev.hit{fill:var(--hit);opacity:.18}.ev.miss{fill:var(--miss);opacity:.22}
.trig{stroke:var(--trig);stroke-width:1}
.hit{fill:var(--hit);stroke:#fff}.fa{fill:var(--fa);stroke:#fff}
.fa.repeat{fill:#fff;stroke:var(--fa);stroke-width:2}
.miss{stroke:var(--miss);stroke-width:3;fill:none}.peak{fill:var(--miss);font-weight:600}
.det{max-width:620px}.curve{fill:none;stroke:var(--conf);stroke-width:2}
.pt{fill:var(--conf)}.op{fill:none;stroke:var(--miss);stroke-width:3}.op-label{fill:var(--miss)}
.grid{stroke:#eaeef2}tr.op{font-weight:700}
.legend svg{max-width:600px}
)";

// Sorting and filtering of the table; without it the page reads the same, unsorted and unfiltered.
// It reads only the page's own table, never report data; on success it marks the document, and
// records in data-ready-ms the milliseconds from navigation start until the page was parsed, this
// script had run and the page was laid out (for bench/html_load.sh). Sorting moves the rows into
// a fragment and puts them back at once; nothing in a loop asks for layout.
constexpr const char* kScript = R"(
(function () {
  "use strict";
  var table = document.getElementById("files");
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;
  var sorted = { col: -1, up: true };
  var numeric = Array.prototype.map.call(heads, function (th) {
    return th.hasAttribute("data-num");
  });
  function keyOf(row, col) {
    var cell = row.cells[col];
    var value = cell.getAttribute("data-v");
    if (value !== null) return value === "" ? NaN : parseFloat(value);
    return numeric[col] ? parseFloat(cell.textContent) : cell.textContent.toLowerCase();
  }
  function compare(a, b) {
    if (typeof a === "number") {
      if (isNaN(a) || isNaN(b)) return isNaN(a) - isNaN(b);
      return a - b;
    }
    return a < b ? -1 : a > b ? 1 : 0;
  }
  function sortBy(col) {
    sorted.up = sorted.col === col ? !sorted.up : true;
    sorted.col = col;
    var keyed = Array.prototype.map.call(body.rows, function (row, i) {
      return { row: row, key: keyOf(row, col), i: i };
    });
    keyed.sort(function (a, b) {
      var c = compare(a.key, b.key);
      return (sorted.up ? c : -c) || a.i - b.i;
    });
    var fragment = document.createDocumentFragment();
    keyed.forEach(function (k) { fragment.appendChild(k.row); });
    body.appendChild(fragment);
    Array.prototype.forEach.call(heads, function (th, i) {
      th.setAttribute("aria-sort", i !== col ? "none" : sorted.up ? "ascending" : "descending");
    });
  }
  Array.prototype.forEach.call(heads, function (th, col) {
    var button = document.createElement("button");
    button.type = "button";
    while (th.firstChild) button.appendChild(th.firstChild);
    th.appendChild(button);
    button.addEventListener("click", function () { sortBy(col); });
  });
  var only = document.getElementById("only-failures");
  only.addEventListener("change", function () {
    body.classList.toggle("only-failures", only.checked);
  });
  body.addEventListener("click", function (event) {
    if (event.target.closest("a")) return;
    var row = event.target.closest("tr");
    if (row && row.dataset.t) location.hash = row.dataset.t;
  });
  document.getElementById("controls").hidden = false;
  document.documentElement.setAttribute("data-script", "ran");
  document.body.getBoundingClientRect();
  document.documentElement.setAttribute("data-ready-ms", performance.now().toFixed(0));
})();
)";

// One sample of each mark, with the same classes as the figures so kStyle colours them alike.
constexpr const char* kLegend =
    "<div class=\"legend\"><svg viewBox=\"0 0 600 24\" role=\"img\" aria-label=\"legend\">"
    "<rect class=\"ev hit\" x=\"2\" y=\"4\" width=\"14\" height=\"16\"/>"
    "<text x=\"20\" y=\"16\">event</text>"
    "<rect class=\"win\" x=\"66\" y=\"4\" width=\"14\" height=\"16\"/>"
    "<text x=\"84\" y=\"16\">match window</text>"
    "<path class=\"trig\" d=\"M176 4V20\"/><text x=\"182\" y=\"16\">trigger</text>"
    "<circle class=\"hit\" cx=\"240\" cy=\"12\" r=\"5\"/><text x=\"250\" y=\"16\">hit</text>"
    "<path class=\"miss\" d=\"M280 7l10 10m0-10l-10 10\"/><text x=\"296\" y=\"16\">miss</text>"
    "<path class=\"fa\" d=\"M336 6l6 10h-12z\"/><text x=\"346\" y=\"16\">false accept</text>"
    "<path class=\"fa repeat\" d=\"M432 6l6 10h-12z\"/><text x=\"442\" y=\"16\">repeat</text>"
    "<path class=\"conf\" d=\"M488 12h20\"/><text x=\"512\" y=\"16\">confidence</text>"
    "</svg></div>";

// What the timelines of a run that compared several detectors draw.
std::string othersNote(const EvalReport& report) {
  // Names each detector after the first, escaped, for the sentence below.
  std::vector<std::string> names;
  for (std::size_t k = 1; k < report.detectors.size(); ++k) {
    names.push_back(escaped(report.detectors[k].name));
  }
  return "<p class=\"note\">Each timeline draws the signal and marks of " +
         escaped(report.detectors.front().name) +
         "; the rows under its time axis hold the triggers of " + joined(names, ", ") +
         ", one row each, labelled on the left.</p>";
}

void appendTimelines(std::string& page, const EvalReport& report,
                     const std::vector<std::size_t>& order, std::size_t figures,
                     const HtmlReportOptions& options) {
  page += "<section id=\"timelines\"><h2>Timelines</h2>";
  // The note appears only when the timeline limit left files without a figure.
  if (figures < order.size()) {
    page += "<p class=\"note\">Timelines are drawn for the first " + std::to_string(figures) +
            " files in table order (failures first); the other " +
            std::to_string(order.size() - figures) + " keep only their table row.</p>";
  }
  page += kLegend;
  const std::vector<PageDetector> others = otherDetectors(report);
  if (!others.empty()) page += othersNote(report);
  if (options.clips) page += clipNotice(*options.clips);
  // Page-wide totals are split evenly between figures, with zero figures counted as one. With
  // 1,000,000 total columns and 400 figures, each gets 2500, then capped at max_columns and raised
  // to at least 1. Marks are split the same way and capped at max_marks.
  const std::size_t columns =
      std::clamp<std::size_t>(options.max_total_columns / std::max<std::size_t>(figures, 1), 1,
                              std::max<std::size_t>(options.max_columns, 1));
  const std::size_t marks =
      std::min(options.max_total_marks / std::max<std::size_t>(figures, 1), options.max_marks);
  // One threshold line for every figure, taken from the settings.
  const std::optional<double> threshold = thresholdFromSettings(report.settings);
  std::map<std::string, const FileDiff*> changes;
  if (options.baseline) {
    for (const FileDiff& diff : options.baseline->files) changes.emplace(diff.key, &diff);
  }
  const std::map<std::string, const EvalFile*> base_files =
      options.baseline_run ? filesByKey(*options.baseline_run)
                           : std::map<std::string, const EvalFile*>{};
  // Each appendTimeline counts this down in display order.
  std::size_t close_ups_left = options.max_stretches;
  for (std::size_t position = 0; position < figures; ++position) {
    const std::string& key = report.files[order[position]].key;
    // Fresh extras for each figure, so one file's baseline file or change does not carry over to
    // the next.
    FigureExtras extras;
    extras.clips = options.clips ? &*options.clips : nullptr;
    extras.baseline = options.baseline_run != nullptr;
    if (!others.empty()) extras.others = &others;
    if (const auto base = base_files.find(key); base != base_files.end()) {
      extras.base_file = base->second;
    }
    if (const auto change = changes.find(key); change != changes.end()) {
      extras.change = change->second;
    }
    appendTimeline(page, order[position], report, threshold, columns, marks, extras,
                   close_ups_left);
  }
  page += "</section>\n";
}

std::optional<double> findNumber(const json& value, const char* name) {
  // Searches depth-first in key order through nested objects, not arrays, and returns the first
  // numeric member named `name` at any depth. A member with that name but a value that is not a
  // number is searched into.
  if (!value.is_object()) return std::nullopt;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key() == name && it.value().is_number()) return it.value().get<double>();
    if (const std::optional<double> found = findNumber(it.value(), name)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> thresholdFromSettings(const json& settings) {
  // An "on_threshold" anywhere in the settings wins over any "threshold".
  if (const std::optional<double> on = findNumber(settings, "on_threshold")) return on;
  return findNumber(settings, "threshold");
}

bool fileFailed(const EvalFile& file) {
  // A load error always fails; a scored file fails by its verdict and an unscored one by its
  // trigger count.
  if (file.error) return true;
  return file.scored ? !file.verdict.pass : !file.count_pass;
}

std::string htmlReport(const EvalReport& report, const HtmlReportOptions& options) {
  std::vector<std::size_t> order = displayOrder(report.files);
  // The figure count is the smaller of the file count and max_timelines, so the reordering below
  // does not change it.
  const std::size_t figures = std::min(order.size(), options.max_timelines);
  std::map<std::string, std::size_t> index_of;
  // Keeps the first index of a repeated key.
  for (std::size_t i = 0; i < report.files.size(); ++i) index_of.emplace(report.files[i].key, i);
  std::map<std::string, const FileDiff*> changes;
  if (options.baseline) {
    for (const FileDiff& diff : options.baseline->files) changes.emplace(diff.key, &diff);
    // With a baseline, files with a new miss or new false accept move to the front. The partition
    // is stable, so the earlier failures-first order holds within each half.
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) {
      const auto change = changes.find(report.files[i].key);
      return change != changes.end() && hasNewFailures(*change->second);
    });
  }
  // The policy blocks every external load and allows only inline style and scripts, which is why
  // clips are embedded as data and decoded by script. The extra style blocks are added only for
  // the features this page uses.
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">"
      "<meta name=\"viewport\" content=\"width=device-width\"><title>tv-replay evaluation: " +
      escaped(report.corpus_root) + "</title><style>" + kStyle + (options.clips ? kClipStyle : "") +
      (options.baseline_run ? kBaselineStyle : "") +
      (comparesDetectors(report) ? detectorsStyle() : std::string()) +
      (hasCloseUps(report) ? kStretchStyle : "") + "</style></head><body>\n";
  page += "<h1>tv-replay evaluation</h1>";
  appendFacts(page, report, options);
  appendMetrics(page, report);
  if (comparesDetectors(report)) appendDetectors(page, report);
  appendFailures(page, report, order);
  if (options.baseline) appendBaseline(page, *options.baseline, index_of);
  if (anyDetector(report, hasSweep)) {
    appendDetCurve(page, thresholdSection(report, options.baseline_run));
  }
  if (anyDetector(report, hasArgSweep)) {
    appendDetCurve(page, argumentSection(report, options.baseline_run));
  }
  if (report.groups) appendGroups(page, report);
  appendTable(page, report, order, figures, changes, options.clips ? &*options.clips : nullptr);
  appendTimelines(page, report, order, figures, options);
  if (options.clips) page += clipDataAndScript(*options.clips);
  // The table's script comes last, once the table, the timelines and the clip script are already
  // in the document.
  page += "<script>" + std::string(kScript) + "</script></body></html>\n";
  return page;
}

}  // namespace tv
