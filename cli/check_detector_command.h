// `tv-replay check-detector SPEC [PATH...]`: the conformance checks of run/conformance.h on the
// files named (the demo corpus, generated in a scratch folder, without any), one line per check
// and one per finding.
#pragma once

#include <string>

#include "cli/check_detector_options.h"
#include "run/conformance.h"

namespace tv::cli {

// Runs the checks and prints "PASS  <check>", "SKIP  <check>  <why>" or "FAIL  <check>" lines,
// each failure followed by its findings ("  <file>  block N (t=T s): <reason>"), the cost's
// real-time factor and a summary line. Returns 0 when every check passed, 1 when one failed, 64
// for a bad SPEC or a detector that refuses the settings, 66 for a missing path or a detector that
// cannot be loaded, or when a file could not be read.
int runCheckDetector(const CheckDetectorOptions& options);

// "real-time factor R: S s of detector time per hour of audio", three significant digits.
std::string detectorCostText(const DetectorCost& cost);

}  // namespace tv::cli
