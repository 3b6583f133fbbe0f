// Long files split over shards: a shard that replayed only some segments of a file keeps them in
// its evaluation report ("segment_pieces": per segment its triggers, per-block confidences and the
// state machine's states at its ends), and a merge of the shards' reports joins each such file
// into the one record an unsharded run makes of it, judged and scored by the same code.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "eval/merge.h"
#include "run/run.h"

namespace tv {

// The evaluation report's "segment_pieces" member for `files`: null when there are none. Holds
// what the join needs besides the report's own members (its match window and sweep thresholds):
// the sweep's state machine (RunSettings::sweep_trigger) and whether timelines are kept.
nlohmann::json segmentPiecesJson(const std::vector<SplitFile>& files,
                                 const TriggerSettings& sweep_trigger, bool timelines);

// Joins the files split over the shards whose evaluation reports are `inputs` (inputs that are
// no evaluation report, or hold no pieces, add nothing): for each file, its segments from every
// input, in time order, through joinedRecord, as evaluation report files with their sweep rows,
// in no fixed order. Throws MergeError naming the file and the time range when a segment is
// missing (kBadInput: a report is missing) or found in two inputs (kMismatch), and naming the
// input for damaged pieces (kBadInput).
std::vector<JoinedEvalFile> joinSplitFiles(const std::vector<MergeInput>& inputs);

}  // namespace tv
