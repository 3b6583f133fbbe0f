/*
 * Deals the work units of a segmented run out over shards. Each unit becomes a ShardItem weighted
 * by seconds, and assignShards places all of them. The units that land in the requested shard are
 * gathered into its files and segments, along with the keys of files whose segments went to more
 * than one shard. Every shard computes the same full assignment and keeps only its own part.
 */
#include "cli/shard_units.h"

#include <algorithm>
#include <cstdio>

namespace tv::cli {
namespace {

// A segment's name among the shard items: its file's key and its index, so that ties fall in
// time order.
std::string segmentItemKey(const std::string& key, std::size_t segment) {
  char index[32];
  // Zero-padded to ten digits so that byte order follows numeric order: segment 2 gives
  // #0000000002, which sorts before #0000000010.
  std::snprintf(index, sizeof index, "#%010zu", segment);
  return key + index;
}

// A segment's length in seconds: up to the next one, the last to the file's announced end.
double segmentSeconds(const WorkUnit& unit, double file_s, std::uint32_t rate) {
  const double from = static_cast<double>(unit.range.kept_from) / rate;
  if (unit.segment + 1 == unit.segments) return std::max(0.0, file_s - from);
  return static_cast<double>(unit.range.end - unit.range.kept_from) / rate;
}

}  // namespace

ShardUnits unitsOfShard(const std::vector<PlannedFile>& files, const ShardSpec& spec,
                        const SegmentSettings& segments, std::uint32_t target_rate) {
  // A target rate of 0 becomes 1 only for the division in segmentSeconds; planWorkUnits still
  // receives the original value.
  const std::uint32_t rate = target_rate == 0 ? 1 : target_rate;
  const std::vector<WorkUnit> units = planWorkUnits(files, segments, target_rate);
  std::vector<double> durations;
  durations.reserve(files.size());
  for (const PlannedFile& file : files) durations.push_back(headerDuration(file.wav));
  std::vector<ShardItem> items;
  items.reserve(units.size());
  for (const WorkUnit& unit : units) {
    const PlannedFile& file = files[unit.file];
    items.push_back(unit.segments == 1
                        ? ShardItem{file.key, durations[unit.file]}
                        : ShardItem{segmentItemKey(file.key, unit.segment),
                                    segmentSeconds(unit, durations[unit.file], rate)});
  }
  const std::vector<std::size_t> assignment = assignShards(items, spec.count);
  ShardUnits part;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const WorkUnit& unit = units[i];
    const PlannedFile& file = files[unit.file];
    const bool here = assignment[i] == spec.index - 1;
    // A file is appended once for each run of consecutive in-shard units with its key, by
    // comparing only with the last file appended.
    if (here && (part.files.empty() || part.files.back().key != file.key)) {
      part.files.push_back(file);
    }
    if (unit.segments == 1) continue;
    if (here) part.segments.insert({file.key, unit.segment});
    // When a segment's shard differs from the unit's before it, the file is marked as split; its
    // key is recorded once even when such changes repeat.
    if (unit.segment > 0 && assignment[i] != assignment[i - 1] &&
        (part.split_keys.empty() || part.split_keys.back() != file.key)) {
      part.split_keys.push_back(file.key);
    }
  }
  return part;
}

}  // namespace tv::cli
