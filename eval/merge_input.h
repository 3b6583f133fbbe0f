// What merging shard reports reads, why a merge can be refused, and the corpus order the merged
// files come back in: shared by the merge of each kind of report.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tv {

// One report to merge: its text, and the name messages give it.
struct MergeInput {
  std::string source;
  std::string text;
};

enum class MergeProblem {
  kBadInput,  // an input is not one of our reports, or is damaged
  kMismatch,  // the inputs are not parts of one run
};

// Why a merge cannot be made; what() names the input(s) and the reason.
class MergeError : public std::runtime_error {
 public:
  MergeError(MergeProblem problem, const std::string& message)
      : std::runtime_error(message), problem_(problem) {}
  MergeProblem problem() const { return problem_; }

 private:
  MergeProblem problem_;
};

// `total` + `count`, refused (kBadInput, the message starting with `what`, the input and the
// count) when the sum does not fit 64 bits.
inline std::int64_t summedCount(std::int64_t total, std::int64_t count, const std::string& what) {
  const bool fits = count >= 0 ? total <= std::numeric_limits<std::int64_t>::max() - count
                               : total >= std::numeric_limits<std::int64_t>::min() - count;
  if (!fits) {
    throw MergeError(MergeProblem::kBadInput, what +
                                                  ": a count is out of range: the sum of the "
                                                  "inputs' counts does not fit 64 bits");
  }
  return total + count;
}

// Corpus order: the order of the walk, path order element by element ("a/b.wav" before "a.wav").
inline bool inCorpusOrder(const std::string& a, const std::string& b) {
  return std::filesystem::path(a) < std::filesystem::path(b);
}

// Sorts `items` into corpus order by `name` (an item's (key, source) pair) and refuses a key found
// twice: the same shard given twice, or reports of overlapping runs.
template <typename Item, typename Name>
void sortIntoCorpusOrder(std::vector<Item>& items, const Name& name) {
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    return inCorpusOrder(name(a).first, name(b).first);
  });
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (name(items[i - 1]).first == name(items[i]).first) {
      throw MergeError(MergeProblem::kMismatch,
                       name(items[i - 1]).second + " and " + name(items[i]).second + " both hold " +
                           name(items[i]).first + " (the same shard given twice?)");
    }
  }
}

}  // namespace tv
