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

// A file's segments joined one at a time, in time order, as they arrive: a run joins a long
// file's segments while its later segments still replay, rather than all of them at its end.
struct JoiningFile {
  FileRecord joined;         // the segments so far, end to end
  std::string state_at_end;  // the state machine's state where the last segment added ended
  WorkUnit last;             // the last segment added
  std::size_t segments = 0;  // how many were added
};

// `file` with `part`, its next segment in time order, put after it: triggers, counts, per-block
// data and replay times end to end, and the seam between them. A segment that failed (load,
// detector) fails the file: its record replaces the join, keeping the seams so far, and the
// segments after it are counted but left out.
JoiningFile joinNext(JoiningFile file, SegmentPart part);

// The segments in time order, joined.
JoiningFile joinAll(std::vector<SegmentPart> parts);

// The file's one record from its joined segments, the count verdict taken again on the whole
// count. Nothing is judged or scored yet.
FileRecord joinedFile(JoiningFile file);

}  // namespace tv
