// Exact confidence intervals for the evaluation's headline figures: Clopper-Pearson for a
// proportion (miss rate, recall), the exact Poisson interval for a count (false accepts, divided by
// the hours by the caller), and the distribution-free order-statistic interval for a quantile
// (latency median and p90). Also the special functions they rest on (regularised incomplete beta
// and gamma functions and their inverses), accurate to about 1e-13 relative. Pure functions: no
// state, no printing, the same bits on every machine for the same arguments.
#pragma once

#include <cstdint>
#include <optional>

namespace tv {

// The level intervals are given at unless the caller asks for another.
inline constexpr double kDefaultConfidence = 0.95;

// A two-sided interval [low, high].
struct Interval {
  double low = 0.0;
  double high = 0.0;
};

bool operator==(const Interval& a, const Interval& b);

// ---- Special functions -----------------------------------------------------------------------

// log Gamma(x) for x > 0.
double logGamma(double x);

// The regularised incomplete beta function I_x(a, b) for a, b > 0 and 0 <= x <= 1.
double regularizedBeta(double x, double a, double b);

// The x in [0, 1] with I_x(a, b) = p, for 0 <= p <= 1 and a, b > 0.
double inverseRegularizedBeta(double p, double a, double b);

// The regularised lower incomplete gamma function P(a, x) for a > 0 and x >= 0.
double regularizedGammaP(double a, double x);

// The x >= 0 with P(a, x) = p, for 0 <= p < 1 and a > 0.
double inverseRegularizedGammaP(double p, double a);

// P(B >= k) for B binomial with `n` trials of probability `p` (0 <= p <= 1); 1 for k <= 0, 0 for
// k > n.
double binomialUpperTail(std::int64_t k, std::int64_t n, double p);

// ---- Intervals -------------------------------------------------------------------------------

// Whether `confidence` is a level intervals can be given at: 0 < confidence < 1.
bool validConfidence(double confidence);

// The Clopper-Pearson interval for `successes` of `trials` (0 <= successes <= trials, trials > 0)
// at two-sided level `confidence`: low 0 for no successes, high 1 for all.
Interval clopperPearson(std::int64_t successes, std::int64_t trials, double confidence);

// The exact interval for the mean of a Poisson count `count` (>= 0) at two-sided level
// `confidence` (Garwood): low 0 for a count of 0.
Interval poissonMean(std::int64_t count, double confidence);

// poissonMean of `count` divided by `hours` (> 0): a rate's interval.
Interval poissonRate(std::int64_t count, double hours, double confidence);

// The 1-based ranks (l, u) of the order statistics X(l) <= X(u) of `n` samples that cover the
// `quantile` (0 < quantile < 1) of any continuous distribution with probability >= `confidence`:
// l the largest rank with P(B <= l - 1) <= alpha / 2 and u the smallest with
// P(B <= u - 1) >= 1 - alpha / 2, B binomial(n, quantile), alpha = 1 - confidence. Empty when
// `n` samples are too few for either rank to exist.
struct RankInterval {
  std::int64_t low_rank = 0;
  std::int64_t high_rank = 0;
};
std::optional<RankInterval> quantileRanks(std::int64_t n, double quantile, double confidence);

// The fewest samples for which quantileRanks gives an interval.
std::int64_t fewestSamplesForQuantile(double quantile, double confidence);

}  // namespace tv
