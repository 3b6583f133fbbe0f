// `tv-replay html EVAL_REPORT -o FILE [--baseline BASE]`: the HTML page of a saved evaluation
// report, and the page `tv-replay run --html` writes.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "cli/common.h"
#include "cli/options.h"
#include "eval/eval_report.h"
#include "eval/html_clips.h"

namespace tv::cli {

// The time shown as "rendered" on a page: `now` in UTC, "2024-06-11 09:30:00 UTC".
std::string renderTime(std::time_t now);

// The time a page is rendered at: SOURCE_DATE_EPOCH when it holds a number of seconds (so
// reproducible builds of pages give the same bytes), else the clock.
std::time_t renderClock();

// Renders the page of `report` (with the changes of `baseline` and the baseline run itself, when
// given, and `clips`) at renderClock() and
// writes it to `output` through saveOutput; nothing for an empty path. The one way both `run
// --html` and `html` make a page, so the two give the same bytes for the same report.
int saveHtmlPage(const OutputFile& output, const EvalReport& report,
                 const std::optional<ReportDiff>& baseline,
                 const std::optional<PageClips>& clips = std::nullopt,
                 const EvalReport* baseline_run = nullptr);

// Checks the destination, reads the report (and --baseline), writes the page atomically. Returns
// 0, kExitUsage (the output would replace an input), kExitBadInput (a report cannot be read or
// parsed) or kExitIoOrLibraryError (the page cannot be written); each failure is named on stderr.
int runHtmlCommand(const HtmlCommandOptions& options);

}  // namespace tv::cli
