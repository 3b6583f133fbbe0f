// tv-replay's journal and --resume, run as a user runs them: a run killed (SIGKILL) at several
// moments and then resumed writes the very reports of a run that was never stopped; a journal of
// another run, or a damaged one, is refused. Every run is under the hang guard.
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using tv::test::ChildRun;
using tv::test::ChildSetup;
using tv::test::readFile;
using tv::test::runTool;
using tv::test::TempDir;
using tv::test::writeFile;

// Every report a run can write, each compared byte for byte.
const std::vector<std::string> kReports = {"r.json", "e.json", "j.xml", "h.html", "c.csv"};

// The demo corpus (annotated, with expectations) and eight more recordings without a manifest
// entry, each its own copy of a demo recording, so that a run has moments to be killed at.
void writeCorpus(const TempDir& dir) {
  ASSERT_EQ(runTool(dir.path(), {"demo", "corpus"}).status, 0);
  std::vector<fs::path> demo;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "corpus")) {
    if (entry.path().extension() == ".wav") demo.push_back(entry.path());
  }
  std::sort(demo.begin(), demo.end());
  ASSERT_FALSE(demo.empty());
  for (int i = 0; i < 8; ++i) {
    fs::copy_file(demo[static_cast<std::size_t>(i) % demo.size()],
                  dir / "corpus" / ("extra_" + std::to_string(10 + i) + ".wav"));
  }
}

