/*
 * Computes exact confidence intervals from the regularised incomplete beta and gamma functions.
 * logGamma shifts small arguments up to 15 and applies Stirling's series. regularizedBeta and
 * regularizedGammaP each pick a power series or a continued fraction depending on which side of
 * the distribution's bulk x lies. Their inverses are found by bisection, which works because both
 * functions increase in x. clopperPearson, poissonMean and binomialUpperTail read those functions
 * directly, while quantileRanks binary-searches ranks through binomialCdf; nothing keeps state
 * between calls.
 */
#include "eval/intervals.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tv {
namespace {

constexpr double kHalfLogTwoPi = 0.91893853320467274178;  // log(2 pi) / 2
constexpr double kTiny = 1e-300;                          // keeps Lentz's method off zero
constexpr double kEpsilon = 1e-16;
// Each series and continued fraction stops once a step changes the result by less than kEpsilon
// relative, or after kMaxTerms steps, whichever comes first.
constexpr int kMaxTerms = 100000;

// Stirling's series for log Gamma(x), x >= 15: the first omitted term is below 1e-17 there.
double stirling(double x) {
  const double inverse = 1.0 / x;
  const double square = inverse * inverse;
  // Coefficients B(2k) / (2k (2k - 1)) for k = 6 .. 1, nested by Horner's rule in 1/x^2.
  double series = -691.0 / 360360.0;
  series = series * square + 1.0 / 1188.0;
  series = series * square - 1.0 / 1680.0;
  series = series * square + 1.0 / 1260.0;
  series = series * square - 1.0 / 360.0;
  series = series * square + 1.0 / 12.0;
  // (x - 1/2) log x - x + log(2 pi) / 2, plus the series, which is in powers of 1/x^2, times 1/x.
  return (x - 0.5) * std::log(x) - x + kHalfLogTwoPi + series * inverse;
}

// Taken as logs: Gamma itself overflows a double for arguments above about 171.
double logBeta(double a, double b) { return logGamma(a) + logGamma(b) - logGamma(a + b); }

// The continued fraction of I_x(a, b) (without its front factor), evaluated by the modified
// Lentz method; converges quickly for x < (a + 1) / (a + b + 2).
double betaFraction(double x, double a, double b) {
  // guard replaces a magnitude below kTiny by kTiny, so no reciprocal in the recurrence becomes
  // infinite.
  const auto guard = [](double v) { return std::fabs(v) < kTiny ? kTiny : v; };
  double c = 1.0;
  double d = 1.0 / guard(1.0 - (a + b) * x / (a + 1.0));
  double fraction = d;
  for (int m = 1; m < kMaxTerms; ++m) {
    const double dm = static_cast<double>(m);
    // The even-numbered coefficient d(2m) of the fraction; the odd one d(2m + 1) follows, and one
    // loop pass applies both.
    const double even = dm * (b - dm) * x / ((a + 2.0 * dm - 1.0) * (a + 2.0 * dm));
    d = 1.0 / guard(1.0 + even * d);
    c = guard(1.0 + even / c);
    fraction *= d * c;
    const double odd = -(a + dm) * (a + b + dm) * x / ((a + 2.0 * dm) * (a + 2.0 * dm + 1.0));
    d = 1.0 / guard(1.0 + odd * d);
    c = guard(1.0 + odd / c);
    const double step = d * c;
    fraction *= step;
    // Convergence is tested only after the odd step, when the last update factor is within
    // kEpsilon of 1.
    if (std::fabs(step - 1.0) < kEpsilon) break;
  }
  return fraction;
}

// P(a, x) by its power series; for x < a + 1.
double gammaSeries(double a, double x) {
  // Terms start at 1/a and each is the previous times x / (a + n); for x < a + 1 they shrink, so
  // summing stops once a term is negligible against the sum.
  double term = 1.0 / a;
  double sum = term;
  for (int n = 1; n < kMaxTerms; ++n) {
    term *= x / (a + static_cast<double>(n));
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * kEpsilon) break;
  }
  // The front factor e^-x x^a / Gamma(a) is formed in log space so large a or x does not overflow
  // before the division.
  return sum * std::exp(-x + a * std::log(x) - logGamma(a));
}

