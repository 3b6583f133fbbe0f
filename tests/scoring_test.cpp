/*
 * Exercises the scoring path: matching triggers to annotated events, judging a file against its
 * allowances, corpus-wide metrics, gate checks, threshold parsing, sweeps and choosing an
 * operating point. The helpers flatten a FileScore into vectors of times or strings so that
 * hand-worked tables compare with plain EXPECT_EQ. The sweep test replays each file once with
 * confidences kept. It then checks every sweep row against a separate live replay and scoring at
 * that threshold, file by file and in corpus totals.
 */
#include "eval/scoring.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/level_components.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

// Every trigger gets the same confidence and label, so matching outcomes in the tables depend on
// t_s alone.
std::vector<TriggerEvent> triggersAt(const std::vector<double>& times) {
  std::vector<TriggerEvent> triggers;
  for (const double t : times) triggers.push_back(TriggerEvent{t, 0.5f, "Triggered"});
  return triggers;
}

// These projections keep the order of the score's vectors, so the expected tables also pin down
// the order in which matchTriggers reports hits and misses.
std::vector<double> hitTimes(const FileScore& score) {
  std::vector<double> times;
  for (const Hit& hit : score.hits) times.push_back(hit.trigger.t_s);
  return times;
}

std::vector<double> hitEventStarts(const FileScore& score) {
  std::vector<double> starts;
  for (const Hit& hit : score.hits) starts.push_back(hit.event.start_s);
  return starts;
}

std::vector<double> missStarts(const FileScore& score) {
  std::vector<double> starts;
  for (const Miss& miss : score.misses) starts.push_back(miss.event.start_s);
  return starts;
}

// std::to_string prints six decimals, e.g. 2.5 becomes "2.500000 repeat"; at() uses the same
// formatting so expected strings line up.
std::vector<std::string> falseAccepts(const FileScore& score) {
  std::vector<std::string> out;
  for (const FalseAccept& fa : score.false_accepts) {
    out.push_back(std::to_string(fa.trigger.t_s) + (fa.repeat ? " repeat" : ""));
  }
  return out;
}

std::string at(double t) { return std::to_string(t); }

