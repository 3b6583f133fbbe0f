// Long files replayed as segments: the reference pair's joined result equals the whole-file replay
// (every report's bytes), whatever the segment length, rate conversion and worker count; a
// detector that remembers longer than the warm-up is caught at the seams; the tool's options.
#include "run/segments.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detectors/reference.h"
#include "eval/eval_report.h"
#include "run/plan.h"
#include "run/run.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using tv::test::TempDir;

// A recording of `seconds` at `rate`: quiet noise at about -66 dBFS and 1 kHz tones at -9 dBFS
// whose lengths (15 ms: too short to trigger, 50 ms, 200 ms, 1.3 s) and gaps (40 ms: shorter than
// the release, 90 ms, 300 ms, 600 ms) cycle out of step, so that tones start, end and hold across
// seams wherever they fall. Returns the tones' start and end times as events.
std::vector<tv::AnnotatedEvent> writeTones(const fs::path& wav, std::uint32_t rate,
                                           double seconds) {
  const double lengths[] = {0.015, 0.05, 0.2, 1.3, 0.05};
  const double gaps[] = {0.04, 0.3, 0.09, 0.6};
  std::vector<tv::AnnotatedEvent> events;
  double t = 0.13;
  for (std::size_t i = 0; t < seconds - 2.0; ++i) {
    const double length = lengths[i % 5];
    events.push_back({t, t + length, ""});
    t += length + gaps[i % 4];
  }
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
  std::uint32_t noise = 1;
  std::size_t next = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double at = static_cast<double>(i) / rate;
    while (next < events.size() && events[next].end_s <= at) ++next;
    noise = noise * 1664525u + 1013904223u;
    double value = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.001;
    if (next < events.size() && events[next].start_s <= at) {
      value += 0.5 * std::sin(2.0 * M_PI * 1000.0 * at);
    }
    samples[i] = static_cast<float>(value);
  }
  tv::test::writeFile(wav, tv::test::canonicalWav(3, 1, rate, 32, tv::test::float32(samples)));
  return events;
}

std::vector<tv::WorkerComponents> referenceWorkers(std::size_t count) {
  std::vector<tv::WorkerComponents> workers;
  for (std::size_t i = 0; i < count; ++i) {
    tv::WorkerComponents worker;
    worker.pair.detector = std::make_unique<tv::BlockEnergyDetector>(tv::EnergySettings{});
    worker.pair.state_machine = std::make_unique<tv::ThresholdTrigger>(tv::TriggerSettings{});
    workers.push_back(std::move(worker));
  }
  return workers;
}

// The evaluation report of a run over `files` (one worker per job), sweep and timelines included:
// every trigger, score, sweep row and per-block picture a report shows.
std::string evalReportOfRun(const std::vector<tv::PlannedFile>& files,
                            std::vector<tv::WorkerComponents>& workers, std::uint32_t target_rate,
                            const tv::SegmentSettings& segments, tv::RunRecords* kept = nullptr) {
  tv::RunSettings settings;
  settings.cfg.target_rate = target_rate;
  settings.stream.max_duration_s = 0;
  settings.jobs = workers.size();
  settings.keep_timelines = true;
  settings.thresholds = {0.3, 0.6, 0.9};
  settings.segments = segments;
  tv::RunRecords run = tv::runFiles(files, workers, settings);
  tv::FigureSettings wanted;
  wanted.scored = true;
  wanted.thresholds = settings.thresholds;
  tv::RunIdentity identity;
  identity.target_rate = target_rate;
  const std::string report =
      tv::evalReportJson(tv::evalReportOf(run.files, tv::runFigures(run.files, wanted), identity));
  if (kept) *kept = std::move(run);
  return report;
}

struct JoinCase {
  const char* name;
  std::uint32_t source_rate;
  std::uint32_t target_rate;
  double segment_s;
  std::size_t jobs;
};

