/*
 * Makes the HTML page of a saved evaluation report. runHtmlCommand checks every path before
 * reading anything: the corpus, whether -o would replace an input, whether the destination folder
 * exists, and whether the inputs can be read. It then reads the report and the optional baseline
 * and diffs them. With a corpus, it gathers the clips to embed. saveHtmlPage renders the page at
 * renderClock's time and writes it through saveOutput.
 */
#include "cli/html_command.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "cli/clips_command.h"
#include "cli/common.h"
#include "cli/diff_command.h"
#include "cli/report_file.h"
#include "cli/status.h"
#include "eval/eval_report.h"
#include "eval/html_report.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

// The option name "-o" goes with the path, so checkOutputs and saveOutput name the flag when they
// report a problem.
OutputFile pageOutput(const HtmlCommandOptions& options) { return {"-o", options.output}; }

// Why `output` cannot receive a page, found before the report is read: its folder is missing or
// not a folder, or it names a folder itself.
std::optional<std::string> unwritableDestination(const fs::path& output) {
  std::error_code ec;
  // A bare name such as "page.html" has an empty parent, so the current directory is the folder
  // checked.
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  // With an error_code, is_directory reports a failed stat as false instead of throwing, so an
  // unreadable folder counts as "not a directory".
  if (!fs::is_directory(folder, ec)) return folder.string() + " is not a directory";
  if (fs::is_directory(output, ec)) return "is a directory";
  return std::nullopt;
}

}  // namespace

std::string renderTime(std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // The 32-byte buffer holds the 23 characters of this format plus its terminator for four-digit
  // years.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

std::time_t renderClock() {
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    // The whole value must parse as a non-negative base-10 number. "", "12abc" or "-5" fall back
    // to the clock.
    if (end != epoch && *end == '\0' && seconds >= 0) return static_cast<std::time_t>(seconds);
  }
  return std::time(nullptr);
}

int saveHtmlPage(const OutputFile& output, const EvalReport& report,
                 const std::optional<ReportDiff>& baseline, const std::optional<PageClips>& clips,
                 const EvalReport* baseline_run) {
  // An empty path means no page was asked for, as in a `run` without --html, and counts as
  // success.
  if (output.path.empty()) return kExitOk;
  HtmlReportOptions html;
  html.rendered_at = renderTime(renderClock());
  html.baseline = baseline;
  html.clips = clips;
  html.baseline_run = baseline_run;
  const std::string page = htmlReport(report, html);
  return saveOutput(output, [&](const fs::path& path) { return writeTextFile(path, page); });
}

int runHtmlCommand(const HtmlCommandOptions& options) {
  std::vector<fs::path> inputs = {options.report};
  // The baseline joins the inputs so checkOutputs refuses an -o that would overwrite it.
  if (!options.baseline.empty()) inputs.push_back(options.baseline);
  if (!options.corpus.empty()) {
    if (const int status = checkInputsReadable({options.corpus})) return status;
  }
  if (const int status = checkOutputs(Command::html, {pageOutput(options)}, inputs)) return status;
  if (const std::optional<std::string> problem = unwritableDestination(options.output)) {
    return fail(kExitIoOrLibraryError,
                "cannot write -o " + options.output.string() + ": " + *problem);
  }
  if (const int status = checkFilesReadable(inputs)) return status;
  EvalReport report;
  if (const int status = readReportFile(options.report, report)) return status;
  std::optional<ReportDiff> changes;
  EvalReport baseline;
  if (!options.baseline.empty()) {
    if (const int status = readReportFile(options.baseline, baseline)) return status;
    changes = diffWithSlack(baseline, report, options.latency_slack_ms);
  }
  std::optional<PageClips> clips;
  if (!options.corpus.empty()) {
    // A corpus that is a single file stands for every key. A folder is joined with each key to
    // find the recording.
    const bool single_file = !fs::is_directory(options.corpus);
    clips =
        shownClips(embeddedPageClips(report, options.clip_context_s, [&](const std::string& key) {
          return single_file ? options.corpus : options.corpus / fs::path(key);
        }));
  }
  // The baseline run is passed only when a baseline was read. Otherwise `baseline` is an empty
  // default report, and null is passed instead.
  return saveHtmlPage(pageOutput(options), report, changes, clips, changes ? &baseline : nullptr);
}

}  // namespace tv::cli