// `run corpus` with every report, `jobs` workers and `more` arguments.
std::vector<std::string> runArgs(const std::string& jobs, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"run",           "corpus", "--manifest", "corpus/manifest.json",
                                   "--jobs",        jobs,     "--report",   "r.json",
                                   "--eval-report", "e.json", "--junit",    "j.xml",
                                   "--html",        "h.html", "--csv",      "c.csv"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The reports of the run in `dir`, by name; a missing one reads as "".
std::vector<std::string> reportsIn(const fs::path& dir) {
  std::vector<std::string> texts;
  for (const std::string& name : kReports) {
    texts.push_back(fs::exists(dir / name) ? readFile(dir / name) : "");
  }
  return texts;
}

// Each report equals its counterpart byte for byte (named, without printing pages of text).
void expectSameReports(const std::vector<std::string>& reports,
                       const std::vector<std::string>& expected) {
  for (std::size_t i = 0; i < kReports.size(); ++i) {
    EXPECT_FALSE(reports[i].empty()) << kReports[i] << " missing";
    EXPECT_TRUE(reports[i] == expected[i]) << kReports[i] << " differs";
  }
}

// How every run here is started: the page's "rendered" time fixed, so two runs can be compared.
ChildSetup setupIn(const TempDir& dir) {
  ChildSetup setup = tv::test::toolSetup(dir.path());
  setup.environment = {"SOURCE_DATE_EPOCH=1700000000"};
  return setup;
}

class CliResume : public ::testing::Test {
 protected:
  void SetUp() override {
    writeCorpus(dir);
    const ChildRun whole = runTool(runArgs("1"), setupIn(dir));
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_FALSE(fs::exists(dir / "r.json.journal")) << "a complete run removes its journal";
    uninterrupted = reportsIn(dir.path());
    uninterrupted_out = whole.out;
    for (const std::string& name : kReports) fs::remove(dir / name);
  }

  // Kills a one-job run once its stdout names extra_12 (some files done, some not) and returns
  // the journal it left.
  fs::path journalOfAKilledRun() {
    ChildSetup setup = setupIn(dir);
    setup.signal = SIGKILL;
    setup.signal_after = "extra_12";
    EXPECT_TRUE(runTool(runArgs("1"), setup).signalled);
    return dir / "r.json.journal";
  }

  TempDir dir;
  std::vector<std::string> uninterrupted;
  std::string uninterrupted_out;
};

TEST_F(CliResume, ARunKilledAtAnyMomentThenResumedWritesTheReportsOfOneUninterruptedRun) {
  // Killed once stdout holds the given text: at once, after the first file's line, and after
  // half of the files.
  const std::vector<std::string> kill_points = {"", "PASS", "extra_13"};
  int resumed_half_way = 0;  // resumes that found some files done and some not
  for (const char* jobs : {"1", "2"}) {
    for (const std::string& kill_after : kill_points) {
      SCOPED_TRACE(std::string("--jobs ") + jobs + ", killed after '" + kill_after + "'");
      ChildSetup setup = setupIn(dir);
      setup.signal = SIGKILL;
      setup.signal_after = kill_after;
      const ChildRun killed = runTool(runArgs(jobs), setup);
      ASSERT_TRUE(killed.signalled);
      // As the Slurm recipe does: resume when the killed run left a journal, else start again.
      std::vector<std::string> more;
      if (fs::exists(dir / "r.json.journal")) more = {"--resume", "r.json.journal"};
      const ChildRun resumed = runTool(runArgs(jobs, more), setupIn(dir));
      EXPECT_EQ(resumed.status, 0) << resumed.err;
      if (resumed.err.find(" files already done") != std::string::npos &&
          resumed.err.find(" 0 of 13 ") == std::string::npos &&
          resumed.err.find(" 13 of 13 ") == std::string::npos) {
        ++resumed_half_way;
      }
      EXPECT_EQ(resumed.out, uninterrupted_out);
      expectSameReports(reportsIn(dir.path()), uninterrupted);
      EXPECT_FALSE(fs::exists(dir / "r.json.journal"));
      for (const std::string& name : kReports) fs::remove(dir / name);
    }
  }
  // The kills landed while files remained, or the test proved nothing.
  EXPECT_GE(resumed_half_way, 2);
}

TEST_F(CliResume, TheJournaledFilesAreNotReplayedAndATornLastLineIs) {
  const fs::path journal = journalOfAKilledRun();
  ASSERT_FALSE(HasFailure());
  const std::string text = readFile(journal);
  ASSERT_GE(std::count(text.begin(), text.end(), '\n'), 3) << "an identity and two records";
  // The last record cut in its middle, as a kill while it was written leaves it.
  writeFile(journal, text.substr(0, text.size() - 40));
  // The first file is in the journal: the resumed run takes its record and never reads it again.
  writeFile(dir / "corpus" / "alarm" / "garage" / "beeps_3.wav", std::string());
  const ChildRun resumed = runTool(runArgs("2", {"--resume", "r.json.journal"}), setupIn(dir));
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  expectSameReports(reportsIn(dir.path()), uninterrupted);
}

TEST_F(CliResume, AJournalOfAnotherRunOrADamagedOneIsRefused) {
  const fs::path journal = journalOfAKilledRun();
  ASSERT_FALSE(HasFailure());
  const std::string text = readFile(journal);
  const std::string resume_line = "tv-replay: cannot resume from r.json.journal: ";
  struct Case {
    std::vector<std::string> args;
    std::string journal;  // its text, "" for the killed run's own
    int status;
    std::string err;  // how stderr starts
  } cases[] = {
      {runArgs("1", {"--resume", "r.json.journal", "--on-threshold", "0.6"}), "", 64,
       resume_line + "it was written by another run (detector: "},
      {runArgs("1", {"--resume", "r.json.journal", "--max-duration", "30"}), "", 64,
       resume_line + "it was written by another run (detector: "},
      {runArgs("1", {"--resume", "r.json.journal", "--late", "0.7"}), "", 64,
       resume_line + "it was written by another run (settings: "},
      {runArgs("1", {"--resume", "r.json.journal", "--shard", "1/2"}), "", 64,
       resume_line + "it was written by another run (shard: "},
      {runArgs("1", {"--resume", "r.json.journal", "--carry-state"}), "", 64,
       resume_line + "--carry-state carries"},
      // A record line damaged before the last line.
      {runArgs("1", {"--resume", "r.json.journal"}),
       text.substr(0, text.find('\n') + 1) + "{\"index\": 0, \"rec\n" +
           text.substr(text.find('\n') + 1),
       66, "tv-replay: cannot resume from r.json.journal: journal r.json.journal, line 2: "},
      {runArgs("1", {"--resume", "missing.journal"}), "", 66,
       "tv-replay: cannot resume from missing.journal: cannot read journal missing.journal: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    writeFile(journal, c.journal.empty() ? text : c.journal);
    const ChildRun run = runTool(c.args, setupIn(dir));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // A journal named as another output is refused before anything runs.
  const ChildRun clash = runTool(runArgs("1", {"--journal", "r.json"}), setupIn(dir));
  EXPECT_EQ(clash.status, 64);
  EXPECT_EQ(clash.err.rfind("tv-replay: --journal names the same file as --report: r.json\n", 0),
            0u)
      << clash.err;
  // Another corpus: the same run over a corpus with one file more.
  writeFile(journal, text);
  fs::copy_file(dir / "corpus" / "extra_10.wav", dir / "corpus" / "extra_30.wav");
  const ChildRun other = runTool(runArgs("1", {"--resume", "r.json.journal"}), setupIn(dir));
  EXPECT_EQ(other.status, 64);
  EXPECT_EQ(other.err.rfind(resume_line + "it was written by another run (files: ", 0), 0u)
      << other.err;
}

}  // namespace