// Q(a, x) = 1 - P(a, x) by its continued fraction (modified Lentz); for x >= a + 1.
double gammaFraction(double a, double x) {
  const auto guard = [](double v) { return std::fabs(v) < kTiny ? kTiny : v; };
  double b = x + 1.0 - a;
  // c starts huge, as the modified Lentz method does for a fraction whose leading term is zero.
  double c = 1.0 / kTiny;
  double d = 1.0 / guard(b);
  double fraction = d;
  for (int n = 1; n < kMaxTerms; ++n) {
    const double dn = static_cast<double>(n);
    const double an = -dn * (dn - a);
    b += 2.0;
    d = 1.0 / guard(an * d + b);
    c = guard(b + an / c);
    const double step = d * c;
    fraction *= step;
    if (std::fabs(step - 1.0) < kEpsilon) break;
  }
  return std::exp(-x + a * std::log(x) - logGamma(a)) * fraction;
}

// The root of the increasing `f` - target in [low, high], halved until no double lies between.
template <typename F>
double bisect(F&& f, double target, double low, double high) {
  for (int i = 0; i < 4000; ++i) {
    const double mid = 0.5 * (low + high);
    // Stops once low and high are adjacent doubles, since mid then equals one of them; the
    // 4000-pass cap only bounds the loop.
    if (!(mid > low && mid < high)) break;
    (f(mid) < target ? low : high) = mid;
  }
  return 0.5 * (low + high);
}

double alphaOf(double confidence) { return 1.0 - confidence; }

// P(B <= k) for B binomial(n, p).
double binomialCdf(std::int64_t k, std::int64_t n, double p) {
  return 1.0 - binomialUpperTail(k + 1, n, p);
}

}  // namespace

bool operator==(const Interval& a, const Interval& b) { return a.low == b.low && a.high == b.high; }

double logGamma(double x) {
  // Below 15 the argument is raised by whole steps and the product divided out: x = 2.5 multiplies
  // 2.5 · 3.5 · … · 14.5 and calls stirling(15.5).
  if (x >= 15.0) return stirling(x);
  // Gamma(x) = Gamma(x + k) / (x (x + 1) ... (x + k - 1)), with x + k >= 15.
  double product = 1.0;
  double shifted = x;
  while (shifted < 15.0) {
    product *= shifted;
    shifted += 1.0;
  }
  return stirling(shifted) - std::log(product);
}

double regularizedBeta(double x, double a, double b) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  const double log_front = a * std::log(x) + b * std::log1p(-x) - logBeta(a, b);
  // Near x = 0 the fraction converges directly; beyond (a + 1) / (a + b + 2) the symmetry I_x(a,
  // b) = 1 - I_(1-x)(b, a) is used so the fraction still converges fast.
  if (x < (a + 1.0) / (a + b + 2.0)) return std::exp(log_front) * betaFraction(x, a, b) / a;
  return 1.0 - std::exp(log_front) * betaFraction(1.0 - x, b, a) / b;
}

double inverseRegularizedBeta(double p, double a, double b) {
  if (p <= 0.0) return 0.0;
  if (p >= 1.0) return 1.0;
  return bisect([a, b](double x) { return regularizedBeta(x, a, b); }, p, 0.0, 1.0);
}

double regularizedGammaP(double a, double x) {
  if (x <= 0.0) return 0.0;
  if (x < a + 1.0) return gammaSeries(a, x);
  return 1.0 - gammaFraction(a, x);
}

double inverseRegularizedGammaP(double p, double a) {
  if (p <= 0.0) return 0.0;
  // The first bracket a + 10 sqrt(a) + 10 lies past most of the mass; it is doubled until P there
  // reaches p, so the root lies in [0, high].
  double high = a + 10.0 * std::sqrt(a) + 10.0;
  while (regularizedGammaP(a, high) < p) high *= 2.0;
  return bisect([a](double x) { return regularizedGammaP(a, x); }, p, 0.0, high);
}