TEST(MatchTriggersTest, HandWorkedTable) {
  struct Case {
    const char* name;
    std::vector<AnnotatedEvent> events;
    MatchWindow window;
    std::vector<double> triggers;
    std::vector<double> hit_times;
    std::vector<double> hit_event_starts;
    std::vector<double> missed_starts;
    std::vector<std::string> false_accepts;
  };
  // Each row gives events as {start, end, label}, the window as {early, late}, then triggers, hit
  // times, the event starts those hits matched, missed event starts and false-accept strings; an
  // event [s, e] accepts triggers in [s - early, e + late], edges included.
  const std::vector<Case> cases = {
      // Window [1, 3]: the first trigger hits, the second is a repeat inside the matched window.
      {"two triggers in one window",
       {{1, 2, ""}},
       {0, 1},
       {1.5, 2.5},
       {1.5},
       {1},
       {},
       {at(2.5) + " repeat"}},
      // Windows [1, 3] and [2.5, 4] overlap; 2.75 goes to the window that closes first.
      {"trigger in two overlapping windows",
       {{1, 2, ""}, {2.5, 3, ""}},
       {0, 1},
       {2.75, 3.5},
       {2.75, 3.5},
       {1, 2.5},
       {},
       {}},
      // A long event [0, 10] and a short one [1, 2]: giving 1.5 to the long one (earlier start)
      // would leave the short one missed; the earliest-closing rule matches both.
      {"earliest closing window first",
       {{0, 10, ""}, {1, 2, ""}},
       {0, 0},
       {1.5, 5},
       {1.5, 5},
       {1, 0},
       {},
       {}},
      // Early 0.5, late 1 around [1, 2]: window [0.5, 3], both edges inside.
      {"trigger on the early edge", {{1, 2, ""}}, {0.5, 1}, {0.5}, {0.5}, {1}, {}, {}},
      {"trigger on the late edge", {{1, 2, ""}}, {0.5, 1}, {3}, {3}, {1}, {}, {}},
      {"just outside both edges",
       {{1, 2, ""}},
       {0.5, 1},
       {0.25, 3.25},
       {},
       {},
       {1},
       {at(0.25), at(3.25)}},
      {"no events", {}, {0, 1}, {1, 2}, {}, {}, {}, {at(1), at(2)}},
      {"no triggers", {{1, 2, ""}, {4, 5, ""}}, {0, 1}, {}, {}, {}, {1, 4}, {}},
      // Out-of-order triggers are taken in time order.
      {"unsorted triggers",
       {{1, 2, ""}},
       {0, 1},
       {2.5, 1.5},
       {1.5},
       {1},
       {},
       {at(2.5) + " repeat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sixty seconds of audio and no confidences, so misses carry no peak; the rate only matters
    // when confidences are given.
    const FileScore score =
        matchTriggers(triggersAt(c.triggers), c.events, c.window, 60.0, {}, 48000);
    EXPECT_EQ(hitTimes(score), c.hit_times);
    EXPECT_EQ(hitEventStarts(score), c.hit_event_starts);
    EXPECT_EQ(missStarts(score), c.missed_starts);
    EXPECT_EQ(falseAccepts(score), c.false_accepts);
    EXPECT_EQ(score.audio_s, 60.0);
  }
}

TEST(MatchTriggersTest, LatenciesAndMissPeaks) {
  const std::vector<AnnotatedEvent> events = {{1, 2, ""}, {0.02, 0.03, ""}};
  // Sorted by start, as the annotation readers leave them.
  const std::vector<AnnotatedEvent> sorted = {events[1], events[0]};
  // One trigger at 2.25 falls in [1, 3] for the event [1, 2] and lies past [0.02, 1.03], so the
  // early event is the miss.
  const FileScore hit = matchTriggers(triggersAt({2.25}), sorted, {0, 1}, 3.0, {}, 48000);
  ASSERT_EQ(hit.hits.size(), 1u);
  EXPECT_DOUBLE_EQ(hit.hits[0].latency_from_start_s, 1.25);  // 2.25 - 1
  EXPECT_DOUBLE_EQ(hit.hits[0].latency_from_end_s, 0.25);    // 2.25 - 2
  // The missed event [0.02, 0.03] with late 1 has window [0.02, 1.03]: blocks of 10 ms starting at
  // 0.02 .. 1.03 s, i.e. blocks 2..103. Block 1 (0.01 s) holds 0.9 but lies outside; block 2 0.4.
  std::vector<float> confidences(200, 0.1f);
  confidences[1] = 0.9f;
  confidences[2] = 0.4f;
  // Block 103 starts at 1.03 s, exactly the late edge, and counts; block 104 at 1.04 s lies past
  // it, so its 0.95 must not become the peak.
  confidences[103] = 0.7f;
  confidences[104] = 0.95f;
  ASSERT_EQ(hit.misses.size(), 1u);
  EXPECT_FALSE(hit.misses[0].peak_confidence);  // no confidences kept
  const FileScore with_peaks =
      matchTriggers(triggersAt({2.25}), sorted, {0, 1}, 3.0, confidences, 48000);
  ASSERT_EQ(with_peaks.misses.size(), 1u);
  EXPECT_EQ(with_peaks.misses[0].peak_confidence, 0.7f);
}

// One shared score with one miss and two false accepts; annotations are {events, allowed misses,
// allowed false accepts, has expected_triggers}, and only the replay's exit code differs between
// count and load failures.
TEST(JudgeFileTest, AllowancesAndTheCountOnlyWhereGiven) {
  FileScore score;
  score.misses.resize(1);
  score.false_accepts.resize(2);
  ReplayResult count_failed;
  count_failed.pass = false;
  count_failed.exit_code = 1;
  ReplayResult load_failed;
  load_failed.pass = false;
  load_failed.exit_code = 2;
  struct Case {
    const char* name;
    FileAnnotation annotation;
    ReplayResult replay;
    bool pass;
  };
  const std::vector<Case> cases = {
      {"one miss, two false accepts, no allowance", {{}, 0, 0, false}, ReplayResult{}, false},
      {"allowances cover them", {{}, 1, 2, false}, ReplayResult{}, true},
      {"misses beyond the allowance", {{}, 0, 2, false}, ReplayResult{}, false},
      // The reader defaults a missing count to 0: without "expected_triggers" that count is
      // not judged.
      {"failed count without expected_triggers", {{}, 1, 2, false}, count_failed, true},
      {"failed count with expected_triggers", {{}, 1, 2, true}, count_failed, false},
      {"load failure", {{}, 1, 2, false}, load_failed, false},
  };
  for (const Case& c : cases) {
    // A load failure (exit code 2) fails the file even without expected_triggers, unlike a failed
    // count.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judgeFile(score, c.annotation, c.replay).pass, c.pass);
  }
}

// The event lasts one second, so latency from its start is latency from its end plus 1; the corpus
// percentiles below are taken over the from-end values.
Hit hitWithLatency(double latency_from_end, const std::string& label) {
  return Hit{{1, 2, label}, {}, latency_from_end + 1.0, latency_from_end};
}

TEST(CorpusMetricsTest, HandWorkedCorpus) {
  // Positive file, half an hour: 3 events, 2 hits, 1 miss, 1 false accept (a repeat).
  FileScore positive;
  positive.audio_s = 1800;
  positive.hits = {hitWithLatency(0.3, "dog"), hitWithLatency(0.1, "bell")};
  positive.misses = {Miss{{5, 6, "dog"}, std::nullopt}};
  positive.false_accepts = {FalseAccept{{}, true}};
  // Negative file, half an hour, 2 false accepts.
  FileScore negative;
  negative.audio_s = 1800;
  negative.false_accepts.resize(2);
  // The negative file is the one with no events; the repeat is still counted among the three false
  // accepts.
  const CorpusMetrics m = corpusMetrics({positive, negative});
  EXPECT_EQ(m.files, 2);
  EXPECT_EQ(m.negative_files, 1);
  EXPECT_EQ(m.events.events, 3);
  EXPECT_EQ(m.events.hits, 2);
  EXPECT_EQ(m.events.misses, 1);
  EXPECT_DOUBLE_EQ(*m.events.miss_rate, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(*m.events.recall, 2.0 / 3.0);
  EXPECT_EQ(m.false_accepts, 3);
  EXPECT_EQ(m.repeats, 1);
  // All audio is 1800 + 1800 s = one hour, so three false accepts give 3.0 per hour.
  EXPECT_DOUBLE_EQ(*m.false_accepts_per_hour_all, 3.0);        // 3 in one hour
  EXPECT_DOUBLE_EQ(*m.false_accepts_per_hour_negatives, 4.0);  // 2 in half an hour
  // Latencies {0.1, 0.3}: median rank ceil(1) = 1 -> 0.1; p90 rank ceil(1.8) = 2 -> 0.3.
  EXPECT_DOUBLE_EQ(*m.events.latency_median_s, 0.1);
  EXPECT_DOUBLE_EQ(*m.events.latency_p90_s, 0.3);
  EXPECT_DOUBLE_EQ(*m.events.latency_max_s, 0.3);
  ASSERT_EQ(m.labels.size(), 2u);  // label order: bell, dog
  EXPECT_EQ(m.labels[0].label, "bell");
  EXPECT_EQ(m.labels[0].metrics.events, 1);
  EXPECT_DOUBLE_EQ(*m.labels[0].metrics.recall, 1.0);
  EXPECT_EQ(m.labels[1].label, "dog");
  EXPECT_EQ(m.labels[1].metrics.events, 2);
  EXPECT_DOUBLE_EQ(*m.labels[1].metrics.miss_rate, 0.5);
}

TEST(CorpusMetricsTest, NearestRankPercentilesAndUndefinedRatios) {
  FileScore file;
  file.audio_s = 10;
  // Latencies are added in descending order (1.0 down to 0.1), so the percentiles must sort before
  // ranking: median rank ceil(0.5 * 10) = 5 gives 0.5.
  for (int i = 10; i >= 1; --i) file.hits.push_back(hitWithLatency(i / 10.0, ""));
  const CorpusMetrics m = corpusMetrics({file});
  // Ten latencies 0.1 .. 1.0: median rank 5 -> 0.5, p90 rank 9 -> 0.9.
  EXPECT_DOUBLE_EQ(*m.events.latency_median_s, 0.5);
  EXPECT_DOUBLE_EQ(*m.events.latency_p90_s, 0.9);
  EXPECT_DOUBLE_EQ(*m.events.latency_max_s, 1.0);
  EXPECT_TRUE(m.labels.empty());                     // unlabelled events have no row
  EXPECT_FALSE(m.false_accepts_per_hour_negatives);  // no negative audio

  // An empty corpus leaves every ratio undefined (nullopt) rather than zero, since each
  // denominator is zero.
  const CorpusMetrics none = corpusMetrics({});
  EXPECT_FALSE(none.events.miss_rate);
  EXPECT_FALSE(none.false_accepts_per_hour_all);
  EXPECT_FALSE(none.events.latency_p90_s);
}

// Miss rate 0.25 equals its gate and passes; FA/h 3 exceeds 2; the p90 of 0.5 s is compared in
// milliseconds, 500 against 400. Failures come out in that gate order.
TEST(CheckGatesTest, NamesEachExceededGate) {
  CorpusMetrics m;
  m.events.miss_rate = 0.25;
  m.false_accepts_per_hour_all = 3.0;
  m.events.latency_p90_s = 0.5;
  CorpusGates gates;
  gates.max_miss_rate = 0.25;  // equal is within
  gates.max_false_accepts_per_hour = 2.0;
  gates.max_latency_p90_ms = 400;
  const std::vector<GateFailure> failures = checkGates(m, gates);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(describeGateFailure(failures[0]), "max-fa-per-hour exceeded: 3 > 2 (by 1)");
  EXPECT_EQ(describeGateFailure(failures[1]), "max-latency-p90 exceeded: 500 > 400 (by 100)");
  // Default metrics have every optional empty, and an undefined figure exceeds no gate.
  EXPECT_TRUE(checkGates(CorpusMetrics{}, gates).empty());  // nothing defined, nothing exceeded
}

TEST(ThresholdsTest, RangesListsAndErrors) {
  // (0.8 - 0.2) / 0.2 rounds to 3: four thresholds, TO included.
  const std::vector<double> range = parseThresholds("0.2:0.8:0.2");
  ASSERT_EQ(range.size(), 4u);
  EXPECT_DOUBLE_EQ(range[0], 0.2);
  EXPECT_DOUBLE_EQ(range[2], 0.6);
  EXPECT_DOUBLE_EQ(range[3], 0.8);
  EXPECT_EQ(parseThresholds("0.5:0.5:0.1"), std::vector<double>{0.5});
  EXPECT_EQ(parseThresholds("0.3,0.7"), (std::vector<double>{0.3, 0.7}));
  // Each malformed form must throw invalid_argument: empty, a range with a missing or extra part,
  // a zero step, FROM above TO, non-numbers, a trailing empty list entry and NaN.
  for (const char* bad : {"", "0.2:0.8", "0.2:0.8:0", "0.8:0.2:0.1", "a,b", "0.1,", "0:1:1e-9",
                          "0.2:0.8:0.2:1", "nan"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseThresholds(bad), std::invalid_argument);
  }
}

TEST(SweepTest, RowsEqualSeparateLiveRunsAtEachThreshold) {
  test::TempDir dir;
  // Each pair is a burst's time and level; the annotated events sit at the burst times of a.wav,
  // and neg.wav has none, so its burst can only be a false accept.
  const std::vector<std::pair<const char*, std::vector<std::pair<double, double>>>> files = {
      {"a.wav", {{0.2, 0.9}, {0.6, 0.3}, {1.3, 0.6}}},
      {"neg.wav", {{0.5, 0.4}}},
  };
  const std::vector<FileAnnotation> annotations = {
      {{{0.2, 0.3, "loud"}, {0.6, 0.7, "soft"}, {1.3, 1.4, "loud"}}, 0, 0, false},
      {{}, 0, 0, false},
  };
  ReplayConfig cfg;
  cfg.target_rate = 16000;
  cfg.quiet = true;
  std::vector<AnnotatedTrace> recorded;
  for (std::size_t i = 0; i < files.size(); ++i) {
    test::writeFile(dir / files[i].first, test::burstWav(2.0, files[i].second));
    test::BlockRmsDetector detector;
    test::ThresholdStateMachine unused(2.0);
    TraceOptions keep;
    // Keeping confidences is what lets the sweep rerun thresholds without replaying audio; the
    // trace without them is rejected at the end.
    keep.keep_confidences = true;
    recorded.push_back(
        {files[i].first,
         replayFileTraced(dir / files[i].first, cfg, detector, unused, {}, 0, keep).trace,
         annotations[i]});
  }
  // Triggers carry their block's start time, up to one block (30 ms at 16000 Hz) before the burst:
  // an early allowance of 50 ms covers that.
  const MatchWindow window{0.05, 0.5};
  const std::vector<double> thresholds = {0.1, 0.35, 0.5, 0.95};
  const std::vector<SweepRow> rows =
      sweepThresholds(recorded, window, thresholds, test::makeThresholdMachine);
  ASSERT_EQ(rows.size(), thresholds.size());
  for (std::size_t t = 0; t < thresholds.size(); ++t) {
    SCOPED_TRACE("threshold " + std::to_string(thresholds[t]));
    std::vector<FileScore> live_scores;
    for (std::size_t i = 0; i < files.size(); ++i) {
      test::BlockRmsDetector detector;
      test::ThresholdStateMachine machine(thresholds[t]);
      const TracedReplay live =
          replayFileTraced(dir / files[i].first, cfg, detector, machine, {}, 0, {});
      live_scores.push_back(scoreFile(live.trace, annotations[i], window));
      EXPECT_EQ(rows[t].files[i].key, files[i].first);
      EXPECT_EQ(hitTimes(rows[t].files[i].score), hitTimes(live_scores.back()));
      EXPECT_EQ(falseAccepts(rows[t].files[i].score), falseAccepts(live_scores.back()));
      EXPECT_EQ(missStarts(rows[t].files[i].score), missStarts(live_scores.back()));
    }
    const CorpusMetrics live = corpusMetrics(live_scores);
    EXPECT_EQ(rows[t].miss_rate, live.events.miss_rate);
    EXPECT_EQ(rows[t].false_accepts_per_hour, live.false_accepts_per_hour_all);
    EXPECT_EQ(rows[t].latency_p90_s, live.events.latency_p90_s);
  }
  // By hand: 0.1 catches all three bursts and the negative file's 0.4 burst (one false accept in
  // 4 s of audio: 900 per hour); 0.95 catches nothing.
  EXPECT_EQ(rows[0].miss_rate, 0.0);
  // One false accept over 2 s + 2 s of audio: 1 * 3600 / 4 = 900 per hour.
  EXPECT_EQ(rows[0].false_accepts_per_hour, 900.0);
  EXPECT_EQ(rows[3].miss_rate, 1.0);
  EXPECT_EQ(rows[3].false_accepts_per_hour, 0.0);

  // Clearing the confidences leaves nothing to sweep over, and sweepThresholds throws rather than
  // returning empty rows.
  AnnotatedTrace without = recorded[0];
  without.trace.confidences.clear();
  EXPECT_THROW(sweepThresholds({without}, window, thresholds, test::makeThresholdMachine),
               std::invalid_argument);
}

TEST(OperatingPointTest, LowestMissRateWithinTheTarget) {
  const auto row = [](double miss, std::optional<double> fa) {
    // Only miss rate and FA/h vary; the other fields stay zero or empty because operatingPoint
    // ranks on these two.
    return SweepRow{0.0, miss, fa, std::nullopt, {}};
  };
  const std::vector<SweepRow> rows = {row(0.0, 10.0), row(0.2, 1.0), row(0.2, 0.5),
                                      row(0.1, std::nullopt), row(0.2, 0.5)};
  // Row 0 exceeds 2 FA/h; rows 1, 2 and 4 tie on miss rate; 2 and 4 tie on FA/h: the earlier wins.
  EXPECT_EQ(operatingPoint(rows, 2.0), 2u);
  EXPECT_EQ(operatingPoint(rows, 10.0), 0u);
  EXPECT_FALSE(operatingPoint(rows, 0.1));
}

}  // namespace
}  // namespace tv
