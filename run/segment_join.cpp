#include "run/segment_join.h"

#include <utility>

#include "replay/detail/file_replay.h"

namespace tv {
namespace {

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// The seam before `after`, from the segment that ends there.
Seam seamBetween(const SegmentPart& before, const SegmentPart& after) {
  Seam seam;
  seam.t_s = static_cast<double>(after.unit.range.kept_from) /
             static_cast<double>(after.record.trace.rate);
  seam.ending = before.state_at_end;
  seam.starting = after.state_at_start;
  seam.matches = seam.ending == seam.starting;
  return seam;
}

}  // namespace

FileRecord joinSegments(std::vector<SegmentPart> parts) {
  FileRecord joined = std::move(parts.front().record);
  for (std::size_t k = 1; k < parts.size() && !joined.result.error; ++k) {
    FileRecord& part = parts[k].record;
    if (part.result.error) {
      part.seams = std::move(joined.seams);
      joined = std::move(part);
      break;
    }
    joined.seams.push_back(seamBetween(parts[k - 1], parts[k]));
    ReplayResult& result = joined.result;
    append(result.triggers, part.result.triggers);
    append(result.trigger_output, part.result.trigger_output);
    result.observed_triggers += part.result.observed_triggers;
    ReplayTrace& trace = joined.trace;
    trace.frames += part.trace.frames;
    append(trace.triggers, part.trace.triggers);
    append(trace.confidences, part.trace.confidences);
    append(trace.levels, part.trace.levels);
    joined.replay_s += part.replay_s;
  }
  if (!joined.result.error) {
    ReplayResult& result = joined.result;
    detail::concludeFile(result, ReplayConfig{}, false, result.expected_triggers, result.tolerance);
  }
  return joined;
}

}  // namespace tv
