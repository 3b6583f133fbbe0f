#include "eval/significance.h"

#include "eval/intervals.h"

namespace tv {

McNemarTest mcnemarWorse(std::int64_t worse, std::int64_t better) {
  return McNemarTest{worse, better, binomialUpperTail(worse, worse + better, 0.5)};
}

PoissonRateTest poissonRateWorse(std::int64_t base_count, double base_s,
                                 std::int64_t candidate_count, double candidate_s) {
  PoissonRateTest test{base_count, base_s, candidate_count, candidate_s, 1.0};
  // Without audio on either side the exposure share is undefined, so the p-value stays 1.
  if (base_s <= 0.0 || candidate_s <= 0.0) return test;
  // Equal exposures give a share of 1/2: base 2 and candidate 6 false accepts test P(B >= 6) over
  // 8 trials.
  test.p_value = binomialUpperTail(candidate_count, base_count + candidate_count,
                                   candidate_s / (base_s + candidate_s));
  return test;
}

}  // namespace tv
