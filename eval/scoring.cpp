/*
 * Scores a replayed file against its annotated events and rolls file scores up into corpus
 * metrics, gates and threshold sweeps. matchTriggers is the core: scoreFile, sweepFileTriggers and
 * addHitThresholds all match time-ordered triggers to event windows through it. metricsOver turns
 * any list of FileScores into CorpusMetrics with intervals. A sweep scores each file once per
 * threshold, then transposes the per-file scores into one SweepRow per threshold, from which
 * operatingPoint picks. addHitThresholds runs on a finished score, filling each miss's
 * hit_threshold by replaying prefixes of the trace.
 */
#include "eval/scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace tv {
namespace {

// `value` as the decimal it stands for: differences of times and steps of a sweep are decimals by
// construction, and their binary noise (0.30000000000000004, -0.1399999999999999) would otherwise
// reach every report. Fifteen significant digits hold every such value exactly.
std::string fixedDecimals(double value, int decimals) {
  std::ostringstream text;
  // Fixed notation, so 1.5 with 3 decimals prints "1.500" and never switches to exponent form.
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

double asDecimal(double value) {
  char text[32];
  // Printing at 15 significant digits and reading back rounds away the binary tail: 0.1 + 0.2
  // prints "0.3" and parses to the double nearest 0.3.
  std::snprintf(text, sizeof text, "%.15g", value);
  return std::strtod(text, nullptr);
}

constexpr double kSecondsPerHour = 3600.0;
// Cap on the size of a FROM:TO:STEP sweep, checked before any threshold is made.
constexpr std::size_t kMaxThresholds = 10000;

double windowStart(const AnnotatedEvent& event, const MatchWindow& window) {
  // The window reaches early_s before the event's start and late_s after its end, and inWindow
  // treats both ends as inclusive.
  return event.start_s - window.early_s;
}

double windowEnd(const AnnotatedEvent& event, const MatchWindow& window) {
  return event.end_s + window.late_s;
}

bool inWindow(double t, const AnnotatedEvent& event, const MatchWindow& window) {
  return windowStart(event, window) <= t && t <= windowEnd(event, window);
}

// Whether event `a` is the better choice than `b` for a trigger both windows contain: the window
// that closes first (it cannot wait for a later trigger), then the earlier start; indices break
// the remaining ties.
bool closesFirst(const AnnotatedEvent& a, const AnnotatedEvent& b) {
  if (a.end_s != b.end_s) return a.end_s < b.end_s;
  return a.start_s < b.start_s;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::size_t chooseEvent(double t, const std::vector<AnnotatedEvent>& events,
                        const std::vector<bool>& matched, const MatchWindow& window) {
  // Returns kNone when no unmatched window holds t, which the caller records as a false accept.
  // With windows A [1,2] and B [1.5,3], both hold t = 1.8; A ends first, so A takes it and B stays
  // free for a later trigger.
  std::size_t best = kNone;
  for (std::size_t e = 0; e < events.size(); ++e) {
    if (matched[e] || !inWindow(t, events[e], window)) continue;
    if (best == kNone || closesFirst(events[e], events[best])) best = e;
  }
  return best;
}

bool insideMatchedWindow(double t, const std::vector<AnnotatedEvent>& events,
                         const std::vector<bool>& matched, const MatchWindow& window) {
  for (std::size_t e = 0; e < events.size(); ++e) {
    // Only events already matched count here: a trigger that no free window holds but a claimed
    // one does is marked a repeat.
    if (matched[e] && inWindow(t, events[e], window)) return true;
  }
  return false;
}

// The highest confidence among blocks starting inside [from_s, to_s].
std::optional<float> peakBetween(double from_s, double to_s, const std::vector<float>& confidences,
                                 std::uint32_t rate) {
  std::optional<float> peak;
  const double block_s = static_cast<double>(kReplayBlockFrames) / static_cast<double>(rate);
  // Starts one block before from_s / block_s so that rounding between that quotient and each
  // block's own start time cannot skip a block; the start test below drops the extra block.
  const double first = std::max(0.0, std::floor(from_s / block_s) - 1.0);
  for (auto b = static_cast<std::size_t>(first); b < confidences.size(); ++b) {
    const double start = static_cast<double>(b * kReplayBlockFrames) / static_cast<double>(rate);
    if (start > to_s) break;
    if (start < from_s) continue;
    if (!peak || confidences[b] > *peak) peak = confidences[b];
  }
  return peak;
}

std::optional<float> peakConfidence(const AnnotatedEvent& event, const MatchWindow& window,
                                    const std::vector<float>& confidences, std::uint32_t rate) {
  return peakBetween(windowStart(event, window), windowEnd(event, window), confidences, rate);
}

std::vector<TriggerEvent> inTimeOrder(std::vector<TriggerEvent> triggers) {
  // Stable: triggers at the same time keep their given order, so which of them takes an event does
  // not depend on the sort.
  std::stable_sort(triggers.begin(), triggers.end(),
                   [](const TriggerEvent& a, const TriggerEvent& b) { return a.t_s < b.t_s; });
  return triggers;
}

std::optional<double> ratio(std::int64_t part, std::int64_t whole) {
  // Nullopt rather than 0 when there is nothing to divide by, for example recall with no annotated
  // events.
  if (whole == 0) return std::nullopt;
  return static_cast<double>(part) / static_cast<double>(whole);
}

std::optional<double> perHour(std::int64_t count, double audio_s) {
  if (audio_s <= 0.0) return std::nullopt;
  // 3 false accepts over 5400 s give 3 / 5400 * 3600 = 2 per hour.
  return static_cast<double>(count) / audio_s * kSecondsPerHour;
}

// The value at rank ceil(percent * n / 100) of `sorted`, ranks counting from 1.
double nearestRank(const std::vector<double>& sorted, std::size_t percent) {
  // Integer ceiling: n = 10 at 90 gives (900 + 99) / 100 = 9, the ninth value, and n = 3 at 50
  // gives rank 2. The max guards a rank of 0; the vector must not be empty.
  const std::size_t rank = (percent * sorted.size() + 99) / 100;
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

// Counts of one label or the whole corpus, with the hits' latencies from the event's end.
struct EventTally {
  std::int64_t hits = 0;
  std::int64_t misses = 0;
  std::vector<double> latencies_s;
};

// The interval of the nearest-rank `quantile` of `sorted` from the order statistics, when there
// are enough of them.
std::optional<Interval> quantileInterval(const std::vector<double>& sorted, double quantile,
                                         double confidence) {
  const std::optional<RankInterval> ranks =
      quantileRanks(static_cast<std::int64_t>(sorted.size()), quantile, confidence);
  if (!ranks) return std::nullopt;
  // Ranks from quantileRanks count from 1, hence the - 1; nullopt when there are too few samples
  // for the confidence.
  return Interval{sorted[static_cast<std::size_t>(ranks->low_rank - 1)],
                  sorted[static_cast<std::size_t>(ranks->high_rank - 1)]};
}

std::optional<Interval> perHourInterval(std::int64_t count, double audio_s, double confidence) {
  if (audio_s <= 0.0) return std::nullopt;
  // Hours of audio are passed, so the interval is in false accepts per hour.
  return poissonRate(count, audio_s / kSecondsPerHour, confidence);
}

EventMetrics summarize(EventTally tally, double confidence) {
  EventMetrics metrics;
  metrics.hits = tally.hits;
  metrics.misses = tally.misses;
  metrics.events = tally.hits + tally.misses;
  metrics.miss_rate = ratio(tally.misses, metrics.events);
  metrics.recall = ratio(tally.hits, metrics.events);
  // Intervals are computed only when there is at least one event; the point rates are already
  // nullopt otherwise.
  if (metrics.events > 0) {
    metrics.miss_rate_ci = clopperPearson(metrics.misses, metrics.events, confidence);
    metrics.recall_ci = clopperPearson(metrics.hits, metrics.events, confidence);
  }
  if (!tally.latencies_s.empty()) {
    // Sorted once here: both nearest ranks, the maximum as the last element and the quantile
    // intervals all read this order.
    std::sort(tally.latencies_s.begin(), tally.latencies_s.end());
    metrics.latency_median_s = nearestRank(tally.latencies_s, 50);
    metrics.latency_p90_s = nearestRank(tally.latencies_s, 90);
    metrics.latency_max_s = tally.latencies_s.back();
    metrics.latency_median_s_ci = quantileInterval(tally.latencies_s, 0.5, confidence);
    metrics.latency_p90_s_ci = quantileInterval(tally.latencies_s, 0.9, confidence);
  }
  return metrics;
}

void addHit(EventTally& tally, const Hit& hit) {
  ++tally.hits;
  tally.latencies_s.push_back(hit.latency_from_end_s);
}

std::string formatNumber(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::vector<std::string> splitOn(const std::string& text, char delimiter) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, delimiter)) parts.push_back(part);
  // std::getline drops a trailing empty field, so it is added back: "0.1," splits into "0.1" and
  // "", and the empty part is then refused as a number. An empty text splits into nothing.
  if (!text.empty() && text.back() == delimiter) parts.emplace_back();
  return parts;
}

double parseThreshold(const std::string& text, const std::string& whole) {
  std::size_t used = 0;
  double value = 0.0;
  try {
    // Requiring every character to be used refuses "0.5x", and the isfinite check refuses "nan"
    // and "inf". An out-of-range value throws and is turned into the same error.
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || !std::isfinite(value)) {
    throw std::invalid_argument("threshold \"" + text + "\" in \"" + whole + "\" is not a number");
  }
  return value;
}

std::vector<double> thresholdRange(const std::vector<std::string>& parts, const std::string& text) {
  const double from = parseThreshold(parts[0], text);
  const double to = parseThreshold(parts[1], text);
  const double step = parseThreshold(parts[2], text);
  if (!(step > 0.0)) throw std::invalid_argument("sweep \"" + text + "\": STEP must be positive");
  if (to < from) throw std::invalid_argument("sweep \"" + text + "\": TO is below FROM");
  // Rounded, so a step with binary noise still lands on TO: 0.1:0.5:0.1 gives a quotient close to
  // 4, rounded to 4, hence five thresholds. The negated test also refuses an infinite quotient.
  const double last = std::round((to - from) / step);
  if (!(last < static_cast<double>(kMaxThresholds))) {
    throw std::invalid_argument("sweep \"" + text + "\" gives more than " +
                                std::to_string(kMaxThresholds) + " thresholds");
  }
  std::vector<double> thresholds;
  for (std::size_t i = 0; i <= static_cast<std::size_t>(last); ++i) {
    // Each threshold is from + i * step rather than a running sum, so error does not build up, and
    // asDecimal cleans what remains: 0.1 + 2 * 0.1 gives 0.30000000000000004, stored as 0.3.
    thresholds.push_back(asDecimal(from + static_cast<double>(i) * step));
  }
  return thresholds;
}

}  // namespace

FileScore matchTriggers(const std::vector<TriggerEvent>& triggers,
                        const std::vector<AnnotatedEvent>& events, const MatchWindow& window,
                        double audio_s, const std::vector<float>& confidences, std::uint32_t rate) {
  FileScore score;
  score.audio_s = audio_s;
  std::vector<bool> matched(events.size(), false);
  // Triggers are taken earliest first, so each picks among windows still free, and a matched event
  // is never reassigned.
  for (const TriggerEvent& trigger : inTimeOrder(triggers)) {
    const std::size_t e = chooseEvent(trigger.t_s, events, matched, window);
    if (e == kNone) {
      score.false_accepts.push_back(
          FalseAccept{trigger, insideMatchedWindow(trigger.t_s, events, matched, window),
                      peakBetween(trigger.t_s, trigger.t_s + window.late_s, confidences, rate)});
      continue;
    }
    matched[e] = true;
    // Both latencies are plain differences. A trigger before the event's end gives a negative
    // latency from the end, and one in the early margin also gives a negative latency from the
    // start.
    score.hits.push_back(Hit{events[e], trigger, asDecimal(trigger.t_s - events[e].start_s),
                             asDecimal(trigger.t_s - events[e].end_s)});
  }
  for (std::size_t e = 0; e < events.size(); ++e) {
    if (!matched[e]) {
      // hit_threshold stays empty here; addHitThresholds fills it later.
      score.misses.push_back(
          Miss{events[e], peakConfidence(events[e], window, confidences, rate), std::nullopt});
    }
  }
  return score;
}

FileScore scoreFile(const ReplayTrace& trace, const FileAnnotation& annotation,
                    const MatchWindow& window) {
  return matchTriggers(trace.triggers, annotation.events, window, replayedSeconds(trace),
                       trace.confidences, trace.rate);
}

FileVerdict judgeFile(const FileScore& score, const FileAnnotation& annotation,
                      const ReplayResult& replay) {
  FileVerdict verdict;
  verdict.load_failed = replay.exit_code == 2;
  // Limits are inclusive: exactly max_misses misses still passes.
  verdict.too_many_misses = score.misses.size() > static_cast<std::size_t>(annotation.max_misses);
  verdict.too_many_false_accepts =
      score.false_accepts.size() > static_cast<std::size_t>(annotation.max_false_accepts);
  // The replay's own pass flag matters only when the annotation states expected triggers.
  verdict.count_failed = annotation.has_expected_triggers && !replay.pass;
  verdict.pass = !verdict.load_failed && !verdict.too_many_misses &&
                 !verdict.too_many_false_accepts && !verdict.count_failed;
  return verdict;
}

std::string describeMiss(const Miss& miss) {
  return fixedDecimals(miss.event.start_s, 3) + "-" + fixedDecimals(miss.event.end_s, 3) + " s" +
         (miss.event.label.empty() ? "" : " " + miss.event.label);
}

std::string describeFalseAccept(const FalseAccept& fa) {
  return fixedDecimals(fa.trigger.t_s, 3) + " s" + (fa.repeat ? " (repeat)" : "");
}

std::string verdictReason(const FileScore& score, const FileAnnotation& annotation,
                          const FileVerdict& verdict, const ReplayResult& replay) {
  // For example "misses=1 (allowed 0) false_accepts=2 (allowed 3)", with "; count" and the count
  // verdict appended when the count check failed.
  std::string text = "misses=" + std::to_string(score.misses.size()) + " (allowed " +
                     std::to_string(annotation.max_misses) +
                     ") false_accepts=" + std::to_string(score.false_accepts.size()) +
                     " (allowed " + std::to_string(annotation.max_false_accepts) + ")";
  if (verdict.count_failed) text += "; count " + verdictText(replay);
  return text;
}

namespace {

// corpusMetrics over `items`, each scored by `score_of(item)`: a sweep's rows are measured
// without copying their scores.
template <typename Item, typename ScoreOf>
CorpusMetrics metricsOver(const std::vector<Item>& items, ScoreOf&& score_of, double confidence) {
  CorpusMetrics metrics;
  metrics.confidence = confidence;
  EventTally all;
  std::map<std::string, EventTally> by_label;
  for (const Item& item : items) {
    const FileScore& score = score_of(item);
    // A file with no annotated events is negative; its audio and false accepts also feed the
    // per-hour rate over negatives.
    const bool negative = score.hits.empty() && score.misses.empty();
    const auto false_accepts = static_cast<std::int64_t>(score.false_accepts.size());
    ++metrics.files;
    metrics.audio_s += score.audio_s;
    metrics.false_accepts += false_accepts;
    // Repeats are counted within false_accepts, not beside them.
    for (const FalseAccept& fa : score.false_accepts) metrics.repeats += fa.repeat ? 1 : 0;
    if (negative) {
      ++metrics.negative_files;
      metrics.negative_audio_s += score.audio_s;
      metrics.negative_false_accepts += false_accepts;
    }
    for (const Hit& hit : score.hits) {
      addHit(all, hit);
      // Unlabelled events count only in the corpus tally, while each label gets its own; the map
      // puts labels in sorted order.
      if (!hit.event.label.empty()) addHit(by_label[hit.event.label], hit);
    }
    for (const Miss& miss : score.misses) {
      ++all.misses;
      if (!miss.event.label.empty()) ++by_label[miss.event.label].misses;
    }
  }
  metrics.events = summarize(std::move(all), confidence);
  // Two rates are kept: one over all audio, and one over negative files only, where no event was
  // annotated.
  metrics.false_accepts_per_hour_all = perHour(metrics.false_accepts, metrics.audio_s);
  metrics.false_accepts_per_hour_negatives =
      perHour(metrics.negative_false_accepts, metrics.negative_audio_s);
  metrics.false_accepts_per_hour_all_ci =
      perHourInterval(metrics.false_accepts, metrics.audio_s, confidence);
  metrics.false_accepts_per_hour_negatives_ci =
      perHourInterval(metrics.negative_false_accepts, metrics.negative_audio_s, confidence);
  for (auto& [label, tally] : by_label) {
    metrics.labels.push_back(LabelMetrics{label, summarize(std::move(tally), confidence)});
  }
  return metrics;
}

}  // namespace

CorpusMetrics corpusMetrics(const std::vector<FileScore>& scores, double confidence) {
  return metricsOver(
      scores, [](const FileScore& score) -> const FileScore& { return score; }, confidence);
}

std::vector<GateFailure> checkGates(const CorpusMetrics& metrics, const CorpusGates& gates) {
  std::vector<GateFailure> failures;
  const auto check = [&](const char* gate, const std::optional<double>& limit,
                         const std::optional<double>& value) {
    // A gate fails only when it is set, the metric exists, and the value is strictly above the
    // limit.
    if (limit && value && *value > *limit) failures.push_back(GateFailure{gate, *value, *limit});
  };
  check("max-miss-rate", gates.max_miss_rate, metrics.events.miss_rate);
  check("max-fa-per-hour", gates.max_false_accepts_per_hour, metrics.false_accepts_per_hour_all);
  // The p90 is kept in seconds but the gate is in milliseconds: 0.35 s becomes 350 and fails a
  // limit of 300.
  const std::optional<double> p90_ms =
      metrics.events.latency_p90_s ? std::optional<double>(*metrics.events.latency_p90_s * 1000.0)
                                   : std::nullopt;
  check("max-latency-p90", gates.max_latency_p90_ms, p90_ms);
  return failures;
}

std::string describeGateFailure(const GateFailure& failure) {
  // Default stream format: a value of 350 and a limit of 300 give "max-latency-p90 exceeded: 350 >
  // 300 (by 50)".
  return failure.gate + " exceeded: " + formatNumber(failure.value) + " > " +
         formatNumber(failure.limit) + " (by " + formatNumber(failure.value - failure.limit) + ")";
}

std::vector<double> parseThresholds(const std::string& text) {
  const std::vector<std::string> range = splitOn(text, ':');
  // Exactly three colon fields make a range, and any count other than one is refused, including an
  // empty text, which splits into no fields. A single field is read as a comma list, so "0.5" is a
  // list of one.
  if (range.size() == 3) return thresholdRange(range, text);
  if (range.size() != 1) {
    throw std::invalid_argument("sweep \"" + text + "\" is neither FROM:TO:STEP nor a comma list");
  }
  std::vector<double> thresholds;
  for (const std::string& part : splitOn(text, ',')) {
    thresholds.push_back(parseThreshold(part, text));
  }
  if (thresholds.empty()) throw std::invalid_argument("sweep \"\" names no threshold");
  return thresholds;
}

SweepRow makeSweepRow(double threshold, std::vector<SweepFileRow> files) {
  const CorpusMetrics metrics = metricsOver(
      files, [](const SweepFileRow& file) -> const FileScore& { return file.score; },
      kDefaultConfidence);
  return SweepRow{threshold, metrics.events.miss_rate, metrics.false_accepts_per_hour_all,
                  metrics.events.latency_p90_s, std::move(files)};
}

SweptFile sweepFileTriggers(const AnnotatedTrace& file, const MatchWindow& window,
                            const std::vector<double>& thresholds,
                            const TriggersAtThreshold& triggers_at) {
  // A trace must keep one confidence per block, or it is refused rather than scored.
  if (file.trace.confidences.size() != blockCount(file.trace.frames)) {
    throw std::invalid_argument(file.key + ": the trace kept no per-block confidences");
  }
  SweptFile swept{file.key, {}};
  swept.scores.reserve(thresholds.size());
  // Scores follow the order of thresholds, which sweepRowsOf relies on when it takes score t for
  // threshold t.
  for (const double threshold : thresholds) {
    swept.scores.push_back(matchTriggers(triggers_at(threshold), file.annotation.events, window,
                                         replayedSeconds(file.trace), file.trace.confidences,
                                         file.trace.rate));
  }
  return swept;
}

SweptFile sweepFile(const AnnotatedTrace& file, const MatchWindow& window,
                    const std::vector<double>& thresholds, const StateMachineFactory& factory) {
  return sweepFileTriggers(file, window, thresholds, [&](double threshold) {
    // A fresh state machine for each threshold, so no state carries over from one threshold's
    // replay to the next.
    const std::unique_ptr<TriggerStateMachine> state_machine = factory(threshold);
    return replayConfidences(file.trace, *state_machine).triggers;
  });
}

std::vector<SweepRow> sweepRowsOf(const std::vector<double>& thresholds,
                                  std::vector<SweptFile> files) {
  std::vector<SweepRow> rows;
  rows.reserve(thresholds.size());
  // Turns per-file lists into per-threshold rows. Each score is moved out, so `files` is spent,
  // and at() throws if a file holds fewer scores than there are thresholds.
  for (std::size_t t = 0; t < thresholds.size(); ++t) {
    std::vector<SweepFileRow> scored;
    scored.reserve(files.size());
    for (SweptFile& file : files) {
      scored.push_back(SweepFileRow{file.key, std::move(file.scores.at(t))});
    }
    rows.push_back(makeSweepRow(thresholds[t], std::move(scored)));
  }
  return rows;
}

std::vector<SweepRow> sweepThresholds(const std::vector<AnnotatedTrace>& files,
                                      const MatchWindow& window,
                                      const std::vector<double>& thresholds,
                                      const StateMachineFactory& factory) {
  std::vector<SweptFile> swept;
  swept.reserve(files.size());
  for (const AnnotatedTrace& file : files) {
    swept.push_back(sweepFile(file, window, thresholds, factory));
  }
  return sweepRowsOf(thresholds, std::move(swept));
}

namespace {

// The blocks of `trace` that start at or before `end_s`, with the trace's rate: all that decides
// whether an event whose window ends at `end_s` is hit, as triggers are matched in time order.
ReplayTrace prefixUpTo(const ReplayTrace& trace, double end_s) {
  ReplayTrace prefix;
  prefix.rate = trace.rate;
  const double block_s = static_cast<double>(kReplayBlockFrames) / static_cast<double>(trace.rate);
  // Keeps the blocks starting at or before end_s: with end_s at 2.5 block lengths, floor gives 2
  // and the prefix keeps blocks 0, 1 and 2, capped by the blocks the trace has.
  const auto blocks = std::min<std::uint64_t>(
      trace.confidences.size(), static_cast<std::uint64_t>(std::floor(end_s / block_s)) + 1);
  // Capped by the trace's own frame count, so a short final block keeps its true length.
  prefix.frames = std::min<std::uint64_t>(trace.frames, blocks * kReplayBlockFrames);
  prefix.confidences.assign(trace.confidences.begin(),
                            trace.confidences.begin() + static_cast<std::ptrdiff_t>(blocks));
  return prefix;
}

// The distinct confidences of blocks starting inside [from_s, to_s], highest first.
std::vector<float> candidateThresholds(double from_s, double to_s, const ReplayTrace& trace) {
  std::vector<float> candidates;
  for (std::uint64_t b = 0; b < trace.confidences.size(); ++b) {
    const double start = blockStartSeconds(trace, b);
    // Blocks are in time order, so the scan stops at the first start past to_s.
    if (start > to_s) break;
    // Non-finite confidences are never tried as thresholds.
    if (start >= from_s && std::isfinite(trace.confidences[b])) {
      candidates.push_back(trace.confidences[b]);
    }
  }
  // Highest first and without duplicates, so each distinct value is replayed once and the first
  // threshold that hits is the highest one.
  std::sort(candidates.begin(), candidates.end(), std::greater<float>());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

bool hitsEvent(const FileScore& score, const AnnotatedEvent& event) {
  return std::any_of(score.hits.begin(), score.hits.end(),
                     [&](const Hit& hit) { return hit.event == event; });
}

}  // namespace

void addHitThresholds(FileScore& score, const ReplayTrace& trace,
                      const std::vector<AnnotatedEvent>& events, const MatchWindow& window,
                      const StateMachineFactory& factory, double lookback_s) {
  // Without per-block confidences nothing can be replayed, and every miss keeps an empty
  // hit_threshold.
  if (trace.confidences.size() != blockCount(trace.frames)) return;
  for (Miss& miss : score.misses) {
    const double end_s = windowEnd(miss.event, window);
    // Only the prefix up to the window's end is replayed, starting from block 0, so the state
    // machine sees everything before the event.
    const ReplayTrace prefix = prefixUpTo(trace, end_s);
    for (const float threshold :
         candidateThresholds(windowStart(miss.event, window) - lookback_s, end_s, prefix)) {
      const std::unique_ptr<TriggerStateMachine> state_machine =
          factory(static_cast<double>(threshold));
      const ReplayTrace replayed = replayConfidences(prefix, *state_machine);
      // Audio length and confidences do not matter here, only whether this event is among the
      // hits.
      if (hitsEvent(matchTriggers(replayed.triggers, events, window, 0.0, {}, prefix.rate),
                    miss.event)) {
        miss.hit_threshold = static_cast<double>(threshold);
        break;
      }
    }
  }
}

std::optional<std::size_t> operatingPoint(const std::vector<SweepRow>& rows, double target) {
  std::optional<std::size_t> best;
  const auto better = [&](const SweepRow& a, const SweepRow& b) {
    // A missing miss rate counts as 0. Among equal miss rates the lower false accept rate wins,
    // and the strict comparisons keep the earliest row on a full tie.
    const double miss_a = a.miss_rate.value_or(0.0);
    const double miss_b = b.miss_rate.value_or(0.0);
    if (miss_a != miss_b) return miss_a < miss_b;
    return *a.false_accepts_per_hour < *b.false_accepts_per_hour;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Only rows with a known false accept rate at or below target qualify; if none does, the
    // result is empty.
    if (!rows[i].false_accepts_per_hour || *rows[i].false_accepts_per_hour > target) continue;
    if (!best || better(rows[i], rows[*best])) best = i;
  }
  return best;
}

}  // namespace tv
