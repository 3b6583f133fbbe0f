// The segments of one file joined back into the file's one record, as a replay of the whole file
// would have made it when every seam matches.
#pragma once

#include <string>
#include <vector>

#include "run/file_record.h"
#include "run/segments.h"

namespace tv {

// What one segment's replay gave: a record of the kept part (trace and triggers of its kept
// blocks, triggers on the file's clock) and the state machine's state where the kept part began
// (after the warm-up) and where it ended.
struct SegmentPart {
  WorkUnit unit;
  FileRecord record;
  std::string state_at_start;
  std::string state_at_end;
};

// A file of which a run replayed only some segments (a shard's part): its plan and those
// segments in time order.
struct SplitFile {
  PlannedFile planned;
  std::vector<SegmentPart> parts;
};

// The file's record from all of its segments in time order: triggers, counts, per-block data and
// replay times put end to end, the count verdict taken again on the whole count, and one seam per
// segment after the first. A segment that failed (load, detector) fails the file: the first such
// segment's record is returned, with its seams so far. Nothing is judged or scored yet.
FileRecord joinSegments(std::vector<SegmentPart> parts);

}  // namespace tv
