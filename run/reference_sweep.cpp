/*
 * Sweeps one recorded trace over thresholds by rebuilding the reference state machine at each
 * threshold and replaying the stored confidences through it.
 */
#include "run/reference_sweep.h"

#include "replay/detail/block_replay.h"

namespace tv {

SweptFile sweepWithReference(const AnnotatedTrace& file, const MatchWindow& window,
                             const std::vector<double>& thresholds,
                             const TriggerSettings& trigger) {
  return sweepFileTriggers(file, window, thresholds, [&](double threshold) {
    // The copy keeps the caller's settings unchanged, and a fresh machine for each threshold
    // carries no state over from the previous one.
    TriggerSettings at = trigger;
    at.on_threshold = static_cast<float>(threshold);
    ThresholdTrigger state_machine(at);
    return detail::triggersOfConfidences(file.trace, state_machine);
  });
}

}  // namespace tv
