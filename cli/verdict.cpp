/*
 * Maps each file's outcome to an exit status through statusOf. Results or records are folded into
 * the most severe status with std::max, which works because a larger status is a more severe one.
 * It also chooses the status and text for a plug-in that is refused.
 */
#include "cli/verdict.h"

#include <algorithm>

#include "cli/status.h"

namespace tv::cli {

int statusOf(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kPassed:
      return kExitOk;
    case FileOutcome::kExpectationMissed:
      return kExitExpectationMissed;
    case FileOutcome::kLoadFailed:
    case FileOutcome::kDetectorFailed:
      // Both failures fall through to the single return after the switch, as does any value
      // outside the enum.
      break;
  }
  return kExitLoadFailed;
}

FileOutcome outcomeOfResult(const ReplayResult& r) {
  if (failedToLoad(r)) return FileOutcome::kLoadFailed;
  return r.pass ? FileOutcome::kPassed : FileOutcome::kExpectationMissed;
}

bool failedToLoad(const ReplayResult& r) { return r.error.has_value(); }

int fileStatus(const ReplayResult& r) { return statusOf(outcomeOfResult(r)); }

int worstStatus(const std::vector<ReplayResult>& results) {
  int worst = kExitOk;
  for (const ReplayResult& r : results) worst = std::max(worst, fileStatus(r));
  return worst;
}

namespace {

// A file's status: its own outcome, and the detector failures of an argument sweep's other values
// (their expectations feed the sweep's figures, not the run's verdict; their faults are faults).
int recordStatus(const FileRecord& record) {
  int status = statusOf(record.outcome);
  // A sweep's other values raise the status only on a detector failure: a missed expectation among
  // them leaves a passing file at 0, while a detector failure lifts it to 2.
  for (const FileRecord& value : record.other_values) {
    if (value.outcome == FileOutcome::kDetectorFailed) {
      status = std::max(status, statusOf(value.outcome));
    }
  }
  return status;
}

}  // namespace

int worstRecordStatus(const std::vector<FileRecord>& records) {
  int worst = kExitOk;
  for (const FileRecord& record : records) worst = std::max(worst, recordStatus(record));
  return worst;
}

int pluginFailureStatus(const PluginError& error) {
  switch (error.kind()) {
    case PluginErrorKind::kCannotLoad:
    case PluginErrorKind::kMissingSymbol:
      return kExitBadInput;
    case PluginErrorKind::kAbiMismatch:
    case PluginErrorKind::kCreateFailed:
    case PluginErrorKind::kRateRefused:
      break;
  }
  // An ABI mismatch, a failed creation and a refused rate all end as a usage error.
  return kExitUsage;
}

std::string pluginRefusalText(const PluginError& error) {
  const bool rate = error.kind() == PluginErrorKind::kRateRefused;
  return error.what() + std::string(rate ? ": see --target-rate" : "");
}

}  // namespace tv::cli
