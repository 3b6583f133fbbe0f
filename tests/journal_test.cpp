// The run journal: a record written and read back is the record written, field for field (texts
// that are not UTF-8, doubles and floats to the bit); a torn last line is dropped and a damaged
// earlier one refused; a journal of another run is told apart by its identity.
#include "run/journal.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tv::FileRecord;
using tv::JournalError;
using tv::test::readFile;
using tv::test::TempDir;
using tv::test::writeFile;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

tv::TriggerEvent trigger(double t_s, float confidence) {
  tv::TriggerEvent event;
  event.t_s = t_s;
  event.confidence = confidence;
  return event;
}

// A record with every field away from its default, and values that a careless writer loses:
// 0.1 + 0.2 (17 digits needed), -0.0, the smallest subnormal, infinities, a NaN, a float that is
// not a short decimal, a file name that is not UTF-8 and a text with a newline and a quote.
FileRecord fullRecord() {
  FileRecord record;
  record.planned.wav = "corpus/caf\xe9/a.wav";
  record.planned.key = "caf\xe9/a.wav";
  record.planned.expectation = tv::Expectation{3, 1};
  tv::FileAnnotation annotation;
  annotation.events = {{0.1 + 0.2, 1.5, "door\"bell\n"}, {2.0, 2.25, ""}};
  annotation.max_misses = 1;
  annotation.max_false_accepts = 2;
  annotation.has_expected_triggers = true;
  record.planned.annotation = annotation;
  record.planned.walk_error = "never \xff read";
  record.planned.group = {{"room", "kitchen"}, {"snr", "0dB"}};
  record.result.exit_code = 1;
  record.result.wav = record.planned.wav;
  record.result.duration_s = 1.0 / 3.0;
  record.result.sample_rate = 44100;
  record.result.channels = 2;
  record.result.frames_out = 1ull << 40;
  record.result.expected_triggers = 3;
  record.result.observed_triggers = 2;
  record.result.tolerance = 1;
  record.result.pass = false;
  record.result.triggers = {trigger(0.01, 0.7f), trigger(-0.0, 1.0f / 3.0f)};
  record.result.trigger_output = record.result.triggers;
  record.result.error = "no error, only text";
  record.outcome = tv::FileOutcome::kExpectationMissed;
  record.detector = tv::DetectorOutcome::kAnswered;
  record.source =
      tv::WavSourceInfo{tv::WavContainer::aifc, 44100, 2, 24, 0xFFFE, 12345, tv::SourceCodec::mp3};
  record.trace.rate = 48000;
  record.trace.frames = 96000;
  record.trace.triggers = record.result.triggers;
  record.trace.confidences = {0.25f, std::numeric_limits<float>::denorm_min()};
  record.trace.levels = {{-1.0f, 1.0f}};
  tv::FileEvaluation evaluation;
  evaluation.score.audio_s = 2.0;
  evaluation.score.hits = {{annotation.events[0], trigger(0.5, 0.9f), 0.2, -1.0}};
  evaluation.score.misses = {
      {annotation.events[1], 0.125f, std::numeric_limits<double>::infinity()},
      {annotation.events[1], std::nullopt, std::numeric_limits<double>::denorm_min()}};
  evaluation.score.false_accepts = {{trigger(3.0, 0.8f), true, 0.8f}};
  evaluation.verdict = {false, true, true, false, true};
  evaluation.count_pass = false;
  record.evaluation = evaluation;
  record.replay_s = std::nan("");
  record.note = "read to the end";
  tv::Timeline timeline;
  timeline.blocks_per_point = 7;
  timeline.point_s = 0.07;
  timeline.levels = {{-0.5f, 0.5f}};
  timeline.confidences = {-std::numeric_limits<float>::infinity()};
  record.timeline = timeline;
  record.sweep = tv::SweptFile{"caf\xe9/a.wav", {evaluation.score, tv::FileScore{}}};
  return record;
}

