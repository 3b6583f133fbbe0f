#include "eval/html_detectors.h"

#include "eval/html_baseline.h"
#include "eval/html_text.h"

namespace tv {

// Six strokes told apart by colour and by dash pattern (so they read in grey too); the first
// detector keeps the page's own blue, the baseline its grey.
const char* const kDetectorsStyle = R"(
.det-trig{stroke-width:2}.curve.d1{stroke:#8250df;stroke-dasharray:9 3}
.curve.d2{stroke:#bf8700;stroke-dasharray:2 3}.curve.d3{stroke:#1b7c83;stroke-dasharray:12 3 2 3}
.curve.d4{stroke:#953800;stroke-dasharray:5 5}.curve.d5{stroke:#116329;stroke-dasharray:1 4}
.curve.d6{stroke:#a0115e;stroke-dasharray:14 6}
.det-trig.d1{stroke:#8250df}.det-trig.d2{stroke:#bf8700}.det-trig.d3{stroke:#1b7c83}
.det-trig.d4{stroke:#953800}.det-trig.d5{stroke:#116329}.det-trig.d6{stroke:#a0115e}
.pt.d1{fill:#8250df}.pt.d2{fill:#bf8700}.pt.d3{fill:#1b7c83}.pt.d4{fill:#953800}
.pt.d5{fill:#116329}.pt.d6{fill:#a0115e}.op.d1{stroke:#8250df}.op.d2{stroke:#bf8700}
.op.d3{stroke:#1b7c83}.op.d4{stroke:#953800}.op.d5{stroke:#116329}.op.d6{stroke:#a0115e}
table.detectors svg{display:inline-block;width:28px;height:10px;vertical-align:middle;
  margin-right:6px}
)";

// Six classes, then again: more detectors than that repeat the styles, named in each row.
constexpr std::size_t kDetectorStyles = 6;

// A row's label left of the plot: about six characters fit at the figure's text size.
constexpr std::size_t kRowLabelChars = 6;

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
  return "d" + std::to_string((position - 1) % kDetectorStyles + 1);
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
