/*
 * Turns the evaluation's figures into console text: fixed-decimal numbers, bracketed intervals
 * after their figures, whole milliseconds for latencies, and "n/a" where an optional figure is
 * absent. The anonymous helpers format single values, and the exported functions build lines and
 * tables from CorpusMetrics, GroupMetrics and NearMiss records. Callers rank and truncate misses
 * with nearestMisses, which sorts with the nearer comparator, before nearMissLines prints them.
 */
#include "cli/figures.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <sstream>

namespace tv::cli {
namespace {

// Converts audio seconds to hours for the FA/h bound and the group table: 36000 s reads as 10.0 h.
constexpr double kSecondsPerHour = 3600.0;

// std::fixed with a set precision rounds to exactly `decimals` places: 0.1161 with 3 decimals
// gives "0.116".
std::string fixedText(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

std::string optionalFixed(const std::optional<double>& value, int decimals) {
  return value ? fixedText(*value, decimals) : "n/a";
}

// "95%", "99.9%".
std::string percent(double confidence) {
  std::ostringstream text;
  // Uses default rather than fixed notation, so trailing zeros are dropped and 0.95 prints as 95
  // rather than 95.000000.
  text << std::setprecision(6) << confidence * 100.0 << "%";
  return text.str();
}

// A threshold as a state machine would be given it: six significant digits, never rounded up
// past the value by a fixed decimal count.
std::string exactText(double value) {
  std::ostringstream text;
  text << std::setprecision(9) << value;
  return text.str();
}

std::string milliseconds(const std::optional<double>& seconds) {
  // Rounds to whole milliseconds: 0.1234 s gives "123 ms".
  return seconds ? fixedText(*seconds * 1000.0, 0) + " ms" : "n/a";
}

// Nearer first: a higher threshold that would have hit it, then a higher peak.
bool nearer(const NearMiss& a, const NearMiss& b) {
  // A missing hit threshold or peak compares as negative infinity. Misses that no threshold hits
  // therefore sort behind every threshold, and peaks only break ties between equal thresholds.
  const double none = -std::numeric_limits<double>::infinity();
  const double threshold_a = a.miss.hit_threshold.value_or(none);
  const double threshold_b = b.miss.hit_threshold.value_or(none);
  if (threshold_a != threshold_b) return threshold_a > threshold_b;
  const float peak_a = a.miss.peak_confidence.value_or(-std::numeric_limits<float>::infinity());
  const float peak_b = b.miss.peak_confidence.value_or(-std::numeric_limits<float>::infinity());
  return peak_a > peak_b;
}

}  // namespace

std::string intervalSuffix(const std::optional<Interval>& interval, int decimals) {
  // With 3 decimals, the interval {0.1161, 0.3079} gives " [0.116, 0.308]".
  if (!interval) return "";
  return " [" + fixedText(interval->low, decimals) + ", " + fixedText(interval->high, decimals) +
         "]";
}

std::string latencyIntervalSuffix(const std::optional<Interval>& interval_s,
                                  const std::optional<double>& figure_s, double quantile,
                                  double confidence) {
  // With no figure there is no suffix at all. A figure without an interval names the hit count
  // that fewestSamplesForQuantile requires for this quantile and confidence.
  if (!figure_s) return "";
  if (!interval_s) {
    return " [n/a: fewer than " + std::to_string(fewestSamplesForQuantile(quantile, confidence)) +
           " hits]";
  }
  // The interval is held in seconds and printed in whole milliseconds: {0.1, 0.14} gives " [100,
  // 140 ms]".
  return " [" + fixedText(interval_s->low * 1000.0, 0) + ", " +
         fixedText(interval_s->high * 1000.0, 0) + " ms]";
}

std::string zeroFalseAcceptsLine(const CorpusMetrics& metrics) {
  // Only a corpus with zero false accepts and an FA/h interval gets this line, and the interval's
  // upper bound is the figure reported.
  if (metrics.false_accepts != 0 || !metrics.false_accepts_per_hour_all_ci) return "";
  return "0 false accepts in " + fixedText(metrics.audio_s / kSecondsPerHour, 1) +
         " h: FA/h <= " + fixedText(metrics.false_accepts_per_hour_all_ci->high, 3) + " at " +
         percent(metrics.confidence) + "\n";
}

std::string groupTable(const std::vector<GroupMetrics>& groups) {
  if (groups.empty()) return "";
  std::ostringstream out;
  out << "Groups (" << groups.size() << "; each group is tested on its own, so many groups mean "
      << "many tests):\n";
  for (const GroupMetrics& row : groups) {
    const CorpusMetrics& m = row.metrics;
    out << "  " << describeGroup(row.group) << ": events=" << m.events.events
        << " hits=" << m.events.hits << " misses=" << m.events.misses
        << " miss_rate=" << optionalFixed(m.events.miss_rate, 3)
        << intervalSuffix(m.events.miss_rate_ci, 3) << " false_accepts=" << m.false_accepts
        << " hours=" << fixedText(m.audio_s / kSecondsPerHour, 3)
        << " FA/h=" << optionalFixed(m.false_accepts_per_hour_all, 2)
        << intervalSuffix(m.false_accepts_per_hour_all_ci, 2)
        << " latency median=" << milliseconds(m.events.latency_median_s)
        << " p90=" << milliseconds(m.events.latency_p90_s) << "\n";
  }
  return out.str();
}

std::vector<NearMiss> nearestMisses(std::vector<NearMiss> misses, std::size_t count) {
  // stable_sort keeps corpus order among misses that compare equal. The vector is a copy, so the
  // caller's order is untouched, and a count of zero leaves an empty result.
  std::stable_sort(misses.begin(), misses.end(), nearer);
  if (misses.size() > count) misses.resize(count);
  return misses;
}

std::string nearMissLines(const std::vector<NearMiss>& misses) {
  if (misses.empty()) return "";
  std::string text =
      "Nearest misses (peak confidence in the match window; the threshold at "
      "which the reference state machine would have hit it):\n";
  for (const NearMiss& near : misses) {
    const Miss& miss = near.miss;
    text += "  " + near.key + "  " + describeMiss(miss) + "  peak " +
            (miss.peak_confidence ? fixedText(static_cast<double>(*miss.peak_confidence), 3)
                                  : std::string("n/a")) +
            "  " +
            (miss.hit_threshold ? "hit at threshold " + exactText(*miss.hit_threshold)
                                : std::string("no threshold hits it")) +
            "\n";
  }
  return text;
}

}  // namespace tv::cli