TEST(Journal, ARecordReadBackIsTheRecordWritten) {
  const FileRecord written = fullRecord();
  const std::string line = tv::journalLine(41, written);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  std::size_t index = 0;
  const FileRecord read = tv::journalRecord(line, index);
  EXPECT_EQ(index, 41u);
  // Written again, it gives the same line: every field the writer knows came back.
  EXPECT_EQ(tv::journalLine(41, read), line);
  // And the values a careless writer would change, by hand.
  EXPECT_EQ(read.planned.wav, written.planned.wav);
  EXPECT_EQ(read.planned.key, "caf\xe9/a.wav");
  EXPECT_EQ(read.planned.walk_error, written.planned.walk_error);
  EXPECT_EQ(read.planned.annotation->events[0].label, "door\"bell\n");
  EXPECT_TRUE(sameBits(read.planned.annotation->events[0].start_s, 0.1 + 0.2));
  EXPECT_EQ(read.planned.group, written.planned.group);
  EXPECT_TRUE(sameBits(read.result.duration_s, 1.0 / 3.0));
  EXPECT_EQ(read.result.frames_out, 1ull << 40);
  EXPECT_TRUE(sameBits(read.result.triggers[1].t_s, -0.0));
  EXPECT_TRUE(sameBits(read.result.triggers[1].confidence, 1.0f / 3.0f));
  EXPECT_EQ(read.outcome, tv::FileOutcome::kExpectationMissed);
  EXPECT_EQ(read.source->container, tv::WavContainer::aifc);
  EXPECT_EQ(read.source->codec, tv::SourceCodec::mp3);
  EXPECT_TRUE(sameBits(read.trace.confidences[1], std::numeric_limits<float>::denorm_min()));
  EXPECT_TRUE(std::isinf(*read.evaluation->score.misses[0].hit_threshold));
  EXPECT_FALSE(read.evaluation->score.misses[1].peak_confidence.has_value());
  EXPECT_TRUE(sameBits(*read.evaluation->score.misses[1].hit_threshold,
                       std::numeric_limits<double>::denorm_min()));
  EXPECT_TRUE(read.evaluation->verdict.load_failed);
  EXPECT_TRUE(std::isnan(read.replay_s));
  EXPECT_TRUE(std::isinf(read.timeline->confidences[0]) && read.timeline->confidences[0] < 0);
  EXPECT_EQ(read.sweep->key, "caf\xe9/a.wav");
  EXPECT_EQ(read.sweep->scores.size(), 2u);
  EXPECT_EQ(read.note, written.note);
  EXPECT_EQ(read.result.error, written.result.error);
  EXPECT_EQ(read.result.trigger_output, written.result.trigger_output);
  EXPECT_EQ(read.trace.frames, 96000u);
  EXPECT_EQ(read.timeline->blocks_per_point, 7u);
  EXPECT_EQ(read.evaluation->score.false_accepts[0].repeat, true);
  EXPECT_EQ(read.evaluation->count_pass, false);
  EXPECT_EQ(read.planned.expectation->tolerance, 1);
  EXPECT_EQ(read.planned.annotation->max_false_accepts, 2);
  // A default record, all its optional parts absent, comes back as such.
  const std::string plain = tv::journalLine(0, FileRecord{});
  EXPECT_EQ(tv::journalLine(0, tv::journalRecord(plain, index)), plain);
}

TEST(Journal, ReadsWhatTheWriterAppendedAndDropsATornLastLine) {
  TempDir dir;
  const fs::path path = dir / "run.journal";
  const nlohmann::json identity = {{"journal", "tv-replay run journal"}, {"version", 1}};
  {
    tv::JournalWriter writer(path, identity);
    writer.append(0, fullRecord());
    writer.append(1, FileRecord{});
  }
  const std::string text = readFile(path);
  tv::JournalContents contents = tv::readJournal(path);
  EXPECT_EQ(contents.identity, identity);
  ASSERT_EQ(contents.records.size(), 2u);
  EXPECT_EQ(tv::journalLine(0, contents.records[0]), tv::journalLine(0, fullRecord()));
  EXPECT_EQ(contents.whole_bytes, text.size());
  EXPECT_FALSE(contents.torn);

  // Cut inside the last record: that record is dropped, and a writer continuing the journal
  // cuts it off before appending.
  writeFile(path, text.substr(0, text.size() - 5));
  contents = tv::readJournal(path);
  EXPECT_TRUE(contents.torn);
  ASSERT_EQ(contents.records.size(), 1u);
  {
    tv::JournalWriter writer(path, contents, identity);
    writer.append(1, FileRecord{});
  }
  EXPECT_EQ(readFile(path), text);

  // Cut inside the identity line: nothing is read, and the writer starts the journal afresh.
  writeFile(path, text.substr(0, 10));
  contents = tv::readJournal(path);
  EXPECT_TRUE(contents.torn);
  EXPECT_TRUE(contents.identity.is_null());
  EXPECT_TRUE(contents.records.empty());
  { tv::JournalWriter writer(path, contents, identity); }
  EXPECT_EQ(readFile(path), identity.dump() + "\n");
}

