// Conditions of an evaluation: the corpus split into groups by tags (signal-to-noise ratio,
// speaker, room...) or by the leading folders of each key, with the metrics of every group. Each
// scored file lies in exactly one group, so the groups' counts add up to the corpus totals.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "eval/annotations.h"
#include "eval/scoring.h"

namespace tv {

// One grouping key of --group-by: a tag name, or the first `folders` folders of a file's key.
struct GroupingKey {
  std::string name;  // the tag, or "dir:N" for folders
  bool by_folders = false;
  std::size_t folders = 0;
};

// Parses "snr", "snr,room" or "dir:2" (keys separated by commas, N >= 1). Throws
// std::invalid_argument naming the problem for an empty key, a repeated key or a bad N.
std::vector<GroupingKey> parseGroupBy(const std::string& text);

// A group: key name -> value, in key-name order.
using GroupValues = std::map<std::string, std::string>;

// The value a file without the tag gets, so that it still belongs to one group.
inline constexpr const char* kUntagged = "(untagged)";

// The group of the file with corpus key `key` and tags `tags`: per grouping key, the tag's value
// (kUntagged when the file has none) or the key's first N folders joined by '/' (all of them
// when it has fewer; "." when it lies in the corpus root).
GroupValues groupOf(const std::string& key, const Tags& tags,
                    const std::vector<GroupingKey>& grouping);

// The metrics of one group.
struct GroupMetrics {
  GroupValues group;
  CorpusMetrics metrics;
};

// One row per distinct group of `groups` (parallel to `scores`), in group order, each with
// corpusMetrics of its files' scores at `confidence`.
std::vector<GroupMetrics> groupMetrics(const std::vector<GroupValues>& groups,
                                       const std::vector<FileScore>& scores, double confidence);

// "snr=0dB room=kitchen": a group as the console and tables name it.
std::string describeGroup(const GroupValues& group);

}  // namespace tv
