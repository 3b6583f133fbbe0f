// tv-replay run over several workers and on long or unusual recordings, as a user runs it: every
// output of --jobs N equals that of --jobs 1 (console lines, reports, exit status), --carry-state
// runs one sequence, --max-duration 0 lifts the limit and --read-to-end reads a header that was
// never finalised.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using tv::test::Bytes;
using tv::test::ChildRun;
using tv::test::readFile;
using tv::test::runTool;
using tv::test::TempDir;
using tv::test::writeFile;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// 16-bit mono at `rate`: `seconds` of silence with a burst at a quarter of full scale for 0.1 s
// every 0.4 s, each of which triggers the default reference detector once.
Bytes burstsWav(double seconds, std::uint32_t rate = 48000) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<std::int16_t> samples(frames, 0);
  for (std::size_t i = 0; i < frames; ++i) {
    if ((i % (rate * 4 / 10)) >= rate / 10 && (i % (rate * 4 / 10)) < rate / 5) samples[i] = 8192;
  }
  return tv::test::canonicalWav(1, 1, rate, 16, tv::test::pcm16(samples));
}

// A RIFF WAV of `frames` silent 16-bit mono frames at 16 kHz whose data size (and RIFF size) say
// 0xFFFFFFFF: written to a pipe, its header was never finalised.
Bytes unfinalisedWav(std::uint32_t frames) {
  Bytes wav =
      tv::test::canonicalWav(1, 1, 16000, 16, tv::test::pcm16(std::vector<std::int16_t>(frames)));
  for (std::size_t at : {std::size_t{4}, std::size_t{40}}) {
    for (std::size_t i = 0; i < 4; ++i) wav[at + i] = 0xFF;
  }
  return wav;
}

// What a run leaves behind: its console and every report.
struct RunOutputs {
  ChildRun run;
  std::string report, eval_report, junit, csv;
};

RunOutputs runWithReports(const fs::path& cwd, std::vector<std::string> args) {
  args.insert(args.end(), {"--report", "r.json", "--eval-report", "e.json", "--timeline", "--sweep",
                           "0.3:0.9:0.3", "--junit", "j.xml", "--csv", "c.csv"});
  RunOutputs outputs;
  outputs.run = runTool(cwd, args);
  outputs.report = readFile(cwd / "r.json");
  outputs.eval_report = readFile(cwd / "e.json");
  outputs.junit = readFile(cwd / "j.xml");
  outputs.csv = readFile(cwd / "c.csv");
  return outputs;
}