TEST(Journal, RefusesADamagedJournalNamingTheLine) {
  TempDir dir;
  const fs::path path = dir / "run.journal";
  const std::string identity = R"({"journal":"tv-replay run journal","version":1})";
  const std::string record0 = tv::journalLine(0, FileRecord{});
  const std::string record1 = tv::journalLine(1, FileRecord{});
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"journal\":\"something else\"}\n", "line 1: not a tv-replay journal"},
      {identity + "\n" + "garbage\n" + record1 + "\n", "line 2: not a record: "},
      {identity + "\n" + record1 + "\n", "line 2: record 1 where record 0 belongs"},
      {identity + "\n" + record0 + "\n" + record0 + "\n",
       "line 3: record 0 where record 1 belongs"},
      // A complete last line that is not a record is damage, not a kill mid-write.
      {identity + "\n" + record0 + "\n{}\n", "line 3: not a record: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    writeFile(path, c.text);
    try {
      tv::readJournal(path);
      ADD_FAILURE() << "no error";
    } catch (const JournalError& e) {
      const std::string expected = "journal " + path.string() + ", " + c.error;
      EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
    }
  }
  EXPECT_THROW(tv::readJournal(dir / "missing.journal"), JournalError);
}

TEST(Journal, TheIdentityTellsAnotherRunApartByItsFirstDifference) {
  std::vector<tv::PlannedFile> files(2);
  files[0].key = "a.wav";
  files[1].key = "b.wav";
  tv::RunSettings settings;
  tv::DetectorDescription detector;
  const nlohmann::json base =
      tv::journalIdentity(settings, detector, "corpus", std::nullopt, files);
  EXPECT_EQ(tv::identityDifference(base, base), std::nullopt);
  // jobs, decoding ahead and the stop rule do not shape a record: the same identity.
  tv::RunSettings other_jobs = settings;
  other_jobs.jobs = 4;
  other_jobs.stream.decode_ahead = !settings.stream.decode_ahead;
  EXPECT_EQ(tv::journalIdentity(other_jobs, detector, "corpus", std::nullopt, files), base);

  tv::DetectorDescription plugin = detector;
  plugin.kind = tv::DetectorKind::kPlugin;
  plugin.plugin = "x.so";
  tv::RunSettings late = settings;
  late.window.late_s = 0.5;
  std::vector<tv::PlannedFile> annotated = files;
  annotated[1].expectation = tv::Expectation{1, 0};
  struct Case {
    nlohmann::json run;
    std::string member;
  } cases[] = {
      {tv::journalIdentity(settings, plugin, "corpus", std::nullopt, files), "detector"},
      {tv::journalIdentity(late, detector, "corpus", std::nullopt, files), "settings"},
      {tv::journalIdentity(settings, detector, "other", std::nullopt, files), "corpus"},
      {tv::journalIdentity(settings, detector, "corpus", tv::ShardPart{1, 2}, files), "shard"},
      {tv::journalIdentity(settings, detector, "corpus", std::nullopt, annotated), "files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const std::optional<std::string> difference = tv::identityDifference(base, c.run);
    ASSERT_TRUE(difference.has_value());
    EXPECT_EQ(difference->rfind(c.member + ": ", 0), 0u) << *difference;
    EXPECT_NE(difference->find(" in the journal, "), std::string::npos) << *difference;
  }
}

}  // namespace
