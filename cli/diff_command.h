// `tv-replay diff BASE NEW`, and the same comparison after a run with --baseline: two evaluation
// reports compared by file key (diffReports), shown as a console table and optionally as Markdown
// for a CI comment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/common.h"
#include "cli/options.h"
#include "eval/diff_text.h"
#include "eval/eval_report.h"

namespace tv::cli {

// Reads an evaluation report; kExitBadInput after one line naming the file and the problem.
int readReportFile(const std::filesystem::path& path, EvalReport& report);

// `candidate` compared with `base`, tolerating latency shifts up to `latency_slack_ms`, misses and
// false accepts judged by their tests at `alpha` when one is given.
ReportDiff diffWithSlack(const EvalReport& base, const EvalReport& candidate,
                         double latency_slack_ms, std::optional<double> alpha = std::nullopt);

// Prints the table of `diff` on std::cout and writes `markdown` when one is named. Returns
// kExitExpectationMissed on a regression, kExitIoOrLibraryError when the Markdown cannot be
// written, else kExitOk.
int showComparison(const ReportDiff& diff, const OutputFile& markdown, const std::string& base_name,
                   const std::string& new_name);

// Runs `tv-replay diff`. Returns the exit status.
int runDiff(const DiffCommandOptions& options);

}  // namespace tv::cli
