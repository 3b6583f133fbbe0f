/*
 * Gives trigger events exact field-by-field equality, and counts each replay result into a
 * summary's totals by its verdict.
 */
#include "replay/records.h"

namespace tv {

bool operator==(const TriggerEvent& a, const TriggerEvent& b) {
  return a.t_s == b.t_s && a.confidence == b.confidence && a.state == b.state;
}

bool operator!=(const TriggerEvent& a, const TriggerEvent& b) { return !(a == b); }

void countResult(ReplaySummary& summary, const ReplayResult& result) {
  if (result.pass) {
    ++summary.passed;
  } else {
    ++summary.failed;
  }
  // Counted once per call whatever the verdict, so total keeps equal to passed plus failed.
  ++summary.total;
}

}  // namespace tv
