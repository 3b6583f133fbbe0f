#include "cli/verdict.h"

#include <algorithm>

#include "cli/status.h"

namespace tv::cli {

bool failedToLoad(const ReplayResult& r) { return r.error.has_value(); }

int fileStatus(const ReplayResult& r) {
  if (failedToLoad(r)) return kExitLoadFailed;
  return r.pass ? kExitOk : kExitExpectationMissed;
}

int worstStatus(const std::vector<ReplayResult>& results) {
  int worst = kExitOk;
  for (const ReplayResult& r : results) worst = std::max(worst, fileStatus(r));
  return worst;
}

std::string verdictText(const ReplayResult& r) {
  const std::string expected = r.expected_triggers ? std::to_string(*r.expected_triggers) : "n/a";
  return "observed=" + std::to_string(r.observed_triggers) + " expected=" + expected +
         " (tolerance +/-" + std::to_string(r.tolerance) + ")";
}

std::string verdictLine(const ReplayResult& r) {
  return std::string(r.pass ? "PASS" : "FAIL") + "  " + r.wav.string() + "  " + verdictText(r) +
         "\n";
}

}  // namespace tv::cli
