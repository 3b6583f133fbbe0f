// Threshold sweeps with the reference state machine: the recorded confidences replayed through a
// ThresholdTrigger whose calls are bound at compile time, so that each threshold costs a tight loop
// over the blocks rather than two virtual calls per block.
#pragma once

#include <vector>

#include "detectors/reference.h"
#include "eval/scoring.h"

namespace tv {

// sweepFile(file, window, thresholds, factory) for a factory that makes a ThresholdTrigger of
// `trigger` with on_threshold set to each threshold (as a float): the same scores. Throws
// std::invalid_argument naming the key of a trace without confidences.
SweptFile sweepWithReference(const AnnotatedTrace& file, const MatchWindow& window,
                             const std::vector<double>& thresholds, const TriggerSettings& trigger);

}  // namespace tv
