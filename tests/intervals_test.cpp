// The exact intervals and tests against values computed independently with SciPy 1.10.1 (Debian's
// python3-scipy): binomtest(k, n).proportion_ci(confidence_level, method='exact') for
// Clopper-Pearson; chi2.ppf(alpha / 2, 2k) / 2 and chi2.ppf(1 - alpha / 2, 2k + 2) / 2 for the
// Poisson mean; binomtest(worse, worse + better, 0.5, alternative='greater').pvalue for McNemar;
// binomtest(new, base + new, new_s / (base_s + new_s), alternative='greater').pvalue for two
// Poisson counts; and the ranks by scanning binom.cdf over every rank. Printed with repr().
#include "eval/intervals.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "eval/significance.h"

namespace tv {
namespace {

// 1e-9 absolute for values up to 1, relative above (Poisson limits in the thousands).
void expectClose(double actual, double expected) {
  // The bound grows with the expected value. For 0.975 it stays 1e-9, while for a Poisson limit of
  // about 4452 it becomes about 4.45e-6, so large limits are compared to roughly nine significant
  // digits.
  EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected)));
}

// One row of expected limits. Both bounds are checked with the same tolerance.
struct ProportionCase {
  std::int64_t k;
  std::int64_t n;
  double confidence;
  double low;
  double high;
};

// The edge rows can be checked by hand. For 0 of 1 at 0.95 the upper limit solves (1 - p)^1 =
// 0.025, giving 0.975, and 1 of 1 mirrors it with a lower limit of 0.025.
TEST(Intervals, ClopperPearsonMatchesScipy) {
  const ProportionCase cases[] = {
      {0, 1, 0.95, 0.0, 0.975},
      {1, 1, 0.95, 0.025000000000000022, 1.0},
      {0, 10, 0.95, 0.0, 0.30849710781876294},
      {10, 10, 0.95, 0.6915028921812371, 1.0},
      {15, 75, 0.95, 0.1164821485907521, 0.3083260893701276},
      {3, 300, 0.95, 0.0020670072350923137, 0.028944511255692713},
      {60, 300, 0.95, 0.15623130113659675, 0.2498044015306654},
      {0, 5000, 0.95, 0.0, 0.0007375038011147727},
      {5000, 5000, 0.95, 0.9992624961988852, 1.0},
      {1234, 5000, 0.95, 0.2348999302990683, 0.2589963602767463},
      {1, 7, 0.95, 0.0036102968619008097, 0.5787231970431982},
      {0, 10, 0.9, 0.0, 0.25886555089334723},
      {15, 75, 0.9, 0.1275161689642274, 0.2911274308563037},
      {3, 300, 0.9, 0.002731030218187189, 0.025641393082613012},
      {1234, 5000, 0.9, 0.23678181079956623, 0.2570373029029023},
      {1, 7, 0.9, 0.007300831979146776, 0.520702973591307},
  };
  for (const ProportionCase& c : cases) {
    // The trace names the row, so a failing comparison inside the loop can be told apart from its
    // neighbours.
    SCOPED_TRACE(std::to_string(c.k) + " of " + std::to_string(c.n) + " at " +
                 std::to_string(c.confidence));
    const Interval interval = clopperPearson(c.k, c.n, c.confidence);
    expectClose(interval.low, c.low);
    expectClose(interval.high, c.high);
  }
}

struct CountCase {
  std::int64_t count;
  double confidence;
  double low;
  double high;
};

// Zero counts have closed forms to check by hand. The 0.95 upper limit is ln 40, about 3.6889, the
// 0.99 one is ln 200, about 5.2983, and the lower limit is exactly 0 in both.
TEST(Intervals, PoissonMeanMatchesScipy) {
  const CountCase cases[] = {
      {0, 0.95, 0.0, 3.6888794541139354},
      {1, 0.95, 0.025317807984289897, 5.571643390938898},
      {5, 0.95, 1.623486390118421, 11.66833207932267},
      {37, 0.95, 26.051414567106033, 50.999626141930825},
      {1000, 0.95, 938.9730184076952, 1063.952136016302},
      {4321, 0.95, 4193.11286563505, 4451.796316392155},
      {0, 0.99, 0.0, 5.298317366548036},
      {1, 0.99, 0.005012541823544286, 7.430129500280121},
      {37, 0.99, 23.208480040741406, 55.747691398056475},
      {4321, 0.99, 4153.558277930653, 4493.217818587659},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " at " + std::to_string(c.confidence));
    const Interval interval = poissonMean(c.count, c.confidence);
    expectClose(interval.low, c.low);
    expectClose(interval.high, c.high);
  }
}

TEST(Intervals, ZeroFalseAcceptsInTenHoursBoundTheRate) {
  // The upper limit of poissonMean(0, 0.95) above, over 10 hours.
  const Interval rate = poissonRate(0, 10.0, 0.95);
  // Exact equality rather than a tolerance, because a zero count must give a lower limit of
  // exactly 0.
  EXPECT_EQ(rate.low, 0.0);
  // 3.6888794541139354 divided by the 10.0 passed as the exposure.
  expectClose(rate.high, 0.36888794541139354);
}

// ranks is empty where no rank pair reaches the confidence for that sample count.
struct RankCase {
  std::int64_t n;
  double quantile;
  double confidence;
  std::optional<RankInterval> ranks;
};

