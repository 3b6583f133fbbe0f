/*
 * Renders a ReportDiff for people to read: diffTable as a fixed-width plain-text report, and
 * diffMarkdown as a Markdown summary whose table also shows intervals. Both build each metric's
 * base, new and delta values, the two significance tests, the group lines, the regressions and
 * not-significant changes, and the per-file changes from the same helpers, so the two forms word
 * these items alike. Neither computes anything: every figure, test and verdict comes from the diff
 * as given.
 */
#include "eval/diff_text.h"

#include <iomanip>
#include <sstream>
#include <vector>

namespace tv {
namespace {

// A metric value as the table shows it: up to six significant digits, "n/a" when undefined.
std::string metricValue(const std::optional<double>& value) {
  if (!value) return "n/a";
  std::ostringstream text;
  text << *value;
  return text.str();
}

// The delta is new minus base with an explicit sign, e.g. base 0.2 and new 0.15 give "-0.05"; it
// is n/a when either side is undefined.
std::string metricDelta(const MetricDelta& delta) {
  if (!delta.base || !delta.candidate) return "n/a";
  std::ostringstream text;
  text << std::showpos << *delta.candidate - *delta.base;
  return text.str();
}

// Formats an event the way describeMiss formats a miss, passing no peak confidence.
std::string eventSpan(const AnnotatedEvent& event) { return describeMiss(Miss{event, {}}); }

// What changed in one file, as "; "-separated parts.
std::string fileChanges(const FileDiff& file) {
  std::vector<std::string> parts;
  // Trigger counts are shown only when they differ; the other parts follow in a fixed order: new
  // misses, fixed misses, new false accepts, latency shifts.
  if (file.base_triggers != file.new_triggers) {
    parts.push_back("triggers " + std::to_string(file.base_triggers) + " -> " +
                    std::to_string(file.new_triggers));
  }
  for (const AnnotatedEvent& event : file.new_misses)
    parts.push_back("new miss " + eventSpan(event));
  for (const AnnotatedEvent& event : file.fixed_misses) {
    parts.push_back("fixed miss " + eventSpan(event));
  }
  for (const TriggerEvent& trigger : file.new_false_accepts) {
    parts.push_back("new false accept " + describeFalseAccept(FalseAccept{trigger, false}));
  }
  for (const LatencyShift& shift : file.latency_shifts) {
    std::ostringstream text;
    // Latencies print with three decimals, in seconds from the event's end, e.g. "0.120 -> 0.340 s
    // from end".
    text << std::fixed << std::setprecision(3) << "latency " << eventSpan(shift.event) << ": "
         << shift.base_latency_s << " -> " << shift.new_latency_s << " s from end";
    parts.push_back(text.str());
  }
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "; ") + part;
  return joined;
}

// A metric with its interval, for the Markdown table: "0.2 [0.116, 0.308]".
std::string metricWithInterval(const std::optional<double>& value,
                               const std::optional<Interval>& interval) {
  std::string text = metricValue(value);
  // The interval is appended only when the value itself exists, so an undefined metric reads just
  // "n/a".
  if (value && interval) {
    text += " [" + metricValue(interval->low) + ", " + metricValue(interval->high) + "]";
  }
  return text;
}

std::string groupFigures(const std::optional<CorpusMetrics>& m) {
  // "absent" marks a group that has no metrics on this side of the diff.
  if (!m) return "absent";
  return "miss_rate " + metricWithInterval(m->events.miss_rate, m->events.miss_rate_ci) +
         ", FA/h " +
         metricWithInterval(m->false_accepts_per_hour_all, m->false_accepts_per_hour_all_ci) +
         ", events " + std::to_string(m->events.events) + ", false accepts " +
         std::to_string(m->false_accepts);
}

std::string groupLine(const GroupDiff& group) {
  return describeGroup(group.group) + ": base " + groupFigures(group.base) + "; new " +
         groupFigures(group.candidate) + "; misses: " + describeTest(group.tests.misses) +
         "; false accepts: " + describeTest(group.tests.false_accepts);
}

std::string verdictOf(const ReportDiff& diff) {
  // The verdict depends only on whether any regressions were listed, not on the significance
  // tests.
  if (diff.regressions.empty()) return "No regression.\n";
  return "Regressions: " + std::to_string(diff.regressions.size()) + "\n";
}

}  // namespace

