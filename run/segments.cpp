/*
 * Turns planned files into work units. A file whose announced prepared length is longer than one
 * segment is cut into consecutive whole-block segments, and each segment starts a warm-up earlier
 * but never before frame 0. The file also renders a state machine's state as text, so seams can be
 * compared.
 */
#include "run/segments.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "detectors/reference.h"
#include "replay/trace.h"

namespace tv {
namespace {

// `seconds` at `rate` as whole blocks: rounded to the nearest, or up.
std::uint64_t nearestBlocks(double seconds, std::uint32_t rate) {
  return static_cast<std::uint64_t>(std::llround(seconds * rate / kReplayBlockFrames));
}
std::uint64_t blocksCovering(double seconds, std::uint32_t rate) {
  return static_cast<std::uint64_t>(std::ceil(seconds * rate / kReplayBlockFrames));
}

}  // namespace

std::vector<WorkUnit> planWorkUnits(const std::vector<PlannedFile>& files,
                                    const SegmentSettings& settings, std::uint32_t target_rate) {
  // A zero target rate is computed as 1 Hz for the sizes here, while announcedPreparedFrames still
  // receives the rate unchanged.
  const std::uint32_t rate = target_rate == 0 ? 1 : target_rate;
  const std::uint64_t segment =
      std::max<std::uint64_t>(1, nearestBlocks(settings.segment_s, rate)) * kReplayBlockFrames;
  const std::uint64_t warm_up =
      blocksCovering(std::max(settings.warmup_s, 0.0), rate) * kReplayBlockFrames;
  std::vector<WorkUnit> units;
  for (std::size_t file = 0; file < files.size(); ++file) {
    const std::optional<std::uint64_t> frames =
        settings.segment_s > 0.0 && !files[file].walk_error
            ? announcedPreparedFrames(files[file].wav, target_rate)
            : std::nullopt;
    if (!frames || *frames <= segment) {
      units.push_back(WorkUnit{file, 0, 1, {}});
      continue;
    }
    // Ceiling division: frames worth 2.5 segments give count 3, and the last segment holds the
    // half.
    const std::size_t count = static_cast<std::size_t>((*frames + segment - 1) / segment);
    for (std::size_t k = 0; k < count; ++k) {
      WorkUnit unit{file, k, count, {}};
      unit.range.kept_from = k * segment;
      // Clamped at frame 0: segment 0, and any segment whose kept_from is below the warm-up, start
      // at 0.
      unit.range.first = unit.range.kept_from - std::min(unit.range.kept_from, warm_up);
      // The last segment keeps the range's default end.
      if (k + 1 < count) unit.range.end = (k + 1) * segment;
      units.push_back(unit);
    }
  }
  return units;
}

std::string describeState(const TriggerStateMachine& state_machine) {
  // Only the reference ThresholdTrigger has its timers read; any other type falls back to its
  // numeric code.
  const auto* reference = dynamic_cast<const ThresholdTrigger*>(&state_machine);
  if (reference == nullptr) return "state " + std::to_string(state_machine.currentState());
  switch (reference->currentState()) {
    case ThresholdTrigger::kArming:
      return "arming, " + std::to_string(reference->aboveMs()) + " ms above the threshold";
    case ThresholdTrigger::kTriggered:
      return "triggered, " + std::to_string(reference->belowMs()) + " ms below the threshold";
    default:
      return "idle";
  }
}

}  // namespace tv
