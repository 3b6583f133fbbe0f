// Splitting one corpus run over many machines: `--shard K/N` picks a deterministic part of the
// corpus, balanced by audio duration, so that N runs together replay every file exactly once and
// `tv-replay merge` can join their reports into what one run over the whole corpus writes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/plan.h"

namespace tv::cli {

// Shard `index` of `count` (1 <= index <= count).
struct ShardSpec {
  std::size_t index = 1;
  std::size_t count = 1;
};

// Looks up an environment variable; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment (getenv).
EnvironmentLookup processEnvironment();

// `--shard` resolved, or the reason it cannot be (for a usage error).
struct ShardChoice {
  std::optional<ShardSpec> spec;
  std::string error;
};

// Resolves the text of `--shard`:
//   "K/N"     shard K of N;
//   "auto"    a Slurm job array: K = SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN + 1,
//             N = SLURM_ARRAY_TASK_COUNT;
//   "auto/N"  K = JOB_COMPLETION_INDEX + 1 (a Kubernetes Indexed Job), else PARALLEL_SEQ (GNU
//             parallel's job number).
// The numbers are plain decimal digits; a missing or invalid variable is named in the error.
ShardChoice resolveShard(const std::string& text, const EnvironmentLookup& environment);

// One file as the shard assignment sees it.
struct ShardItem {
  std::string key;
  double duration_s = 0.0;
};

// The shard (0-based) of each item, in the items' order. Greedy longest first: the items are
// taken by duration descending, then key ascending (byte order), and each goes to the shard with
// the least total duration so far; on equal totals to the one with fewer files (so files of 0 s,
// such as unreadable ones, are dealt out in turn), then to the lowest shard. Every step is exact
// IEEE arithmetic in a fixed order, so every machine computes the same assignment.
std::vector<std::size_t> assignShards(const std::vector<ShardItem>& items, std::size_t count);

// A file's duration from its header: frames / rate; 0 when it cannot be probed, so an unreadable
// file still lands in exactly one shard (where its load error is reported).
double headerDuration(const std::filesystem::path& wav);

// The files of shard `spec` among `files` (the whole corpus, in corpus order), in corpus order.
std::vector<PlannedFile> filesOfShard(const std::vector<PlannedFile>& files, const ShardSpec& spec);

}  // namespace tv::cli
