// The significance side of comparing two evaluation reports: the tests over the files both hold,
// per group, and the regressions they give at a level.
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "eval/eval_report.h"

namespace tv {
namespace {

constexpr double kSecondsPerHour = 3600.0;

// An event counts as the same only when it compares equal under AnnotatedEvent's ==.
bool holdsEvent(const std::vector<Hit>& hits, const AnnotatedEvent& event) {
  for (const Hit& hit : hits) {
    if (hit.event == event) return true;
  }
  return false;
}

bool missesEvent(const std::vector<Miss>& misses, const AnnotatedEvent& event) {
  for (const Miss& miss : misses) {
    if (miss.event == event) return true;
  }
  return false;
}

// Adds the discordant pairs of the events both files scored.
void countDiscordant(const FileScore& base, const FileScore& candidate, std::int64_t& worse,
                     std::int64_t& better) {
  // Base hits the candidate misses count against the candidate, and base misses it hits count for
  // it; events scored alike by both, or annotated in one file only, add nothing.
  for (const Hit& hit : base.hits) {
    if (missesEvent(candidate.misses, hit.event)) ++worse;
  }
  for (const Miss& miss : base.misses) {
    if (holdsEvent(candidate.hits, miss.event)) ++better;
  }
}

std::string fixedText(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// p-values as "0.0107", small ones as "3.2e-07".
std::string pValueText(double p) {
  char text[64];
  // Four decimals at or above 1e-4; below that, two significant digits, so a tiny p does not print
  // as 0.0000.
  std::snprintf(text, sizeof text, p >= 1e-4 ? "%.4f" : "%.2g", p);
  return text;
}

std::string levelText(double alpha) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", alpha);
  return text;
}

void addSignificant(const SignificanceTests& tests, double alpha, const std::string& prefix,
                    std::vector<std::string>& lines) {
  // A p-value equal to alpha already counts as significant.
  if (tests.misses.p_value <= alpha) {
    lines.push_back(prefix + "misses significantly worse: " + describeTest(tests.misses) +
                    " <= alpha " + levelText(alpha));
  }
  if (tests.false_accepts.p_value <= alpha) {
    lines.push_back(prefix + "false accepts significantly worse: " +
                    describeTest(tests.false_accepts) + " <= alpha " + levelText(alpha));
  }
}

}  // namespace

SignificanceTests significanceTests(const EvalReport& base, const EvalReport& candidate,
                                    const GroupValues* group) {
  // Only scored base files are indexed; emplace keeps the first of any duplicate keys.
  std::map<std::string, const EvalFile*> base_files;
  for (const EvalFile& file : base.files) {
    if (file.scored) base_files.emplace(file.key, &file);
  }
  std::int64_t worse = 0;
  std::int64_t better = 0;
  std::int64_t base_count = 0;
  std::int64_t candidate_count = 0;
  double base_s = 0.0;
  double candidate_s = 0.0;
  for (const EvalFile& file : candidate.files) {
    // With a group, the candidate file's group decides membership.
    if (!file.scored || (group && file.group != *group)) continue;
    const auto old = base_files.find(file.key);
    // Files missing from either report, or unscored in the base, are left out so both sides cover
    // the same files.
    if (old == base_files.end()) continue;
    const FileScore& before = old->second->score;
    countDiscordant(before, file.score, worse, better);
    // False accepts and audio are summed over the paired files only, so the Poisson test compares
    // the two rates over the same set of files.
    base_count += static_cast<std::int64_t>(before.false_accepts.size());
    candidate_count += static_cast<std::int64_t>(file.score.false_accepts.size());
    base_s += before.audio_s;
    candidate_s += file.score.audio_s;
  }
  return SignificanceTests{mcnemarWorse(worse, better),
                           poissonRateWorse(base_count, base_s, candidate_count, candidate_s)};
}

std::vector<GroupDiff> groupDiffs(const EvalReport& base, const EvalReport& candidate) {
  std::vector<GroupDiff> diffs;
  // Unless both reports have groups there is nothing to pair, and no row is made.
  if (!base.groups || !candidate.groups) return diffs;
  std::map<GroupValues, GroupDiff> by_group;
  // Keying by group gives the union of both reports' groups in GroupValues order; a group found on
  // one side only keeps the other side's metrics at their default.
  for (const GroupMetrics& row : *base.groups) by_group[row.group].base = row.metrics;
  for (const GroupMetrics& row : *candidate.groups) by_group[row.group].candidate = row.metrics;
  for (auto& [group, diff] : by_group) {
    diff.group = group;
    diff.tests = significanceTests(base, candidate, &group);
    diffs.push_back(std::move(diff));
  }
  return diffs;
}

std::vector<std::string> significanceRegressions(const ReportDiff& diff) {
  std::vector<std::string> lines;
  // Without a level, the tests never produce regression lines.
  if (!diff.alpha) return lines;
  addSignificant(diff.tests, *diff.alpha, "", lines);
  for (const GroupDiff& group : diff.groups) {
    // The overall lines come first, then each group's, prefixed with "group " and its description.
    addSignificant(group.tests, *diff.alpha, "group " + describeGroup(group.group) + ": ", lines);
  }
  return lines;
}

std::string describeTest(const McNemarTest& test) {
  // For worse 3 and better 0 the text begins "hit->miss 3, miss->hit 0".
  return "hit->miss " + std::to_string(test.worse) + ", miss->hit " + std::to_string(test.better) +
         ", exact one-sided McNemar p=" + pValueText(test.p_value);
}

std::string describeTest(const PoissonRateTest& test) {
  // Seconds become hours with two decimals: 5400 s shows as "1.50 h".
  return "base " + std::to_string(test.base_count) + " in " +
         fixedText(test.base_s / kSecondsPerHour, 2) + " h, new " +
         std::to_string(test.candidate_count) + " in " +
         fixedText(test.candidate_s / kSecondsPerHour, 2) +
         " h, exact conditional Poisson test p=" + pValueText(test.p_value);
}

}  // namespace tv