double binomialUpperTail(std::int64_t k, std::int64_t n, double p) {
  if (k <= 0) return 1.0;
  if (k > n) return 0.0;
  // The binomial tail P(B >= k) equals I_p(k, n - k + 1), which is why the two early returns bound
  // k to 1 .. n first.
  return regularizedBeta(p, static_cast<double>(k), static_cast<double>(n - k + 1));
}

bool validConfidence(double confidence) { return confidence > 0.0 && confidence < 1.0; }

Interval clopperPearson(std::int64_t successes, std::int64_t trials, double confidence) {
  const double half_alpha = alphaOf(confidence) / 2.0;
  const auto k = static_cast<double>(successes);
  const auto n = static_cast<double>(trials);
  Interval interval{0.0, 1.0};
  // The bounds are beta quantiles: low at half_alpha with (k, n - k + 1), high at 1 - half_alpha
  // with (k + 1, n - k). E.g. 0 of 10 at 0.95 gives low 0 and high 1 - 0.025^(1/10) ≈ 0.3085.
  if (successes > 0) interval.low = inverseRegularizedBeta(half_alpha, k, n - k + 1.0);
  if (successes < trials) interval.high = inverseRegularizedBeta(1.0 - half_alpha, k + 1.0, n - k);
  return interval;
}

Interval poissonMean(std::int64_t count, double confidence) {
  const double half_alpha = alphaOf(confidence) / 2.0;
  const auto k = static_cast<double>(count);
  Interval interval{0.0, 0.0};
  // Garwood's bounds are gamma quantiles with shape k for the low end and k + 1 for the high end.
  // A count of 0 at 0.95 gives [0, ln 40] ≈ [0, 3.689].
  if (count > 0) interval.low = inverseRegularizedGammaP(half_alpha, k);
  interval.high = inverseRegularizedGammaP(1.0 - half_alpha, k + 1.0);
  return interval;
}

Interval poissonRate(std::int64_t count, double hours, double confidence) {
  const Interval mean = poissonMean(count, confidence);
  return Interval{mean.low / hours, mean.high / hours};
}

std::optional<RankInterval> quantileRanks(std::int64_t n, double quantile, double confidence) {
  if (n <= 0) return std::nullopt;
  const double half_alpha = alphaOf(confidence) / 2.0;
  // Both conditions are monotone in the rank: binary searches over 1 .. n.
  if (binomialCdf(0, n, quantile) > half_alpha) return std::nullopt;
  if (binomialCdf(n - 1, n, quantile) < 1.0 - half_alpha) return std::nullopt;
  std::int64_t low = 1;  // F(low - 1) <= half_alpha holds
  std::int64_t high = n;
  while (low < high) {
    // Rounds mid up so that `low = mid` always advances; rounding down could leave low equal to
    // mid forever when high = low + 1.
    const std::int64_t mid = low + (high - low + 1) / 2;
    if (binomialCdf(mid - 1, n, quantile) <= half_alpha) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  std::int64_t first = 1;
  std::int64_t last = n;  // F(last - 1) >= 1 - half_alpha holds
  while (first < last) {
    // Rounds down here instead, since `last = mid` is the branch that keeps mid.
    const std::int64_t mid = first + (last - first) / 2;
    if (binomialCdf(mid - 1, n, quantile) >= 1.0 - half_alpha) {
      last = mid;
    } else {
      first = mid + 1;
    }
  }
  // E.g. n = 6 for the median at 0.95: F(0) = 1/64 ≤ 0.025 but F(1) = 7/64 is not, so low is 1;
  // F(5) = 63/64 ≥ 0.975 but F(4) = 57/64 is not, so the ranks are (1, 6).
  return RankInterval{low, last};
}

std::int64_t fewestSamplesForQuantile(double quantile, double confidence) {
  std::int64_t n = 1;
  while (!quantileRanks(n, quantile, confidence)) ++n;
  return n;
}

}  // namespace tv
