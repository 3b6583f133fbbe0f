/*
 * Builds the SVG pieces that overlay a baseline report on a file's plot. triggerRow draws one
 * labelled row of trigger ticks, or a note when the file is absent or failed. newChangeRings
 * circles the candidate's new misses and new false accepts. filesByKey looks up base files by key.
 */
#include "eval/html_baseline.h"

#include <cmath>

#include "eval/html_text.h"
#include "eval/svg_number.h"

namespace tv {
namespace {

// The title is inserted unescaped; the callers here pass only fixed strings.
std::string ring(double cx, double cy, const std::string& title) {
  return "<circle class=\"new-ring\" cx=\"" + svgNumber(cx) + "\" cy=\"" + svgNumber(cy) +
         "\" r=\"10\"><title>" + title + "</title></circle>";
}

}  // namespace

const char* const kBaselineStyle = R"(
.base-trig{stroke:#6e7781;stroke-width:2}.new-ring{fill:none;stroke:#cf222e;stroke-width:2.5;
  stroke-dasharray:3 2}.curve.base{stroke:#6e7781;stroke-dasharray:6 4}
)";

std::string triggerRow(const EvalFile* file, const TriggerRowText& text,
                       const std::function<double(double)>& x, double plot_x, double top) {
  std::string svg = "<g class=\"" + text.row_class + "\"><text class=\"side\" x=\"" +
                    svgNumber(plot_x - 4) + "\" y=\"" + svgNumber(top + 13) + "\">" + text.label;
  if (!text.title.empty()) svg += "<title>" + text.title + "</title>";
  svg += "</text>";
  const std::string note_start =
      "<text x=\"" + svgNumber(plot_x + 4) + "\" y=\"" + svgNumber(top + 13) + "\">";
  // A null file means the report lacks this key, so the row shows only the missing note.
  if (!file) return svg + note_start + text.missing + "</text></g>";
  // With an empty `failed` text, a failed file falls through and draws whatever triggers it holds.
  if (file->error && !text.failed.empty()) {
    return svg + note_start + text.failed + ": " + htmlEscaped(*file->error) + "</text></g>";
  }
  std::string ticks;
  for (const TriggerEvent& trigger : file->triggers) {
    // Each trigger is a 12-unit vertical stroke from top+3 to top+15, all in one path. No path is
    // written when there are no triggers.
    ticks += "M" + svgNumber(x(trigger.t_s)) + " " + svgNumber(top + 3) + "v12";
  }
  if (!ticks.empty()) svg += "<path class=\"" + text.tick_class + "\" d=\"" + ticks + "\"/>";
  return svg + "</g>";
}

std::string baselineTriggerRow(const EvalFile* base_file, const std::function<double(double)>& x,
                               double plot_x, double top) {
  const TriggerRowText text{"base-row", "base-trig", "base", "", "not in the baseline", ""};
  return triggerRow(base_file, text, x, plot_x, top);
}

std::string newChangeRings(const FileDiff& change, const std::function<double(double)>& x,
                           const std::function<double(double)>& y, const EvalFile& file) {
  std::string svg;
  for (const AnnotatedEvent& event : change.new_misses) {
    std::optional<float> peak;
    // `file` must be the candidate's file, so its misses carry the peak. The last equal event
    // wins, and y falls to 0 when there is no match or the peak is not finite.
    for (const Miss& miss : file.score.misses) {
      if (miss.event == event) peak = miss.peak_confidence;
    }
    // A miss is circled at its event's midpoint, so an event from 2.0 to 3.0 s gets x(2.5).
    svg += ring(x((event.start_s + event.end_s) / 2.0),
                y(peak && std::isfinite(*peak) ? static_cast<double>(*peak) : 0.0), "new miss");
  }
  for (const TriggerEvent& trigger : change.new_false_accepts) {
    svg +=
        ring(x(trigger.t_s),
             y(std::isfinite(trigger.confidence) ? static_cast<double>(trigger.confidence) : 0.0),
             "new false accept");
  }
  return svg;
}

bool hasNewFailures(const FileDiff& change) {
  // Fixed misses and latency shifts do not count as failures.
  return !change.new_misses.empty() || !change.new_false_accepts.empty();
}

std::map<std::string, const EvalFile*> filesByKey(const EvalReport& report) {
  std::map<std::string, const EvalFile*> files;
  // emplace keeps the first file of a repeated key. The pointers are valid only while report.files
  // is alive and unchanged.
  for (const EvalFile& file : report.files) files.emplace(file.key, &file);
  return files;
}

}  // namespace tv
