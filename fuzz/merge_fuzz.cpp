// Arbitrary bytes as the reports `merge` joins: the input is cut at NUL bytes into up to three
// reports (JSON reports, JUnit files, evaluation reports, or anything else). The merge must give a
// report or refuse with its own error (MergeError, which the tool turns into status 64 or 66);
// any other exception or a crash is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "eval/merge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<tv::MergeInput> inputs;
  std::size_t start = 0;
  while (inputs.size() < 3) {
    const std::size_t end = inputs.size() == 2 ? std::string::npos : text.find('\0', start);
    inputs.push_back({"in" + std::to_string(inputs.size()), text.substr(start, end - start)});
    if (end == std::string::npos) break;
    start = end + 1;
  }
  try {
    (void)tv::mergeReports(inputs);
  } catch (const tv::MergeError&) {
  }
  return 0;
}
