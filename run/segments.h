// Long files cut into segments, so that one long recording keeps every worker (and every shard's
// worker) busy: each segment is a unit of work, replayed from a little earlier (its warm-up) with
// the detector and state machine reset where the warm-up starts, and the segments' triggers are
// joined in time order into the file's one result (run/segment_join.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "replay/detection.h"
#include "replay/stream.h"
#include "run/plan.h"

namespace tv {

// The warm-up when none is asked for. The reference pair forgets quickly: the energy detector
// reads one block (10 ms) and keeps nothing, and the threshold state machine's state is decided
// by the blocks since it was last idle, which a block below the threshold makes it while arming
// and release_ms (100 ms by default) of such blocks make it while triggered. A warm-up is exact
// when it holds such a stretch; five seconds cover any sound that dips for 100 ms in that time.
inline constexpr double kDefaultWarmupSeconds = 5.0;

// How a run cuts its files.
struct SegmentSettings {
  double segment_s = 0.0;  // files longer than this are replayed as segments of it; 0: never
  double warmup_s = kDefaultWarmupSeconds;  // replayed before each segment, its triggers dropped
};

// One seam of a segmented file, where one segment ends and the next one begins.
struct Seam {
  double t_s = 0.0;      // its time in the file
  std::string ending;    // the state machine's state after the last block of the segment before
  std::string starting;  // its state before the first kept block of the segment after, warmed up
  bool matches = true;   // the two agree: the joined triggers go on as one replay's would
};

// One unit of a run's work: a whole file, or one segment of it.
struct WorkUnit {
  std::size_t file = 0;      // index into the planned files
  std::size_t segment = 0;   // counted from 0 in time order
  std::size_t segments = 1;  // of its file; 1: the file is replayed whole, without a range
  StreamRange range;         // a segment's frames (no callback), with its warm-up
};

// The units of `files`, in file order and then in time order: one per file, or, with
// `settings.segment_s` > 0, one per segment of a file whose prepared stream at `target_rate` (as
// its header announces it) is longer than a segment. Segments and warm-ups are whole blocks (a
// segment at least one); the last segment runs to the stream's end, whatever its length turns out
// to be. A file whose header cannot be read is one unit (its replay reports why).
std::vector<WorkUnit> planWorkUnits(const std::vector<PlannedFile>& files,
                                    const SegmentSettings& settings, std::uint32_t target_rate);

// The state of `state_machine` in words, equal for equal states: for the reference state machine
// its state and the time it has been above or below its threshold where that decides what comes
// next ("triggered, 40 ms below the threshold"); for any other its state code ("state 3").
std::string describeState(const TriggerStateMachine& state_machine);

}  // namespace tv
