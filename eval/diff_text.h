// The comparison of two evaluation reports as text: the console table and the Markdown for a CI
// comment. Both front ends (the tool's diff and the Python module) show a comparison through them.
#pragma once

#include <string>

#include "eval/eval_report.h"

namespace tv {

// The console table: metrics with base, new and delta, then changed, added and removed files, then
// one "REGRESSION  <reason>" line per regression and a closing verdict line.
std::string diffTable(const ReportDiff& diff);

// The same for a CI comment: a heading naming `base_name` and `new_name`, the metrics table, the
// regressions and the file changes as lists.
std::string diffMarkdown(const ReportDiff& diff, const std::string& base_name,
                         const std::string& new_name);

}  // namespace tv
