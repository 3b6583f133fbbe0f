/*
 * Parses the --group-by text into grouping keys, then uses them to give each file a group from its
 * tags or from the leading folders of its key. groupMetrics collects the scores that share a group
 * and computes the corpus metrics of each, and describeGroup turns a group into the text the
 * console prints.
 */
#include "eval/groups.h"

#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace tv {
namespace {

constexpr const char* kFolderPrefix = "dir:";

GroupingKey parseKey(const std::string& text, const std::string& whole) {
  if (text.empty()) throw std::invalid_argument("--group-by \"" + whole + "\" has an empty key");
  // Any key without the "dir:" prefix is a tag name; a tag such as "dirt" does not match the
  // prefix.
  if (text.rfind(kFolderPrefix, 0) != 0) return GroupingKey{text, false, 0};
  const std::string count = text.substr(std::string(kFolderPrefix).size());
  std::size_t used = 0;
  unsigned long folders = 0;
  try {
    // std::stoul accepts a leading sign and wraps "-1" to a huge value. The first-character check
    // below rejects signs, and used != size rejects trailing text: "dir:2x" stops at 1 of 2
    // characters and throws.
    folders = std::stoul(count, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != count.size() || folders == 0 || count[0] == '+' || count[0] == '-') {
    throw std::invalid_argument("--group-by \"" + text +
                                "\": N in dir:N must be a whole number >= 1");
  }
  return GroupingKey{text, true, static_cast<std::size_t>(folders)};
}

// The cut falls at the Nth slash. For "a/b/c.wav", folders 1 gives "a", and folders 5 gives "a/b"
// (every folder there is). "c.wav" has no slash and gives ".".
std::string leadingFolders(const std::string& key, std::size_t folders) {
  std::size_t end = 0;
  std::size_t taken = 0;
  for (std::size_t slash = key.find('/'); slash != std::string::npos && taken < folders;
       slash = key.find('/', slash + 1)) {
    end = slash;
    ++taken;
  }
  return taken == 0 ? "." : key.substr(0, end);
}

}  // namespace

std::vector<GroupingKey> parseGroupBy(const std::string& text) {
  std::vector<GroupingKey> keys;
  std::set<std::string> seen;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, ',')) {
    keys.push_back(parseKey(part, text));
    // Duplicates are compared as written, after parseKey has already checked the part.
    if (!seen.insert(part).second) {
      throw std::invalid_argument("--group-by \"" + text + "\" names \"" + part + "\" twice");
    }
  }
  // std::getline yields no empty last part for a trailing comma, so "snr," is caught here. An
  // empty text yields no keys at all.
  if (keys.empty() || text.back() == ',') {
    throw std::invalid_argument("--group-by \"" + text + "\" has an empty key");
  }
  return keys;
}

GroupValues groupOf(const std::string& key, const Tags& tags,
                    const std::vector<GroupingKey>& grouping) {
  GroupValues group;
  for (const GroupingKey& by : grouping) {
    if (by.by_folders) {
      group[by.name] = leadingFolders(key, by.folders);
    } else {
      const auto tag = tags.find(by.name);
      group[by.name] = tag == tags.end() ? kUntagged : tag->second;
    }
  }
  return group;
}

std::vector<GroupMetrics> groupMetrics(const std::vector<GroupValues>& groups,
                                       const std::vector<FileScore>& scores, double confidence) {
  std::map<GroupValues, std::vector<FileScore>> members;
  // Pairs entries by index and stops at the shorter vector. std::map sorts the rows by group.
  for (std::size_t i = 0; i < groups.size() && i < scores.size(); ++i) {
    members[groups[i]].push_back(scores[i]);
  }
  std::vector<GroupMetrics> rows;
  for (auto& [group, files] : members) {
    rows.push_back(GroupMetrics{group, corpusMetrics(files, confidence)});
  }
  return rows;
}

std::string describeGroup(const GroupValues& group) {
  std::string text;
  for (const auto& [name, value] : group) text += (text.empty() ? "" : " ") + name + "=" + value;
  return text;
}

}  // namespace tv