TEST(Segments, TheReferencePairsJoinedResultIsTheWholeFilesTriggerForTrigger) {
  const JoinCase cases[] = {
      {"16 kHz converted, 1 s segments, 2 jobs", 16000, 48000, 1.0, 2},
      {"16 kHz converted, 2.37 s segments (rounded to blocks), 1 job", 16000, 48000, 2.37, 1},
      {"44.1 kHz converted, 3 s segments, 2 jobs", 44100, 48000, 3.0, 2},
      {"48 kHz as it is, 1.5 s segments, 2 jobs", 48000, 48000, 1.5, 2},
      {"16 kHz at 16 kHz, 0.7 s segments, 2 jobs", 16000, 16000, 0.7, 2},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path wav = dir / "long.wav";
    tv::PlannedFile file = tv::planSingleFile(wav, std::nullopt);
    file.annotation = tv::FileAnnotation{writeTones(wav, c.source_rate, 14.0), 1000, 1000, false};
    std::vector<tv::WorkerComponents> workers = referenceWorkers(c.jobs);

    const std::string whole = evalReportOfRun({file}, workers, c.target_rate, {});
    tv::RunRecords segmented;
    tv::SegmentSettings segments;
    segments.segment_s = c.segment_s;
    EXPECT_EQ(evalReportOfRun({file}, workers, c.target_rate, segments, &segmented), whole);

    ASSERT_EQ(segmented.files.size(), 1u);
    const tv::FileRecord& record = segmented.files.front();
    EXPECT_GE(record.result.observed_triggers, 5);  // the fixture does trigger
    EXPECT_GE(record.seams.size(), 4u);             // and was cut
    for (const tv::Seam& seam : record.seams) {
      EXPECT_TRUE(seam.matches) << seam.t_s << ": " << seam.ending << " / " << seam.starting;
    }
  }
}

// Confidence 1 once `memory_s` of audio went through it since its reset, 0 before: a detector
// whose state depends on that much past audio.
class LateRiser : public tv::DetectorPipeline {
 public:
  LateRiser(double memory_s, std::uint32_t rate)
      : threshold_(static_cast<std::uint64_t>(memory_s * rate)) {}
  void reset() override { seen_ = 0; }
  tv::DetectorResult processBlock(const float*, std::uint64_t count) override {
    seen_ += count;
    return tv::DetectorResult{seen_ > threshold_ ? 1.0f : 0.0f};
  }

 private:
  std::uint64_t threshold_;
  std::uint64_t seen_ = 0;
};

