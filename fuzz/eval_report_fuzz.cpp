// Arbitrary bytes as an evaluation report, read as diff, merge and html read one: the reader must
// refuse with its own error or give records that write back to a report it reads to the same
// bytes, and that the HTML page renders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "eval/eval_report.h"
#include "eval/html_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tv::EvalReport report;
  try {
    report = tv::parseEvalReport(text, "fuzz");
  } catch (const tv::EvalReportError&) {
    return 0;
  }
  // What the writer makes of the records, the reader must take back without a change.
  const std::string written = tv::evalReportJson(report);
  try {
    if (tv::evalReportJson(tv::parseEvalReport(written, "written")) != written) std::abort();
  } catch (const tv::EvalReportError&) {
    std::abort();
  }
  tv::HtmlReportOptions options;
  options.max_timelines = 20;
  options.max_total_columns = 2000;
  options.max_total_marks = 2000;
  (void)tv::htmlReport(report, options);
  return 0;
}
