/*
 * Joins the records of one file's segments, taken in time order, into the file's one record.
 * joinNext adds one segment at a time and carries the state machine's end state, so the next seam
 * can be compared with it. joinAll folds a whole list through joinNext. joinedFile then takes the
 * count verdict again on the summed count.
 */
#include "run/segment_join.h"

#include <utility>

#include "replay/detail/file_replay.h"

namespace tv {
namespace {

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// The seam where `after` starts, against the state where the segment before it ended.
Seam seamBefore(const std::string& state_at_end, const SegmentPart& after) {
  Seam seam;
  // The seam's time is the sample where the later segment's kept part begins, over the trace rate:
  // kept_from 480000 at 48000 Hz gives 10 s.
  seam.t_s = static_cast<double>(after.unit.range.kept_from) /
             static_cast<double>(after.record.trace.rate);
  seam.ending = state_at_end;
  seam.starting = after.state_at_start;
  seam.matches = seam.ending == seam.starting;
  return seam;
}

// Only the counts, per-block data and replay time are added; other fields, such as
// expected_triggers and tolerance, stay as the first segment set them.
void appendSegment(FileRecord& joined, const FileRecord& part) {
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

}  // namespace

JoiningFile joinNext(JoiningFile file, SegmentPart part) {
  const bool first = file.segments == 0;
  ++file.segments;
  file.last = part.unit;
  if (first) {
    file.joined = std::move(part.record);
  } else if (file.joined.result.error) {
    return file;
  } else if (part.record.result.error) {
    // The failed segment's record becomes the file's record, and it keeps the seams joined so far.
    part.record.seams = std::move(file.joined.seams);
    file.joined = std::move(part.record);
  } else {
    file.joined.seams.push_back(seamBefore(file.state_at_end, part));
    appendSegment(file.joined, part.record);
  }
  file.state_at_end = std::move(part.state_at_end);
  return file;
}

JoiningFile joinAll(std::vector<SegmentPart> parts) {
  JoiningFile file;
  for (SegmentPart& part : parts) file = joinNext(std::move(file), std::move(part));
  return file;
}

FileRecord joinedFile(JoiningFile file) {
  FileRecord joined = std::move(file.joined);
  if (!joined.result.error) {
    ReplayResult& result = joined.result;
    // The verdict is rerun on the summed observed_triggers. A failed file skips this, so its error
    // record is left as it is.
    detail::concludeFile(result, ReplayConfig{}, false, result.expected_triggers, result.tolerance);
  }
  return joined;
}

}  // namespace tv
