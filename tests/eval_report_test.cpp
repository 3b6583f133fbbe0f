/*
 * Tests how an evaluation report is saved as JSON, read back and compared. The writer's text must
 * be byte-identical across runs and after a read and rewrite, which proves the reader keeps every
 * member the writer emits, including null confidences and absent peaks. The reader's errors must
 * name the file, the JSON path and the problem. Further tests cover how replay blocks are grouped
 * into timeline points and how diffReports turns two runs into per-file changes and regression
 * lines.
 */
#include "eval/eval_report.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "replay/version.h"

namespace tv {
namespace {

// Gives each optional member both forms: one miss has a peak confidence and one has none, and the
// one false accept is a repeat, so the round trip exercises both ways of writing each.
FileScore sampleScore() {
  FileScore score;
  score.audio_s = 12.5;
  score.hits = {Hit{{1.2, 1.85, "doorbell"}, TriggerEvent{1.9, 0.8f, "Triggered"}, 0.7, 0.05}};
  score.misses = {Miss{{4, 5, ""}, 0.3f}, Miss{{7, 8, "dog"}, std::nullopt}};
  score.false_accepts = {FalseAccept{TriggerEvent{2.2, 0.6f, "Triggered"}, true}};
  return score;
}

// A scored file and a file that failed to load, so the reader must handle both shapes of a file
// entry.
EvalReport sampleReport() {
  EvalReport report;
  report.tool_version = kVersion;
  report.settings = {{"detector", {{"threshold", 0.5}}}, {"state_machine", "hold 30 ms"}};
  report.corpus_root = "corpus";
  report.target_rate = 16000;
  report.match = {0.25, 1.0};
  EvalFile scored;
  scored.key = "sub/a.wav";
  scored.source = SourceFormat{"RIFF", 44100, 2, 16};
  scored.duration_s = 12.5;
  // The NAN confidence is written as null and must come back as NaN.
  scored.triggers = {TriggerEvent{1.9, 0.8f, "Triggered"}, TriggerEvent{2.2, NAN, "Triggered"}};
  scored.expected_triggers = 2;
  scored.tolerance = 1;
  scored.scored = true;
  scored.score = sampleScore();
  scored.verdict = FileVerdict{false, false, true, true, false};
  scored.timeline = Timeline{2, 0.06, {{-0.5f, 0.5f}}, {0.8f}};
  EvalFile failed;
  failed.key = "broken.wav";
  failed.error = "unsupported format";
  failed.count_pass = false;
  report.files = {scored, failed};
  // Metrics come from the scored file's score alone, which is why its two misses reappear as the
  // corpus total below.
  report.metrics = corpusMetrics({scored.score});
  report.sweep = {makeSweepRow(0.5, {{"sub/a.wav", sampleScore()}})};
  report.operating_point = OperatingPoint{2.0, 0};
  return report;
}

TEST(EvalReportTest, RoundTripsToTheSameBytesAndRecords) {
  const EvalReport report = sampleReport();
  const std::string text = evalReportJson(report);
  // Building the report twice must give the same text, so nothing in it depends on the clock or on
  // the order of a run.
  EXPECT_EQ(evalReportJson(sampleReport()), text);  // same run, same bytes: nothing time-bound
  const EvalReport back = parseEvalReport(text, "r.json");
  // Writing the parsed report must reproduce the original text exactly. This fails if the reader
  // drops or alters any member.
  EXPECT_EQ(evalReportJson(back), text);
  ASSERT_EQ(back.files.size(), 2u);
  const EvalFile& file = back.files[0];
  EXPECT_EQ(file.key, "sub/a.wav");
  EXPECT_EQ(file.source.container, "RIFF");
  EXPECT_EQ(file.source.sample_rate, 44100u);
  EXPECT_EQ(file.triggers[0], report.files[0].triggers[0]);
  EXPECT_TRUE(std::isnan(file.triggers[1].confidence));  // written as null
  EXPECT_EQ(file.score.hits[0].event, report.files[0].score.hits[0].event);
  EXPECT_EQ(file.score.hits[0].latency_from_end_s, 0.05);
  EXPECT_EQ(file.score.misses[0].peak_confidence, 0.3f);
  EXPECT_FALSE(file.score.misses[1].peak_confidence);
  EXPECT_TRUE(file.score.false_accepts[0].repeat);
  EXPECT_TRUE(file.verdict.too_many_misses);
  EXPECT_EQ(back.files[1].error, "unsupported format");
  EXPECT_FALSE(back.files[1].scored);
  EXPECT_EQ(back.metrics.events.misses, 2);
  EXPECT_EQ(back.sweep.at(0).files.at(0).key, "sub/a.wav");
  EXPECT_EQ(back.operating_point->row, 0u);
  EXPECT_EQ(back.settings, report.settings);
  // The names other tools read.
  for (const char* key : {"\"latency_from_start_s\"", "\"false_accepts_per_hour_all\"",
                          "\"false_accepts_per_hour_negatives\"", "\"latency_p90_s\"",
                          "\"trigger_resolution_s\": 0.03", "\"trigger_time\": \"block_start\""}) {
    // These fixed names and constant values are part of the format other tools parse, so renaming
    // any of them breaks those tools even though the round trip still passes.
    EXPECT_NE(text.find(key), std::string::npos) << key;
  }
}

// A run that a signal stopped says so as the run's JSON report does, and the reader keeps it; a
// complete run's report has neither member.
TEST(EvalReportTest, AnInterruptedRunIsMarkedIncomplete) {
  EvalReport report = sampleReport();
  // A complete run writes neither member, and the reader leaves interrupted_by empty.
  EXPECT_EQ(evalReportJson(report).find("incomplete"), std::string::npos);
  EXPECT_FALSE(parseEvalReport(evalReportJson(report), "r.json").interrupted_by);
  report.interrupted_by = "SIGTERM";
  const std::string text = evalReportJson(report);
  EXPECT_NE(text.find("\"incomplete\": true"), std::string::npos) << text;
  EXPECT_NE(text.find("\"interrupted_by\": \"SIGTERM\""), std::string::npos) << text;
  const EvalReport back = parseEvalReport(text, "r.json");
  EXPECT_EQ(back.interrupted_by, "SIGTERM");
  EXPECT_EQ(evalReportJson(back), text);
}

TEST(EvalReportTest, ReaderNamesThePlaceAndTheProblem) {
  const std::string good = evalReportJson(sampleReport());
  // Swaps the first occurrence of `from`, so each case depends on its text appearing in the
  // sample's JSON.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each message is the file name, then the JSON path with array indices (or "top level"), then
  // the problem. For example, renaming file 1's "key" gives "files[1]: \"key\" is missing".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {replaced("\"schema_version\": 1", "\"schema_version\": 2"),
       "r.json: schema_version: version 2 is not the supported version 1"},
      {replaced("\"latency_from_end_s\": 0.05", "\"latency_from_end_s\": \"x\""),
       "r.json: files[0].hits[0].latency_from_end_s: is string, expected a number"},
      {replaced("\"key\": \"broken.wav\"", "\"kee\": \"broken.wav\""),
       "r.json: files[1]: \"key\" is missing"},
      {replaced("\"repeat\": true", "\"repeat\": 1"),
       "r.json: files[0].false_accepts[0].repeat: is number, expected true or false"},
      {"[]", "r.json: top level: is array, expected an object"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(message);
    try {
      parseEvalReport(text, "r.json");
      // Reached only when the reader accepted text it should have refused.
      ADD_FAILURE() << "no error";
    } catch (const EvalReportError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // Truncated JSON must also raise EvalReportError; its wording is left to the JSON library.
  EXPECT_THROW(parseEvalReport("{", "r.json"), EvalReportError);
}

TEST(MakeTimelineTest, GroupsBlocksIntoPoints) {
  ReplayTrace trace;
  trace.rate = 48000;
  trace.frames = 5 * 480;  // five blocks
  trace.confidences = {0.1f, 0.5f, 0.2f, 0.9f, 0.3f};
  trace.levels = {{-0.1f, 0.1f}, {-0.3f, 0.2f}, {0, 0}, {-0.2f, 0.6f}, {0, 0.1f}};
  // At most 2 points: ceil(5 / 2) = 3 blocks a point, so points cover blocks 0-2 and 3-4.
  const Timeline timeline = makeTimeline(trace, 2);
  // At 48000 Hz a 480-frame block lasts 0.01 s, so a point of 3 blocks spans 0.03 s.
  EXPECT_EQ(timeline.blocks_per_point, 3u);
  EXPECT_DOUBLE_EQ(timeline.point_s, 0.03);
  // Each point keeps the largest confidence of its blocks: max(0.1, 0.5, 0.2) = 0.5 and max(0.9,
  // 0.3) = 0.9. The levels keep their extremes: min(-0.1, -0.3, 0) = -0.3 and max(0.6, 0.1) = 0.6.
  EXPECT_EQ(timeline.confidences, (std::vector<float>{0.5f, 0.9f}));
  ASSERT_EQ(timeline.levels.size(), 2u);
  EXPECT_EQ(timeline.levels[0].min, -0.3f);
  EXPECT_EQ(timeline.levels[1].max, 0.6f);
}

// A report of one scored file with the given misses and false accepts at the given times.
EvalReport reportWith(std::vector<AnnotatedEvent> missed, std::vector<double> fa_times,
                      double latency_from_end, std::vector<std::string> keys = {"a.wav"}) {
  EvalReport report;
  FileScore score;
  // One hour of audio makes the false accepts per hour equal to their count, as in "1 -> 2" below.
  score.audio_s = 3600;
  score.hits = {Hit{{1, 2, ""},
                    TriggerEvent{2.0 + latency_from_end, 0.9f, "Triggered"},
                    1.0 + latency_from_end,
                    latency_from_end}};
  for (const AnnotatedEvent& event : missed) score.misses.push_back(Miss{event, std::nullopt});
  for (const double t : fa_times) {
    score.false_accepts.push_back(FalseAccept{TriggerEvent{t, 0.7f, "Triggered"}, false});
  }
  for (const std::string& key : keys) {
    EvalFile file;
    file.key = key;
    file.scored = true;
    file.score = score;
    for (const Hit& hit : score.hits) file.triggers.push_back(hit.trigger);
    for (const FalseAccept& fa : score.false_accepts) file.triggers.push_back(fa.trigger);
    report.files.push_back(file);
  }
  // Every key gets the same score, so adding files changes the corpus size without changing any
  // rate.
  std::vector<FileScore> scores(keys.size(), score);
  report.metrics = corpusMetrics(scores);
  return report;
}

TEST(DiffReportsTest, RegressionsByTheDefaultRules) {
  const AnnotatedEvent e5{5, 6, ""};
  const AnnotatedEvent e8{8, 9, ""};
  struct Case {
    const char* name;
    EvalReport base;
    EvalReport candidate;
    std::vector<std::string> regressions;
  };
  // Miss rate is misses over events, and the hit counts as an event. With one miss the rate is 1/2
  // = 0.5, and with two it is 2/3 ≈ 0.666667. A file present only in the candidate is not a
  // regression.
  const std::vector<Case> cases = {
      {"identical", reportWith({e5}, {10}, 0.1), reportWith({e5}, {10}, 0.1), {}},
      // A false accept that moved by 10 ms (inside the 20 ms slack) is the same one.
      {"false accept moved within the slack",
       reportWith({}, {10}, 0.1),
       reportWith({}, {10.01}, 0.1),
       {}},
      {"fewer misses", reportWith({e5, e8}, {}, 0.1), reportWith({e5}, {}, 0.1), {}},
      {"new miss",
       reportWith({e5}, {}, 0.1),
       reportWith({e5, e8}, {}, 0.1),
       {"a.wav: new miss of the event at 8 s-9 s", "miss_rate worse: 0.5 -> 0.666667"}},
      {"new false accept",
       reportWith({}, {10}, 0.1),
       reportWith({}, {10, 20}, 0.1),
       {"a.wav: new false accept at 20 s", "false_accepts_per_hour_all worse: 1 -> 2"}},
      // 0.1 -> 0.13 s is beyond the 20 ms slack.
      {"latency p90 worse",
       reportWith({}, {}, 0.1),
       reportWith({}, {}, 0.13),
       {"latency_p90_s worse: 0.1 -> 0.13"}},
      {"latency within the slack", reportWith({}, {}, 0.1), reportWith({}, {}, 0.115), {}},
      {"file added", reportWith({}, {}, 0.1), reportWith({}, {}, 0.1, {"a.wav", "b.wav"}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lists are compared in order. Here each file's lines come before the corpus metric lines.
    EXPECT_EQ(diffReports(c.base, c.candidate).regressions, c.regressions);
  }
}

TEST(DiffReportsTest, ListsFileChanges) {
  // Only a.wav is in both runs, so it is the only file compared. gone.wav and new.wav are reported
  // only as removed and added.
  const ReportDiff diff = diffReports(reportWith({}, {10}, 0.1, {"a.wav", "gone.wav"}),
                                      reportWith({{5, 6, ""}}, {}, 0.2, {"a.wav", "new.wav"}));
  EXPECT_EQ(diff.added, std::vector<std::string>{"new.wav"});
  EXPECT_EQ(diff.removed, std::vector<std::string>{"gone.wav"});
  ASSERT_EQ(diff.files.size(), 1u);
  EXPECT_EQ(diff.files[0].key, "a.wav");
  EXPECT_EQ(diff.files[0].new_misses.size(), 1u);
  // The base fired for its hit and its false accept at 10 s. The candidate has the hit alone,
  // since its extra event is a miss and it has no false accept.
  EXPECT_EQ(diff.files[0].base_triggers, 2u);  // a hit and a false accept
  EXPECT_EQ(diff.files[0].new_triggers, 1u);
  ASSERT_EQ(diff.files[0].latency_shifts.size(), 1u);
  // The hit's latency from the event's end moved from 0.1 s to 0.2 s.
  EXPECT_EQ(diff.files[0].latency_shifts[0].new_latency_s, 0.2);
}

}  // namespace
}  // namespace tv
