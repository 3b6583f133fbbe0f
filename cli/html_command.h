// `tv-replay html EVAL_REPORT -o FILE`: the HTML page of a saved evaluation report.
#pragma once

#include <ctime>
#include <string>

#include "cli/options.h"

namespace tv::cli {

// The time shown as "rendered" on a page: `now` in UTC, "2024-06-11 09:30:00 UTC".
std::string renderTime(std::time_t now);

// The time a page is rendered at: SOURCE_DATE_EPOCH when it holds a number of seconds (so
// reproducible builds of pages give the same bytes), else the clock.
std::time_t renderClock();

// Checks the destination, reads the report, writes the page atomically. Returns 0, kExitUsage
// (the output would replace the report), kExitBadInput (the report cannot be read or parsed) or
// kExitIoOrLibraryError (the page cannot be written); each failure is named on stderr.
int runHtmlCommand(const HtmlCommandOptions& options);

}  // namespace tv::cli