TEST(Segments, ADetectorThatRemembersLongerThanTheWarmUpIsNamedAtEverySeam) {
  TempDir dir;
  const fs::path wav = dir / "quiet.wav";
  tv::test::writeFile(
      wav, tv::test::canonicalWav(
               1, 1, 48000, 16,
               tv::test::pcm16(std::vector<std::int16_t>(static_cast<std::size_t>(48000 * 7)))));
  struct Case {
    double memory_s;
    std::vector<double> joined_triggers;  // worked out below
    std::vector<double> differing_seams;
  };
  // Segments of 2 s with 0.5 s of warm-up. Whole file: the confidence rises after `memory_s`, one
  // trigger 20 ms (two blocks) later, held to the end. Memory 0.3 s: every segment after the first
  // rises inside its warm-up and is triggered when its kept part starts, as the segment before
  // ended: the one trigger, every seam alike. Memory 1 s: a warmed-up segment starts idle while
  // the one before ended triggered (2 s and more after its reset), and each segment triggers anew
  // 0.5 s + 20 ms into its kept part.
  const Case cases[] = {{0.3, {0.31}, {}}, {1.0, {1.01, 2.51, 4.51, 6.51}, {2.0, 4.0, 6.0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memory_s);
    std::vector<tv::WorkerComponents> workers;
    for (int i = 0; i < 2; ++i) {
      tv::WorkerComponents worker;
      worker.pair.detector = std::make_unique<LateRiser>(c.memory_s, 48000);
      worker.pair.state_machine = std::make_unique<tv::ThresholdTrigger>(tv::TriggerSettings{});
      workers.push_back(std::move(worker));
    }
    tv::RunSettings settings;
    settings.jobs = 2;
    settings.segments.segment_s = 2.0;
    settings.segments.warmup_s = 0.5;
    const tv::RunRecords run =
        tv::runFiles({tv::planSingleFile(wav, std::nullopt)}, workers, settings);
    ASSERT_EQ(run.files.size(), 1u);
    const tv::FileRecord& record = run.files.front();
    std::vector<double> triggers;
    for (const tv::TriggerEvent& trigger : record.result.triggers) triggers.push_back(trigger.t_s);
    ASSERT_EQ(triggers.size(), c.joined_triggers.size());
    for (std::size_t i = 0; i < triggers.size(); ++i) {
      EXPECT_NEAR(triggers[i], c.joined_triggers[i], 1e-9);
    }
    ASSERT_EQ(record.seams.size(), 3u);
    std::vector<double> differing;
    for (const tv::Seam& seam : record.seams) {
      if (!seam.matches) {
        differing.push_back(seam.t_s);
        EXPECT_EQ(seam.ending, "triggered, 0 ms below the threshold");
        EXPECT_EQ(seam.starting, "idle");
      }
    }
    EXPECT_EQ(differing, c.differing_seams);
  }
}

// A stop that catches a file between its segments leaves the file out (its record needs every
// segment) and says how far it got; the files before it are delivered.
TEST(Segments, AStopBetweenSegmentsLeavesTheFileOutAndSaysHowFarItGot) {
  TempDir dir;
  writeTones(dir / "a.wav", 16000, 0.8);  // shorter than a segment: replayed whole
  writeTones(dir / "long.wav", 16000, 5.0);
  const std::vector<tv::PlannedFile> files = {tv::planSingleFile(dir / "a.wav", std::nullopt),
                                              tv::planSingleFile(dir / "long.wav", std::nullopt)};
  std::vector<tv::WorkerComponents> workers = referenceWorkers(1);
  tv::RunSettings settings;
  settings.stream.max_duration_s = 0;
  settings.segments.segment_s = 1.0;
  // Units in order: a.wav whole, then long.wav's five segments; the stop comes before the fourth.
  std::size_t asked = 0;
  settings.stop_requested = [&] { return ++asked > 4; };
  const tv::RunRecords run = tv::runFiles(files, workers, settings);
  ASSERT_EQ(run.files.size(), 1u);
  EXPECT_EQ(run.files.front().planned.key, "a.wav");
  ASSERT_TRUE(run.left_out.has_value());
  EXPECT_EQ(run.left_out->file, 1u);
  EXPECT_EQ(run.left_out->segments_done, 3u);
  EXPECT_EQ(run.left_out->segments, 5u);

  // A stop between files leaves nothing half done.
  asked = 0;
  settings.stop_requested = [&] { return ++asked > 1; };
  const tv::RunRecords between = tv::runFiles(files, workers, settings);
  EXPECT_EQ(between.files.size(), 1u);
  EXPECT_FALSE(between.left_out.has_value());
}

// The join as the run makes it, one segment at a time: triggers end to end with a seam per
// segment after the first (at its first kept frame, matching when the two states agree); a
// failed segment fails the file, keeping the seams before it, and what comes after it is counted
// but left out.
TEST(Segments, JoinedSegmentsGoEndToEndAndAFailedOneFailsTheFile) {
  const auto part = [](std::size_t segment, std::uint64_t kept_from, double trigger_s,
                       const char* start, const char* end) {
    tv::SegmentPart made;
    made.unit.segment = segment;
    made.unit.segments = 3;
    made.unit.range.kept_from = kept_from;
    made.record.trace.rate = 100;
    made.record.result.triggers = {tv::TriggerEvent{trigger_s, 0.9f, "3"}};
    made.record.result.observed_triggers = 1;
    made.state_at_start = start;
    made.state_at_end = end;
    return made;
  };
  const auto parts = [&] {
    std::vector<tv::SegmentPart> all;
    all.push_back(part(0, 0, 0.5, "0", "0"));
    all.push_back(part(1, 100, 1.5, "0", "2"));
    all.push_back(part(2, 200, 2.5, "0", "0"));
    return all;
  };

  const tv::JoiningFile whole = tv::joinAll(parts());
  EXPECT_EQ(whole.segments, 3u);
  ASSERT_EQ(whole.joined.result.triggers.size(), 3u);
  EXPECT_EQ(whole.joined.result.triggers[2].t_s, 2.5);
  EXPECT_EQ(whole.joined.result.observed_triggers, 3);
  ASSERT_EQ(whole.joined.seams.size(), 2u);
  EXPECT_EQ(whole.joined.seams[0].t_s, 1.0);
  EXPECT_TRUE(whole.joined.seams[0].matches);
  EXPECT_EQ(whole.joined.seams[1].t_s, 2.0);
  EXPECT_FALSE(whole.joined.seams[1].matches);  // the second segment ended in "2", not "0"

  std::vector<tv::SegmentPart> failing = parts();
  failing[2].record.result.error = "decode failed";
  failing[1].record.result.error = "detector failed";
  const tv::JoiningFile failed = tv::joinAll(std::move(failing));
  EXPECT_EQ(failed.segments, 3u);
  EXPECT_EQ(failed.joined.result.error, "detector failed");
  EXPECT_TRUE(failed.joined.seams.empty());
  ASSERT_EQ(failed.joined.result.triggers.size(), 1u);
  EXPECT_EQ(failed.joined.result.triggers[0].t_s, 1.5);

  std::vector<tv::SegmentPart> failing_last = parts();
  failing_last[2].record.result.error = "decode failed";
  const tv::JoiningFile failed_last = tv::joinAll(std::move(failing_last));
  EXPECT_EQ(failed_last.joined.result.error, "decode failed");
  EXPECT_EQ(failed_last.joined.seams.size(), 1u);
}

// ---- The tool ---------------------------------------------------------------------------------

TEST(SegmentsTool, ASegmentedRunWritesTheWholeRunsReportsAndChecksItsSeams) {
  TempDir dir;
  const std::vector<tv::AnnotatedEvent> events = writeTones(dir / "corpus" / "long.wav", 16000, 12);
  writeTones(dir / "corpus" / "short.wav", 16000, 1.5);
  std::string table = "file,start,end\n";
  for (const tv::AnnotatedEvent& event : events) {
    table += "long.wav," + std::to_string(event.start_s) + "," + std::to_string(event.end_s) + "\n";
  }
  tv::test::writeFile(dir / "events.csv", table);
  const std::vector<std::string> common = {"run",     "corpus",      "--events",  "events.csv",
                                           "--sweep", "0.2:0.8:0.3", "--timeline"};
  auto whole_args = common;
  whole_args.insert(whole_args.end(),
                    {"--report", "whole.json", "--eval-report", "whole_eval.json", "--jobs", "1"});
  const tv::test::ChildRun whole = tv::test::runTool(dir.path(), whole_args);
  auto segmented_args = common;
  segmented_args.insert(segmented_args.end(),
                        {"--report", "seg.json", "--eval-report", "seg_eval.json", "--jobs", "2",
                         "--segment", "2", "--segment-check"});
  const tv::test::ChildRun segmented = tv::test::runTool(dir.path(), segmented_args);
  EXPECT_EQ(segmented.status, whole.status) << segmented.err;
  EXPECT_EQ(tv::test::readFile(dir / "seg.json"), tv::test::readFile(dir / "whole.json"));
  EXPECT_EQ(tv::test::readFile(dir / "seg_eval.json"), tv::test::readFile(dir / "whole_eval.json"));
  // Twelve seconds in segments of two: five seams, all alike; the short file is replayed whole.
  EXPECT_NE(segmented.out.find("SEAMS  corpus/long.wav  checked=5 differing=0\n"),
            std::string::npos)
      << segmented.out;
  EXPECT_EQ(segmented.out.find("SEAMS  corpus/short.wav"), std::string::npos);
  EXPECT_EQ(segmented.out.find("SEAM  "), std::string::npos);

  // One file on its own: its segments share the workers too.
  const tv::test::ChildRun single =
      tv::test::runTool(dir.path(), {"run", "corpus/long.wav", "--report", "single_whole.json"});
  const tv::test::ChildRun single_segmented =
      tv::test::runTool(dir.path(), {"run", "corpus/long.wav", "--report", "single_seg.json",
                                     "--segment", "2", "--jobs", "2", "--segment-check"});
  EXPECT_EQ(single_segmented.status, single.status) << single_segmented.err;
  EXPECT_EQ(tv::test::readFile(dir / "single_seg.json"),
            tv::test::readFile(dir / "single_whole.json"));
  EXPECT_NE(single_segmented.out.find("SEAMS  corpus/long.wav  checked=5 differing=0\n"),
            std::string::npos);
}

// A plug-in (one instance per worker, reset per segment) and a detector process (told of each
// segment as a file): the energy examples forget as fast as the built-in detector, so the joined
// reports are the whole run's.
TEST(SegmentsTool, PluginsAndDetectorProcessesReplaySegmentsToTheWholeRunsReport) {
  TempDir dir;
  writeTones(dir / "corpus" / "long.wav", 16000, 9);
  const std::string script = (fs::path(TV_SOURCE_DIR) / "examples" / "energy_detector.py").string();
  const std::vector<std::vector<std::string>> detectors = {
      {"--detector-plugin", TV_ENERGY_PLUGIN},
      {"--detector-cmd", std::string(TV_PYTHON3) + " '" + script + "'"},
  };
  for (const std::vector<std::string>& detector : detectors) {
    SCOPED_TRACE(detector.front());
    std::vector<std::string> whole = {"run", "corpus", "--report", "whole.json", "--jobs", "1"};
    whole.insert(whole.end(), detector.begin(), detector.end());
    std::vector<std::string> segmented = {"run",      "corpus", "--report",       "seg.json",
                                          "--jobs",   "2",      "--segment",      "2",
                                          "--warmup", "1",      "--segment-check"};
    segmented.insert(segmented.end(), detector.begin(), detector.end());
    const tv::test::ChildRun whole_run = tv::test::runTool(dir.path(), whole);
    ASSERT_EQ(whole_run.status, 0) << whole_run.err;
    const tv::test::ChildRun segmented_run = tv::test::runTool(dir.path(), segmented);
    ASSERT_EQ(segmented_run.status, 0) << segmented_run.err;
    EXPECT_EQ(tv::test::readFile(dir / "seg.json"), tv::test::readFile(dir / "whole.json"));
    EXPECT_NE(segmented_run.out.find("checked=4 differing=0"), std::string::npos)
        << segmented_run.out;
  }
}

// `--shard` with `--segment` deals out segments, not files: the long file's segments land in
// several shards, each shard's evaluation report keeps its pieces, and merge joins them into the
// whole run's report, byte for byte; it names the file and the time range of a missing or a
// doubled segment.
TEST(SegmentsTool, ShardsShareALongFilesSegmentsAndMergeJoinsThem) {
  TempDir dir;
  const std::vector<tv::AnnotatedEvent> events = writeTones(dir / "corpus" / "long.wav", 16000, 12);
  writeTones(dir / "corpus" / "a.wav", 16000, 1.5);
  writeTones(dir / "corpus" / "b.wav", 16000, 1.0);
  std::string table = "file,start,end\n";
  for (const tv::AnnotatedEvent& event : events) {
    table += "long.wav," + std::to_string(event.start_s) + "," + std::to_string(event.end_s) + "\n";
  }
  table += "a.wav,0.5,0.9\n";
  tv::test::writeFile(dir / "events.csv", table);
  const std::vector<std::string> common = {"run",     "corpus",      "--events",  "events.csv",
                                           "--sweep", "0.2:0.8:0.3", "--timeline"};
  auto whole_args = common;
  whole_args.insert(whole_args.end(), {"--eval-report", "whole.json", "--jobs", "1"});
  const tv::test::ChildRun whole = tv::test::runTool(dir.path(), whole_args);
  ASSERT_NE(whole.status, 64) << whole.err;

  // Six segments of 2 s and files of 1.5 s and 1 s, dealt out longest first to the least loaded
  // shard, the lower index on a tie (by hand): shard 1 gets the segments at 0 s and 6 s and
  // a.wav, shard 2 those at 2 s and 8 s and b.wav, shard 3 those at 4 s and 10 s.
  std::vector<std::string> merge = {"merge", "merged.json"};
  std::size_t shards_with_pieces = 0;
  for (const char* shard : {"1/3", "2/3", "3/3"}) {
    auto args = common;
    const std::string report = std::string("shard") + shard[0] + ".json";
    args.insert(args.end(),
                {"--eval-report", report, "--segment", "2", "--shard", shard, "--jobs", "2"});
    const tv::test::ChildRun run = tv::test::runTool(dir.path(), args);
    ASSERT_NE(run.status, 64) << run.err;
    if (run.out.find("PIECES  corpus/long.wav  segments ") != std::string::npos) {
      ++shards_with_pieces;
    }
    merge.push_back(report);
  }
  EXPECT_EQ(shards_with_pieces, 3u);
  const tv::test::ChildRun merged = tv::test::runTool(dir.path(), merge);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(tv::test::readFile(dir / "merged.json"), tv::test::readFile(dir / "whole.json"));

  // Shard 2's report left out: the first of its segments is named.
  const tv::test::ChildRun missing =
      tv::test::runTool(dir.path(), {"merge", "m2.json", "shard1.json", "shard3.json"});
  EXPECT_EQ(missing.status, 66);
  EXPECT_NE(missing.err.find("long.wav: segment 2.000-4.000 s is in none of the reports"),
            std::string::npos)
      << missing.err;
  // Shard 1's report given again as shard 2: its segments overlap.
  std::string copy = tv::test::readFile(dir / "shard1.json");
  const std::size_t index = copy.find("\"index\": 1");
  ASSERT_NE(index, std::string::npos);
  copy.replace(index, 10, "\"index\": 2");
  tv::test::writeFile(dir / "again.json", copy);
  const tv::test::ChildRun doubled =
      tv::test::runTool(dir.path(), {"merge", "m3.json", "shard1.json", "again.json"});
  EXPECT_EQ(doubled.status, 64);
  EXPECT_NE(doubled.err.find("long.wav: segment 0.000-2.000 s is in both shard1.json and "
                             "again.json"),
            std::string::npos)
      << doubled.err;

  // A JSON report or JUnit file cannot carry a split file's segments: refused before the run.
  auto with_report = common;
  with_report.insert(with_report.end(), {"--eval-report", "e.json", "--report", "r.json",
                                         "--segment", "2", "--shard", "1/3"});
  const tv::test::ChildRun refused = tv::test::runTool(dir.path(), with_report);
  EXPECT_EQ(refused.status, 64);
  EXPECT_NE(refused.err.find("spreads long.wav over shards"), std::string::npos) << refused.err;
}

TEST(SegmentsTool, SegmentOptionsRefuseWhatCannotWork) {
  TempDir dir;
  writeTones(dir / "a.wav", 16000, 3);
  const std::vector<std::vector<std::string>> refused = {
      {"run", "a.wav", "--segment", "2", "--carry-state"},
      {"run", "a.wav", "--warmup", "2"},
      {"run", "a.wav", "--segment-check"},
      {"run", "a.wav", "--segment", "0"},
      {"run", "a.wav", "--segment", "2", "--warmup", "-1"},
  };
  for (const std::vector<std::string>& args : refused) {
    SCOPED_TRACE(args.at(2) + " " + args.back());
    const tv::test::ChildRun run = tv::test::runTool(dir.path(), args);
    EXPECT_EQ(run.status, 64) << run.err;
  }
}

}  // namespace
