#include "cli/shard.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <queue>
#include <tuple>
#include <utility>

#include "replay/audio_source.h"

namespace tv::cli {
namespace {

// A count made of decimal digits only (no sign, no spaces), below 2^53 so that it stays exact
// wherever it goes.
std::optional<std::size_t> parseCount(const std::string& text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

ShardChoice refused(std::string error) { return {std::nullopt, std::move(error)}; }

std::string shardText(std::size_t index, std::size_t count) {
  return std::to_string(index) + "/" + std::to_string(count);
}

ShardChoice checked(std::size_t index, std::size_t count, const std::string& origin) {
  if (count == 0) return refused("--shard: the shard count must be at least 1" + origin);
  if (index < 1 || index > count) {
    return refused("--shard: shard " + shardText(index, count) + " is not one of 1.." +
                   std::to_string(count) + origin);
  }
  return {ShardSpec{index, count}, ""};
}

// The value of environment variable `name` as a count, or the error naming it.
std::optional<std::size_t> countFromEnvironment(const EnvironmentLookup& environment,
                                                const std::string& name, std::string& error) {
  const std::optional<std::string> value = environment(name);
  if (!value) {
    error = "--shard auto: " + name + " is not set";
    return std::nullopt;
  }
  const std::optional<std::size_t> count = parseCount(*value);
  if (!count) error = "--shard auto: " + name + "=" + *value + " is not a whole number";
  return count;
}

// Why an array whose task ids are not every number from its lowest to its highest cannot be
// sharded (every task would have to find its place among the others), or "" when they are: Slurm
// sets SLURM_ARRAY_TASK_STEP for --array=1-9:2 and a highest id beyond the count for a list with
// gaps (--array=1,2,7). Each task of such an array refuses, so none runs a part of the corpus.
std::string gappedArrayError(const EnvironmentLookup& environment, std::size_t min,
                             std::size_t count) {
  const std::string fix = ": give the array every index from 1 to N (--array=1-N)";
  const std::optional<std::string> step = environment("SLURM_ARRAY_TASK_STEP");
  if (step && *step != "1") {
    return "--shard auto: a stepped Slurm array (SLURM_ARRAY_TASK_STEP=" + *step +
           ") cannot be sharded" + fix;
  }
  const std::optional<std::string> max_text = environment("SLURM_ARRAY_TASK_MAX");
  const std::optional<std::size_t> max = max_text ? parseCount(*max_text) : std::nullopt;
  if (max && *max >= min && *max - min + 1 != count) {
    return "--shard auto: the Slurm array's ids " + std::to_string(min) + ".." +
           std::to_string(*max) + " are not its " + std::to_string(count) +
           " tasks (gaps or a step) and cannot be sharded" + fix;
  }
  return "";
}

// "auto": a Slurm job array whose task ids run without gaps from SLURM_ARRAY_TASK_MIN; any other
// array is refused by every task.
ShardChoice slurmShard(const EnvironmentLookup& environment) {
  std::string error;
  const auto id = countFromEnvironment(environment, "SLURM_ARRAY_TASK_ID", error);
  if (!id) return refused(error);
  const auto min = countFromEnvironment(environment, "SLURM_ARRAY_TASK_MIN", error);
  if (!min) return refused(error);
  const auto count = countFromEnvironment(environment, "SLURM_ARRAY_TASK_COUNT", error);
  if (!count) return refused(error);
  const std::string origin = " (from SLURM_ARRAY_TASK_ID=" + std::to_string(*id) +
                             ", SLURM_ARRAY_TASK_MIN=" + std::to_string(*min) +
                             ", SLURM_ARRAY_TASK_COUNT=" + std::to_string(*count) + ")";
  if (*id < *min) return refused("--shard auto: shard index below 1" + origin);
  const std::string gapped = gappedArrayError(environment, *min, *count);
  if (!gapped.empty()) return refused(gapped + origin);
  return checked(*id - *min + 1, *count, origin);
}

// "auto/N": a Kubernetes Indexed Job (0-based JOB_COMPLETION_INDEX) or GNU parallel (1-based
// PARALLEL_SEQ).
ShardChoice indexedShard(std::size_t count, const EnvironmentLookup& environment) {
  std::string error;
  if (environment("JOB_COMPLETION_INDEX")) {
    const auto index = countFromEnvironment(environment, "JOB_COMPLETION_INDEX", error);
    if (!index) return refused(error);
    return checked(*index + 1, count,
                   " (from JOB_COMPLETION_INDEX=" + std::to_string(*index) + ")");
  }
  if (environment("PARALLEL_SEQ")) {
    const auto index = countFromEnvironment(environment, "PARALLEL_SEQ", error);
    if (!index) return refused(error);
    return checked(*index, count, " (from PARALLEL_SEQ=" + std::to_string(*index) + ")");
  }
  return refused("--shard auto/" + std::to_string(count) +
                 ": neither JOB_COMPLETION_INDEX nor PARALLEL_SEQ is set");
}

}  // namespace

EnvironmentLookup processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
}

ShardChoice resolveShard(const std::string& text, const EnvironmentLookup& environment) {
  if (text == "auto") return slurmShard(environment);
  const std::size_t slash = text.find('/');
  const std::string first = text.substr(0, slash);
  const std::optional<std::size_t> count =
      slash == std::string::npos ? std::nullopt : parseCount(text.substr(slash + 1));
  if (!count) return refused("--shard " + text + ": expected K/N, auto or auto/N");
  if (first == "auto") {
    if (*count == 0) return refused("--shard: the shard count must be at least 1");
    return indexedShard(*count, environment);
  }
  const std::optional<std::size_t> index = parseCount(first);
  if (!index) return refused("--shard " + text + ": expected K/N, auto or auto/N");
  return checked(*index, *count, "");
}

std::vector<std::size_t> assignShards(const std::vector<ShardItem>& items, std::size_t count) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (items[a].duration_s != items[b].duration_s) {
      return items[a].duration_s > items[b].duration_s;
    }
    return items[a].key < items[b].key;
  });
  // Shards by (total duration, files, index), the least first.
  using Load = std::tuple<double, std::size_t, std::size_t>;
  std::priority_queue<Load, std::vector<Load>, std::greater<Load>> shards;
  for (std::size_t shard = 0; shard < count; ++shard) shards.push({0.0, 0, shard});
  std::vector<std::size_t> assignment(items.size(), 0);
  for (const std::size_t item : order) {
    auto [total, files, shard] = shards.top();
    shards.pop();
    assignment[item] = shard;
    shards.push({total + items[item].duration_s, files + 1, shard});
  }
  return assignment;
}

double headerDuration(const std::filesystem::path& wav) {
  const std::optional<WavSourceInfo> info = probeAudio(wav);
  if (!info || info->sample_rate == 0) return 0.0;
  return static_cast<double>(info->frames) / static_cast<double>(info->sample_rate);
}

std::vector<PlannedFile> filesOfShard(const std::vector<PlannedFile>& files,
                                      const ShardSpec& spec) {
  std::vector<ShardItem> items;
  items.reserve(files.size());
  for (const PlannedFile& file : files) items.push_back({file.key, headerDuration(file.wav)});
  const std::vector<std::size_t> assignment = assignShards(items, spec.count);
  std::vector<PlannedFile> chosen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (assignment[i] == spec.index - 1) chosen.push_back(files[i]);
  }
  return chosen;
}

}  // namespace tv::cli
