#include "eval/html_detectors.h"

#include <iterator>

#include "eval/html_baseline.h"
#include "eval/html_text.h"

namespace tv {

namespace {

// The other detectors' strokes, told apart by colour and by dash pattern (so they read in grey
// too); the first detector keeps the page's own blue, the baseline its grey. More detectors than
// strokes repeat them, each named in its row and key.
struct Stroke {
  const char* colour;
  const char* dashes;
};
constexpr Stroke kStrokes[] = {{"#8250df", "9 3"}, {"#bf8700", "2 3"}, {"#1b7c83", "12 3 2 3"},
                               {"#953800", "5 5"}, {"#116329", "1 4"}, {"#a0115e", "14 6"}};

}  // namespace

// A row's label left of the plot: about six characters fit at the figure's text size.
constexpr std::size_t kRowLabelChars = 6;

std::string detectorsStyle() {
  std::string style =
      "\n.det-trig{stroke-width:2}table.detectors svg{display:inline-block;width:28px;"
      "height:10px;vertical-align:middle;margin-right:6px}\n";
  for (std::size_t k = 1; k <= std::size(kStrokes); ++k) {
    const std::string d = "." + detectorClass(k);
    const Stroke& stroke = kStrokes[k - 1];
    style += ".curve" + d + "{stroke:" + stroke.colour + ";stroke-dasharray:" + stroke.dashes +
             "}.det-trig" + d + ",.op" + d + "{stroke:" + stroke.colour + "}.pt" + d +
             "{fill:" + stroke.colour + "}\n";
  }
  return style;
}

bool comparesDetectors(const EvalReport& report) { return report.detectors.size() >= 2; }

std::vector<PageDetector> otherDetectors(const EvalReport& report) {
  std::vector<PageDetector> others;
  if (!comparesDetectors(report)) return others;
  for (std::size_t k = 1; k < report.detectors.size(); ++k) {
    others.push_back(PageDetector{report.detectors[k].name, k, filesByKey(report.detectors[k])});
  }
  return others;
}

std::string detectorClass(std::size_t position) {
  if (position == 0) return "";
  return "d" + std::to_string((position - 1) % std::size(kStrokes) + 1);
}

std::string shortName(const std::string& name, std::size_t max_chars) {
  std::size_t chars = 0;
  std::size_t cut = name.size();  // the byte where the kept part ends
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (chars + 1 == max_chars) cut = i;
    ++chars;
  }
  if (chars <= max_chars) return htmlEscaped(name);
  return htmlEscaped(name.substr(0, cut)) + "\xE2\x80\xA6";
}

std::string otherDetectorRows(const std::vector<PageDetector>& others, const std::string& key,
                              const std::function<double(double)>& x, double plot_x, double top) {
  std::string svg;
  for (std::size_t k = 0; k < others.size(); ++k) {
    const PageDetector& detector = others[k];
    const std::string name = htmlEscaped(detector.name);
    const TriggerRowText text{"det-row",
                              "det-trig " + detectorClass(detector.position),
                              shortName(detector.name, kRowLabelChars),
                              name,
                              "not in the run of " + name,
                              "did not load in the run of " + name};
    const auto found = detector.files.find(key);
    svg += triggerRow(found == detector.files.end() ? nullptr : found->second, text, x, plot_x,
                      top + static_cast<double>(k) * kBaselineRowHeight);
  }
  return svg;
}

}  // namespace tv
