#include "cli/diff_command.h"

#include <algorithm>
#include <iostream>

#include "cli/report_file.h"
#include "cli/status.h"

namespace tv::cli {
namespace fs = std::filesystem;

int readReportFile(const fs::path& path, EvalReport& report) {
  try {
    report = readEvalReport(path);
  } catch (const EvalReportError& e) {
    return fail(kExitBadInput, std::string("cannot read evaluation report: ") + e.what());
  }
  return kExitOk;
}

ReportDiff diffWithSlack(const EvalReport& base, const EvalReport& candidate,
                         double latency_slack_ms, std::optional<double> alpha) {
  return diffReports(base, candidate, DiffOptions{latency_slack_ms / 1000.0, alpha});
}

int showComparison(const ReportDiff& diff, const OutputFile& markdown, const std::string& base_name,
                   const std::string& new_name) {
  std::cout << diffTable(diff) << std::flush;
  const int written = saveOutput(markdown, [&](const fs::path& path) {
    return writeTextFile(path, diffMarkdown(diff, base_name, new_name));
  });
  return std::max(written, diff.regressions.empty() ? kExitOk : kExitExpectationMissed);
}

// A warning for a report of a run that a signal stopped: the files it never reached show as removed
// (or added) files, not as regressions.
void warnIfIncomplete(const EvalReport& report, const fs::path& path) {
  const std::optional<std::string> reason = stopReason(report);
  if (!reason) return;
  std::cerr << "warning: " + path.string() + " is incomplete (stopped by " + *reason +
                   "): the files it never reached are listed as " + "removed or added\n";
}

int runDiff(const DiffCommandOptions& options) {
  if (const int status = checkFilesReadable({options.base, options.candidate})) return status;
  const OutputFile markdown{"--markdown", options.markdown};
  if (const int status =
          checkOutputs(Command::diff, {markdown}, {options.base, options.candidate})) {
    return status;
  }
  EvalReport base;
  EvalReport candidate;
  if (const int status = readReportFile(options.base, base)) return status;
  if (const int status = readReportFile(options.candidate, candidate)) return status;
  warnIfIncomplete(base, options.base);
  warnIfIncomplete(candidate, options.candidate);
  return showComparison(diffWithSlack(base, candidate, options.latency_slack_ms, options.alpha),
                        markdown, options.base.string(), options.candidate.string());
}

}  // namespace tv::cli
