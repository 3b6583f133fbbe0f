// Joining the reports of shard runs (`run --shard K/N`) into exactly what one run over the whole
// corpus writes: JSON reports, evaluation reports (metrics, sweep and operating point recomputed
// by the code of a single run) and JUnit XML. Each input's kind is read from its content; all
// inputs must be of one kind, and parts of one run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "eval/eval_report.h"
#include "eval/merge_input.h"

namespace tv {

// The merged report as text. Files come back in corpus order (path order, element by element, of
// the JSON report's "wav", the JUnit testcase's name, the evaluation report's "key"); counts are
// summed, corpus figures recomputed from the per-file rows. Members the merge does not know are
// carried: a boolean is true when it is true in any input (an interrupted shard leaves the merge
// marked so), another value is taken from the first input that has it. The run's identity must
// agree: config and profile paths; the evaluation's tool version, settings, corpus root, rate,
// match window and sweep thresholds; JUnit's suite; and each shard's part ("shard": its count
// and, for the JSON report, its corpus, rate and settings), whose indices must differ. A file
// found in two inputs is refused. Throws MergeError.
std::string mergeReports(const std::vector<MergeInput>& inputs);

// A file whose segments were split over the shards, already joined from the evaluation reports'
// "segment_pieces" (run/split_files.h): its file object and, in a swept run, its sweep scores.
struct JoinedEvalFile {
  EvalFile file;
  std::optional<SweptFile> sweep;
};

// mergeReports of evaluation reports, with `joined` files added to those the inputs hold (the
// inputs' "segment_pieces" are not carried).
std::string mergeReports(const std::vector<MergeInput>& inputs,
                         const std::vector<JoinedEvalFile>& joined);

}  // namespace tv