// The annotated demo corpus plus files that pass, fail and fail to load in different ways, spread
// so that workers finish them out of order: every output is the same for any number of jobs.
TEST(CliJobs, EveryOutputEqualsOneJobs) {
  const TempDir dir;
  ASSERT_EQ(runTool(dir.path(), {"demo", "demo"}).status, 0);
  for (int i = 0; i < 12; ++i) {
    // Long and short files in turn, so that later files finish first with several workers.
    writeFile(dir / "demo" / "more" / ("f" + std::to_string(10 + i) + ".wav"),
              burstsWav(i % 3 == 0 ? 20.0 : 1.0));
  }
  writeFile(dir / "demo" / "more" / "garbage.wav", std::string("not audio at all"));
  writeFile(dir / "demo" / "more" / "piped.wav", unfinalisedWav(1600));
  fs::create_directory_symlink("loop", dir / "demo" / "more" / "loop");  // a walk error
  const std::vector<std::string> run = {"run", "demo", "--manifest", "demo/manifest.json",
                                        "--verbose"};

  std::vector<std::string> one_job = run;
  one_job.insert(one_job.end(), {"--jobs", "1"});
  const RunOutputs expected = runWithReports(dir.path(), one_job);
  ASSERT_EQ(expected.run.status, 2);  // the load errors
  // The run is the one worth comparing: triggers, a load error with its hint, a walk error.
  ASSERT_TRUE(contains(expected.run.out, "TRIGGER  demo/more/f10.wav")) << expected.run.out;
  ASSERT_TRUE(contains(expected.run.err, "error: demo/more/garbage.wav: ")) << expected.run.err;
  ASSERT_TRUE(contains(expected.run.err, "  hint: not a WAV or AIFF file")) << expected.run.err;
  ASSERT_TRUE(contains(expected.run.err, "error: demo/more/loop")) << expected.run.err;
  ASSERT_TRUE(contains(expected.run.err, "error: demo/more/piped.wav: ")) << expected.run.err;

  for (const char* jobs : {"2", "3", "8"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    std::vector<std::string> parallel = run;
    parallel.insert(parallel.end(), {"--jobs", jobs});
    const RunOutputs outputs = runWithReports(dir.path(), parallel);
    EXPECT_EQ(outputs.run.status, expected.run.status);
    EXPECT_EQ(outputs.run.out, expected.run.out);
    EXPECT_EQ(outputs.run.err, expected.run.err);
    EXPECT_EQ(outputs.report, expected.report);
    EXPECT_EQ(outputs.eval_report, expected.eval_report);
    EXPECT_EQ(outputs.junit, expected.junit);
    EXPECT_EQ(outputs.csv, expected.csv);
  }
}

// State carried from file to file needs one sequence: --jobs is overruled, once, with a note.
TEST(CliJobs, CarryStateRunsOneSequenceAndSaysSo) {
  const TempDir dir;
  ASSERT_EQ(runTool(dir.path(), {"demo", "demo"}).status, 0);
  const std::vector<std::string> run = {"run", "demo", "--manifest", "demo/manifest.json",
                                        "--carry-state"};
  std::vector<std::string> one_job = run;
  one_job.insert(one_job.end(), {"--jobs", "1"});
  const ChildRun expected = runTool(dir.path(), one_job);
  EXPECT_EQ(expected.err, "");
  std::vector<std::string> four_jobs = run;
  four_jobs.insert(four_jobs.end(), {"--jobs", "4"});
  const ChildRun carried = runTool(dir.path(), four_jobs);
  EXPECT_EQ(carried.status, expected.status);
  EXPECT_EQ(carried.out, expected.out);
  EXPECT_EQ(carried.err,
            "tv-replay: note: --carry-state replays the files in one sequence: 1 job, not 4\n");
}

// A recording beyond the default ten minutes is refused unless --max-duration 0 lifts the limit;
// check takes the same option.
TEST(CliLongRecordings, MaxDurationZeroMeansNoLimit) {
  const TempDir dir;
  writeFile(dir / "long.wav", burstsWav(601.0, 1000));  // 601 s at 1 kHz: 1.2 MB
  const ChildRun refused = runTool(dir.path(), {"run", "long.wav", "--expect", "1502"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(contains(refused.err, "error: long.wav: ")) << refused.err;

  // 601 s / 0.4 s: a burst starts in each of 1503 periods (the last one at 600.9 s has 0.1 s).
  const ChildRun replayed =
      runTool(dir.path(), {"run", "long.wav", "--expect", "1503", "--max-duration", "0"});
  EXPECT_EQ(replayed.status, 0) << replayed.out << replayed.err;
  EXPECT_EQ(replayed.out, "PASS  long.wav  observed=1503 expected=1503 (tolerance +/-0)\n");

  const ChildRun checked = runTool(dir.path(), {"check", "long.wav", "--max-duration", "0"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_TRUE(contains(checked.out, "601 s -> 28848000")) << checked.out;
}

// A header whose data size was never finalised: by default refused, with a hint naming the way
// out; with --read-to-end replayed to the end of the file, with a note.
TEST(CliLongRecordings, ReadToEndReadsAnUnfinalisedHeaderWithANote) {
  const TempDir dir;
  writeFile(dir / "piped.wav", unfinalisedWav(16000));  // 1 s at 16 kHz
  const ChildRun refused = runTool(dir.path(), {"run", "piped.wav"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(contains(refused.err, "--read-to-end")) << refused.err;

  const ChildRun read = runTool(dir.path(), {"run", "piped.wav", "--read-to-end"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.err,
            "note: piped.wav: data size never finalised in the header: read to the end of the file "
            "(16000 frames)\n");
  EXPECT_EQ(read.out, "PASS  piped.wav  observed=0 expected=n/a (tolerance +/-0)\n");
}

}  // namespace
