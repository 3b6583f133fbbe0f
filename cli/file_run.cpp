/*
 * Builds the JSON report's summary from the runs, and supplies the factory for the reference
 * detector components.
 */
#include "cli/file_run.h"

#include <memory>

#include "cli/reference_detector.h"

namespace tv::cli {

ReplaySummary summaryOf(const std::vector<FileRun>& runs) {
  ReplaySummary summary;
  for (const FileRun& run : runs) {
    countResult(summary, run.result);
    summary.results.push_back(run.result);
  }
  return summary;
}

ComponentFactory referenceComponents(const RunOptions& options) {
  // The settings are copied into the lambda, so the factory does not depend on `options` staying
  // alive.
  return [energy = options.energy, trigger = options.trigger] {
    return DetectorComponents{std::make_unique<BlockEnergyDetector>(energy),
                              std::make_unique<ThresholdTrigger>(trigger)};
  };
}

}  // namespace tv::cli
