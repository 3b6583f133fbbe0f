#include "cli/diff_command.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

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

// One detector's reports compared by a diff of reports that compared several detectors.
struct DetectorPair {
  std::string name;
  const EvalReport* base = nullptr;
  const EvalReport* candidate = nullptr;
};

// The detectors two reports compare side by side: those named alike when both compared several
// (in the base's order; a name in one only is left out, `unpaired` says which), or the one
// detector of one report against each detector of the other.
std::vector<DetectorPair> detectorPairs(const EvalReport& base, const EvalReport& candidate,
                                        std::vector<std::string>& unpaired) {
  std::vector<DetectorPair> pairs;
  if (base.detectors.empty()) {
    for (const EvalReport& section : candidate.detectors) {
      pairs.push_back({section.name, &base, &section});
    }
    return pairs;
  }
  if (candidate.detectors.empty()) {
    for (const EvalReport& section : base.detectors) {
      pairs.push_back({section.name, &section, &candidate});
    }
    return pairs;
  }
  const auto named = [](const EvalReport& report, const std::string& name) -> const EvalReport* {
    for (const EvalReport& section : report.detectors) {
      if (section.name == name) return &section;
    }
    return nullptr;
  };
  for (const EvalReport& section : base.detectors) {
    if (const EvalReport* other = named(candidate, section.name)) {
      pairs.push_back({section.name, &section, other});
    } else {
      unpaired.push_back(section.name);
    }
  }
  for (const EvalReport& section : candidate.detectors) {
    if (named(base, section.name) == nullptr) unpaired.push_back(section.name);
  }
  return pairs;
}

// The comparison of reports that compared several detectors: one table per detector, headed by its
// name, and one Markdown section per detector.
int showDetectorComparisons(const std::vector<DetectorPair>& pairs,
                            const std::vector<std::string>& unpaired,
                            const DiffCommandOptions& options, const OutputFile& markdown) {
  int status = kExitOk;
  std::string text;
  for (const DetectorPair& pair : pairs) {
    const ReportDiff diff =
        diffWithSlack(*pair.base, *pair.candidate, options.latency_slack_ms, options.alpha);
    std::cout << "Detector " << pair.name << ":\n" << diffTable(diff) << std::flush;
    text += "## Detector " + pair.name + "\n\n" +
            diffMarkdown(diff, options.base.string(), options.candidate.string());
    if (!diff.regressions.empty()) status = kExitExpectationMissed;
  }
  for (const std::string& name : unpaired) {
    std::cout << "Detector " << name << ": in one report only, not compared\n";
  }
  const int written =
      saveOutput(markdown, [&](const fs::path& path) { return writeTextFile(path, text); });
  return std::max(status, written);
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
  if (!base.detectors.empty() || !candidate.detectors.empty()) {
    std::vector<std::string> unpaired;
    const std::vector<DetectorPair> pairs = detectorPairs(base, candidate, unpaired);
    return showDetectorComparisons(pairs, unpaired, options, markdown);
  }
  return showComparison(diffWithSlack(base, candidate, options.latency_slack_ms, options.alpha),
                        markdown, options.base.string(), options.candidate.string());
}

}  // namespace tv::cli
