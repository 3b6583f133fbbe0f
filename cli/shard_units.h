// `--shard` with `--segment`: the shards share out the corpus's work units (a whole file, or one
// segment of a long file), so that one long recording spreads over the shards as it spreads over
// the workers of one run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/shard.h"
#include "run/plan.h"
#include "run/segments.h"

namespace tv::cli {

// A shard's part of a run that cuts long files into segments.
struct ShardUnits {
  std::vector<PlannedFile> files;  // the files with a unit in the shard, in corpus order
  std::set<std::pair<std::string, std::size_t>> segments;  // (key, segment) of the shard's segments
  std::vector<std::string> split_keys;  // keys of the files whose segments lie in several shards
};

// The units of `files` (the whole corpus, in corpus order; planWorkUnits with `segments` at
// `target_rate`) dealt out by assignShards: a whole file weighs its header duration as in
// filesOfShard (a corpus without long files is split exactly as filesOfShard splits it), a
// segment its length. Every machine computes the same part.
ShardUnits unitsOfShard(const std::vector<PlannedFile>& files, const ShardSpec& spec,
                        const SegmentSettings& segments, std::uint32_t target_rate);

}  // namespace tv::cli
