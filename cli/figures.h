// How the evaluation's figures read in the console and the tables: intervals beside their figures,
// the bound that zero false accepts give, the per-group table, and the nearest misses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "eval/groups.h"
#include "eval/intervals.h"
#include "eval/scoring.h"

namespace tv::cli {

// " [0.116, 0.308]" with `decimals` decimals; nothing for no interval.
std::string intervalSuffix(const std::optional<Interval>& interval, int decimals);

// A latency quantile's interval in milliseconds, " [100, 140 ms]", or, when the hits are too few
// for one, " [n/a: fewer than 36 hits]".
std::string latencyIntervalSuffix(const std::optional<Interval>& interval_s,
                                  const std::optional<double>& figure_s, double quantile,
                                  double confidence);

// "0 false accepts in 10.0 h: FA/h <= 0.369 at 95%\n" when there were no false accepts over some
// audio, else nothing.
std::string zeroFalseAcceptsLine(const CorpusMetrics& metrics);

// One row per group: group, events, hits, misses, miss rate [CI], false accepts, hours,
// FA/h [CI], latency median / p90; and a note on the number of groups. Empty for no groups.
std::string groupTable(const std::vector<GroupMetrics>& groups);

// A miss of a scored file, for the nearest misses list.
struct NearMiss {
  std::string key;
  Miss miss;
};

// The misses nearest to being hit: by the threshold that would have hit them (highest first;
// those no threshold hits last), then by peak confidence, then in corpus order; at most `count`.
std::vector<NearMiss> nearestMisses(std::vector<NearMiss> misses, std::size_t count);

// "Nearest misses (...):" and one line per miss; empty for none.
std::string nearMissLines(const std::vector<NearMiss>& misses);

}  // namespace tv::cli