std::string diffTable(const ReportDiff& diff) {
  std::ostringstream out;
  // A settings mismatch is reported first, with both runs' settings dumped on one line each, so it
  // is seen before any numbers are compared.
  if (diff.settings) {
    out << "settings differ: the runs used different detectors or settings\n"
        << "  base: " << diff.settings->first.dump() << "\n"
        << "  new:  " << diff.settings->second.dump() << "\n";
  }
  // Columns are 34, 12, 12 and 12 wide, with the metric name left-aligned and the numbers
  // right-aligned; a longer value widens its row rather than being cut.
  out << std::left << std::setw(34) << "metric" << std::right << std::setw(12) << "base"
      << std::setw(12) << "new" << std::setw(12) << "delta"
      << "\n";
  for (const MetricDelta& delta : diff.metrics) {
    out << std::left << std::setw(34) << delta.name << std::right << std::setw(12)
        << metricValue(delta.base) << std::setw(12) << metricValue(delta.candidate) << std::setw(12)
        << metricDelta(delta) << "\n";
  }
  out << "significance  misses: " << describeTest(diff.tests.misses) << "\n"
      << "significance  false accepts: " << describeTest(diff.tests.false_accepts) << "\n";
  for (const FileDiff& file : diff.files)
    out << "changed  " << file.key << "  " << fileChanges(file) << "\n";
  for (const std::string& key : diff.added) out << "added    " << key << "\n";
  for (const std::string& key : diff.removed) out << "removed  " << key << "\n";
  // The group count comes with a reminder that each group is tested on its own, so small p-values
  // can appear by chance.
  if (!diff.groups.empty()) {
    out << "groups  " << diff.groups.size()
        << " (each tested on its own: many groups mean many tests, some small p-values by "
           "chance)\n";
  }
  for (const GroupDiff& group : diff.groups) out << "group  " << groupLine(group) << "\n";
  for (const std::string& reason : diff.regressions) out << "REGRESSION  " << reason << "\n";
  for (const std::string& change : diff.not_significant) {
    // Dereferences alpha, so this relies on alpha being set whenever not_significant has entries.
    out << "not significant at alpha " << *diff.alpha << "  " << change << "\n";
  }
  // The verdict line always ends the text report.
  out << verdictOf(diff);
  return out.str();
}

std::string diffMarkdown(const ReportDiff& diff, const std::string& base_name,
                         const std::string& new_name) {
  std::ostringstream out;
  // The heading names the new run against the base, and the verdict follows directly, in bold when
  // there is a regression.
  out << "### tv-replay: " << new_name << " against " << base_name << "\n\n"
      << (diff.regressions.empty() ? "No regression." : "**Regression.**") << "\n\n";
  if (diff.settings) {
    out << "Settings differ: the runs used different detectors or settings.\n\n"
        << "- base: `" << diff.settings->first.dump() << "`\n"
        << "- new: `" << diff.settings->second.dump() << "`\n\n";
  }
  // The ---: cells right-align the three number columns.
  out << "| metric | base | new | delta |\n|---|---:|---:|---:|\n";
  for (const MetricDelta& delta : diff.metrics) {
    out << "| " << delta.name << " | " << metricWithInterval(delta.base, delta.base_ci) << " | "
        << metricWithInterval(delta.candidate, delta.candidate_ci) << " | " << metricDelta(delta)
        << " |\n";
  }
  out << "\nSignificance (one-sided, exact):\n\n"
      << "- misses: " << describeTest(diff.tests.misses) << "\n"
      << "- false accepts: " << describeTest(diff.tests.false_accepts) << "\n";
  if (!diff.groups.empty()) {
    out << "\nGroups (" << diff.groups.size()
        << "; each tested on its own: many groups mean many tests):\n\n";
    for (const GroupDiff& group : diff.groups) out << "- " << groupLine(group) << "\n";
  }
  if (!diff.regressions.empty()) {
    out << "\nRegressions:\n\n";
    for (const std::string& reason : diff.regressions) out << "- " << reason << "\n";
  }
  if (!diff.not_significant.empty()) {
    // As in the text form, this relies on alpha being set whenever not_significant has entries.
    out << "\nNot significant at alpha " << *diff.alpha << " (listed, not failing):\n\n";
    for (const std::string& change : diff.not_significant) out << "- " << change << "\n";
  }
  // The Files section appears only when some file changed, was added or was removed.
  if (!diff.files.empty() || !diff.added.empty() || !diff.removed.empty()) {
    out << "\nFiles:\n\n";
    for (const FileDiff& file : diff.files) {
      out << "- `" << file.key << "`: " << fileChanges(file) << "\n";
    }
    for (const std::string& key : diff.added) out << "- `" << key << "`: added\n";
    for (const std::string& key : diff.removed) out << "- `" << key << "`: removed\n";
  }
  return out.str();
}

}  // namespace tv