// The 0.5 rows show the cut-off. With 6 samples the widest pair, ranks 1 and 6, covers the median
// with probability 1 - 2/64 = 0.96875, enough for 0.95. With 5 samples it is 1 - 2/32 = 0.9375,
// hence nullopt, which is why the fewest count below is 6.
TEST(Intervals, QuantileRanksMatchScipy) {
  const RankCase cases[] = {
      {5, 0.5, 0.95, std::nullopt},
      {6, 0.5, 0.95, RankInterval{1, 6}},
      {20, 0.5, 0.95, RankInterval{6, 15}},
      {100, 0.5, 0.95, RankInterval{40, 61}},
      {34, 0.9, 0.95, std::nullopt},
      {35, 0.9, 0.95, std::nullopt},
      {300, 0.9, 0.95, RankInterval{259, 281}},
      {2000, 0.9, 0.95, RankInterval{1773, 1827}},
      {50, 0.5, 0.99, RankInterval{16, 35}},
      {3000, 0.5, 0.9, RankInterval{1455, 1546}},
      {0, 0.5, 0.95, std::nullopt},
  };
  for (const RankCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " samples, quantile " + std::to_string(c.quantile));
    const std::optional<RankInterval> ranks = quantileRanks(c.n, c.quantile, c.confidence);
    // ASSERT ends the row before c.ranks is dereferenced when presence differs, so an empty
    // expectation is never read.
    ASSERT_EQ(ranks.has_value(), c.ranks.has_value());
    if (!ranks) continue;
    EXPECT_EQ(ranks->low_rank, c.ranks->low_rank);
    EXPECT_EQ(ranks->high_rank, c.ranks->high_rank);
  }
  // The smallest n the same scan gives an interval for.
  EXPECT_EQ(fewestSamplesForQuantile(0.5, 0.95), 6);
  EXPECT_EQ(fewestSamplesForQuantile(0.9, 0.95), 36);
  // The same reasoning at 0.99: 1 - 2/256 = 0.9921875 passes with 8 samples, while 1 - 2/128 =
  // 0.984375 fails with 7.
  EXPECT_EQ(fewestSamplesForQuantile(0.5, 0.99), 8);
  EXPECT_EQ(fewestSamplesForQuantile(0.9, 0.9), 29);
}

// The rows can be traced by hand. {5, 0} gives 0.5^5 = 0.03125, {9, 1} gives (10 + 1)/1024 =
// 0.0107421875, and {0, 0} and {0, 5} give a tail covering every outcome, so 1.0.
TEST(Significance, McNemarMatchesScipy) {
  const struct {
    std::int64_t worse;
    std::int64_t better;
    double p;
  } cases[] = {
      {0, 0, 1.0},
      {0, 5, 1.0},
      {5, 0, 0.03125},
      {9, 1, 0.0107421875},
      {3, 3, 0.65625},
      {1, 1, 0.75},
      {520, 480, 0.10872414660207046},
      {1500, 1400, 0.03299367483259232},
      {30, 10, 0.0011107168866146822},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.worse) + " worse, " + std::to_string(c.better) + " better");
    const McNemarTest test = mcnemarWorse(c.worse, c.better);
    // The counts must come back unchanged in the result alongside the p-value.
    EXPECT_EQ(test.worse, c.worse);
    EXPECT_EQ(test.better, c.better);
    expectClose(test.p_value, c.p);
  }
}

// Worked rows: equal hours make the split 0.5, so {3, 10} is P(X >= 10) over 13 trials, (286 + 78
// + 13 + 1)/8192 = 0.046142578125. For {0, 2} the candidate share is 3600/39600 = 1/11, and both
// trials must land there, giving 1/121.
TEST(Significance, PoissonCountsGivenTheirHoursMatchScipy) {
  const struct {
    std::int64_t base;
    double base_s;
    std::int64_t candidate;
    double candidate_s;
    double p;
  } cases[] = {
      {3, 3600, 10, 3600, 0.046142578125},
      {0, 3600, 0, 3600, 1.0},
      {0, 36000, 2, 3600, 0.008264462809917356},
      {10, 7200, 3, 3600, 0.861267760673339},
      {1200, 360000, 1300, 360000, 0.023840932610521712},
      {5, 1800, 5, 900, 0.21312808006909525},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.base) + " vs " + std::to_string(c.candidate));
    expectClose(poissonRateWorse(c.base, c.base_s, c.candidate, c.candidate_s).p_value, c.p);
  }
  // Exact 1.0 rather than a tolerance: with zero seconds on the base side the result is the
  // largest p-value.
  EXPECT_EQ(poissonRateWorse(1, 0.0, 4, 3600.0).p_value, 1.0);  // no audio on one side
}

TEST(SpecialFunctions, AgreeWithClosedForms) {
  // log Gamma(n) = log((n - 1)!); Gamma(1/2) = sqrt(pi).
  expectClose(logGamma(1.0), 0.0);
  // 3628800 is 10!, so this is log Gamma(11) = log(10!).
  expectClose(logGamma(11.0), std::log(3628800.0));
  expectClose(logGamma(0.5), 0.5 * std::log(M_PI));
  // I_x(1, 1) = x; I_x(a, 1) = x^a; P(1, x) = 1 - e^-x.
  expectClose(regularizedBeta(0.3, 1.0, 1.0), 0.3);
  expectClose(regularizedBeta(0.7, 4.0, 1.0), std::pow(0.7, 4.0));
  expectClose(regularizedGammaP(1.0, 2.5), 1.0 - std::exp(-2.5));
  // Inverting the two forward identities above must give their inputs back, 0.7 and 2.5.
  expectClose(inverseRegularizedBeta(std::pow(0.7, 4.0), 4.0, 1.0), 0.7);
  expectClose(inverseRegularizedGammaP(1.0 - std::exp(-2.5), 1.0), 2.5);
}

}  // namespace
}  // namespace tv
