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

}  // namespace tv::cli
