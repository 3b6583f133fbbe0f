// What a run is asked to do: how it replays and judges its files, and which corpus figures it
// computes from them. Records only, shared by the run pipeline and the parts it is built from.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "detectors/reference.h"
#include "eval/annotations.h"
#include "replay/records.h"
#include "replay/stream.h"
#include "run/file_record.h"
#include "run/segments.h"

namespace tv {

// Detector faults in a row after which a run stops by default, keeping the files done so far.
inline constexpr int kDefaultFaultLimit = 3;

// How a run replays and judges its files.
struct RunSettings {
  ReplayConfig cfg;          // target_rate; nothing is printed whatever quiet and verbose say
  StreamOptions stream;      // the duration limit, reading to the end, decoding ahead; `silent` and
                             // what the trace keeps are set by the run
  std::size_t jobs = 1;      // workers; the caller gives one set of components per worker
  bool carry_state = false;  // keep the components' state from one file to the next (one job)
  int fault_limit =
      kDefaultFaultLimit;          // detector faults in a row after which the run stops; 0: never
  MatchWindow window;              // how triggers match annotated events
  bool keep_timelines = false;     // each loaded file's timeline, for the report and the page
  std::vector<double> thresholds;  // the sweep's; empty: no sweep
  TriggerSettings sweep_trigger;   // the reference state machine a sweep replays confidences with
  bool keep_confidences = false;   // each record's trace keeps its per-block confidences
  // Time an in-process detector's calls block by block (FileRecord::detector_s): two clock reads a
  // block, about a microsecond, so only when asked for. A detector process's pieces and an
  // argument sweep's are always timed (a clock read per piece of blocks).
  bool time_detector = false;
  std::function<bool()> stop_requested;  // asked before each file (or segment) starts; true: stop
  SegmentSettings segments;  // long files cut into segments (no carry_state); default: never
  // Told, on the worker's thread, of each file (its index in `files`) as it (or a segment of it)
  // starts; may be empty.
  std::function<void(std::size_t index)> on_start;
  // A record already made for file `index` (one a resumed run read back from its journal), which
  // is delivered as it is instead of replaying the file (never cut into segments); empty, or
  // nullopt: the file is replayed. Called on the workers' threads and once per file here.
  std::function<std::optional<FileRecord>(std::size_t index)> recorded;
  // Which segments of a long file this run replays (a shard's part, cli/shard.h): a file with
  // only some of its segments here is handed back as a split file, not joined; empty: all.
  std::function<bool(const std::string& key, std::size_t segment)> replays_segment;
};

// What the corpus figures are asked for.
struct FigureSettings {
  bool scored = false;             // the run had annotations
  double confidence = 0.95;        // of the metrics' intervals
  bool grouped = false;            // one row per group of the planned files' `group`
  std::vector<double> thresholds;  // the sweep's; empty: none
  std::optional<double> target_false_accepts_per_hour;  // the sweep's operating point
  std::string arg_name;                                 // an argument sweep's argument
  std::vector<std::string> arg_values;  // its values, the workers' in order; empty: none
};

}  // namespace tv
