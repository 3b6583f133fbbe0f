// Exact one-sided tests of whether a candidate detector is worse than a base on the same audio:
// McNemar's test on events both scored (the discordant pairs alone decide), and the conditional
// test of two Poisson counts given their exposures (false accepts given the hours replayed).
// Pure functions: no state, no printing.
#pragma once

#include <cstdint>

namespace tv {

// Events hit by the base and missed by the candidate (`worse`) and the other way round
// (`better`). p_value: the chance of at least `worse` of the worse + better discordant pairs
// going the candidate's bad way if both were equally good, P(B >= worse) for B binomial with
// worse + better trials of 1/2; 1 with no discordant pair.
struct McNemarTest {
  std::int64_t worse = 0;
  std::int64_t better = 0;
  double p_value = 1.0;
};

McNemarTest mcnemarWorse(std::int64_t worse, std::int64_t better);

// False accepts of the base (`base_count` over `base_s` seconds) and of the candidate
// (`candidate_count` over `candidate_s`). p_value: given the total count, the chance of the
// candidate holding at least `candidate_count` of it if both rates were equal, P(B >= candidate)
// for B binomial with base + candidate trials of candidate_s / (base_s + candidate_s); 1 with no
// false accept at all or no audio on either side.
struct PoissonRateTest {
  std::int64_t base_count = 0;
  double base_s = 0.0;
  std::int64_t candidate_count = 0;
  double candidate_s = 0.0;
  double p_value = 1.0;
};

PoissonRateTest poissonRateWorse(std::int64_t base_count, double base_s,
                                 std::int64_t candidate_count, double candidate_s);

}  // namespace tv
