// tv-replay run as a user runs it, on inputs that once hung a run, aborted it or lost its results:
// FIFOs, huge manifests, names that are not UTF-8, outputs that cannot be written, signals, empty
// corpora, unreadable inputs. Every run has a time limit, so a hang fails a test rather than
// stopping the suite.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tv::test::Bytes;
using tv::test::ChildRun;
using tv::test::ChildSetup;
using tv::test::readFile;
using tv::test::runTool;
using tv::test::StderrTo;
using tv::test::TempDir;
using tv::test::writeFile;

// `seconds` of a quiet 16-bit mono 48 kHz signal: it loads, and gives no trigger.
Bytes quietWav(double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  return tv::test::canonicalWav(1, 1, 48000, 16,
                                tv::test::pcm16(std::vector<std::int16_t>(frames)));
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// `count` names for one recording: hard links, so a large corpus costs no disk space.
void linkCopies(const fs::path& original, const fs::path& dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    const std::string number = std::to_string(10000 + i).substr(1);  // 0000, 0001, ...
    fs::create_hard_link(original, dir / ("f" + number + ".wav"));
  }
}

// ---- FIFOs are refused, never waited on ---------------------------------------------------------

TEST(CliFifo, AnInputThatIsAFifoIsRefusedWithoutBlocking) {
  TempDir dir;
  writeFile(dir / "corpus" / "one.wav", quietWav(0.1));
  ASSERT_EQ(::mkfifo((dir / "x.wav").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  const std::string refused = "error: x.wav: WAV open failed (drwav_init_file_w)\n";
  const std::string not_regular = "tv-replay: cannot read fifo.json: is not a regular file\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"check", "x.wav"}, 2, refused},
      {{"run", "x.wav"}, 2, refused},
      {{"run", "corpus", "--manifest", "fifo.json"},
       66,
       "tv-replay: cannot read manifest fifo.json: is not a regular file\n"},
      // Tables and reports are read whole, so they too must be regular files.
      {{"run", "corpus", "--events", "fifo.json"}, 66, not_regular},
      {{"run", "corpus", "--baseline", "fifo.json"}, 66, not_regular},
      {{"diff", "fifo.json", "fifo.json"}, 66, not_regular},
      {{"html", "fifo.json", "-o", "page.html"}, 66, not_regular},
      {{"merge", "out.json", "fifo.json"}, 66, not_regular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildRun run = runTool(dir.path(), c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
  }
}

// ---- a manifest far larger than its corpus ------------------------------------------------------

TEST(CliManifest, UnmatchedEntriesFollowTheLookupAndOnlyTheFirst20AreListed) {
  TempDir dir;
  writeFile(dir / "corpus" / "a.wav", quietWav(0.1));
  writeFile(dir / "corpus" / "sub" / "b.wav", quietWav(0.1));
  fs::create_symlink("sub/b.wav", dir / "corpus" / "l.wav");
  // "b.wav" and "l.wav" match no file: sub/b.wav is found under its relative path first, and the
  // link is looked up by what it resolves to, sub/b.wav. Then 199,996 entries for nothing.
  std::string text = R"({"files": [{"wav": "a.wav"}, {"wav": "b.wav"}, {"wav": "sub/b.wav"},
                        {"wav": "l.wav"})";
  for (int i = 0; i < 199996; ++i) text += ",{\"wav\":\"k" + std::to_string(i) + ".wav\"}";
  writeFile(dir / "m.json", text + "]}");

  const ChildRun run = runTool(dir.path(), {"run", "corpus", "--manifest", "m.json"});
  EXPECT_EQ(run.status, 0);
  std::string expected_err =
      "warning: manifest entry matches no file: b.wav\n"
      "warning: manifest entry matches no file: l.wav\n";
  for (int i = 0; i < 18; ++i) {
    expected_err += "warning: manifest entry matches no file: k" + std::to_string(i) + ".wav\n";
  }
  expected_err += "warning: ... and 199978 more manifest entries match no file\n";
  EXPECT_EQ(run.err, expected_err);
  EXPECT_NE(run.out.find(" unmatched_manifest_entries=199998\n"), std::string::npos) << run.out;
}

// ---- file names that are not UTF-8 --------------------------------------------------------------

TEST(CliNames, ANameThatIsNotUtf8IsReportedWithUFFFDAndItsBytesAndWarnedAboutOnce) {
  TempDir dir;
  writeFile(dir / "corpus" / "caf\xe9.wav", quietWav(0.1));
  writeFile(dir / "corpus" / "ok.wav", quietWav(0.1));
  const std::string warning =
      "warning: file name is not UTF-8: corpus/caf\\xe9.wav (reports show "
      "corpus/caf\xEF\xBF\xBD.wav)\n";
  for (const char* command : {"run", "check"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "corpus", "--report", "r.json", "-q"};
    if (std::string(command) == "run") args.insert(args.end(), {"--junit", "j.xml"});
    const ChildRun run = runTool(dir.path(), args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, warning);
    const json report = json::parse(readFile(dir / "r.json"));
    ASSERT_EQ(report["files"].size(), 2u);
    EXPECT_EQ(report["files"][0]["wav"], "corpus/caf\xEF\xBF\xBD.wav");
    EXPECT_EQ(report["files"][0]["wav_bytes"], "corpus/caf\\xe9.wav");  // backslash, x, e, 9
    EXPECT_EQ(report["files"][1]["wav"], "corpus/ok.wav");
    EXPECT_FALSE(report["files"][1].contains("wav_bytes"));
  }
  EXPECT_NE(readFile(dir / "j.xml").find("name=\"corpus/caf\xEF\xBF\xBD.wav\""), std::string::npos);
}

// ---- outputs are tried before anything runs -----------------------------------------------------

TEST(CliDestinations, AnOutputThatCannotBeWrittenStopsWith74AndTheOsReasonBeforeAnyReplay) {
  TempDir dir;
  writeFile(dir / "corpus" / "one.wav", quietWav(0.1));
  writeFile(dir / "plain", std::string("a regular file"));
  fs::create_directories(dir / "folder");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"run", "corpus", "--report", "nodir/r.json"},
       "tv-replay: cannot write --report nodir/r.json: No such file or directory\n"},
      {{"run", "corpus", "--junit", "j.xml", "--report", "plain/r.json"},
       "tv-replay: cannot write --report plain/r.json: Not a directory\n"},
      {{"run", "corpus/one.wav", "--junit", "folder"},
       "tv-replay: cannot write --junit folder: Is a directory\n"},
      {{"check", "corpus", "--report", "nodir/r.json"},
       "tv-replay: cannot write --report nodir/r.json: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildRun run = runTool(dir.path(), c.args);
    EXPECT_EQ(run.status, 74);
    EXPECT_EQ(run.out, "");  // nothing was replayed
    EXPECT_EQ(run.err, c.err);
  }
  // The other output was not written either, and no temporary file is left.
  EXPECT_EQ(tv::test::namesIn(dir.path()), (std::vector<std::string>{"corpus", "folder", "plain"}));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

// ---- signals ------------------------------------------------------------------------------------

TEST(CliSignals, TheFirstSignalFinishesTheFileInFlightAndWritesIncompleteReports) {
  TempDir dir;
  // 2000 one-second recordings: seconds of work, so the signal arrives well before the end.
  writeFile(dir / "one.wav", quietWav(1.0));
  linkCopies(dir / "one.wav", dir / "corpus", 2000);
  struct Case {
    const char* command;
    int signal;
    int status;
    const char* name;
    const char* line_start;  // how a finished file's stdout line starts
  } cases[] = {
      {"run", SIGTERM, 143, "SIGTERM", "PASS  corpus/f"},
      {"run", SIGINT, 130, "SIGINT", "PASS  corpus/f"},
      {"check", SIGTERM, 143, "SIGTERM", "corpus/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.name);
    std::vector<std::string> args = {c.command, "corpus", "--report", "r.json"};
    if (std::string(c.command) == "run") {
      args.insert(args.end(), {"--junit", "j.xml", "--eval-report", "e.json"});
    }
    ChildSetup setup = tv::test::toolSetup(dir.path());
    setup.signal = c.signal;
    setup.signal_after = "\n";  // the first result line, flushed although stdout is a file
    const ChildRun run = runTool(args, setup);
    EXPECT_TRUE(run.signalled);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::size_t done = countOf(run.out, c.line_start);
    EXPECT_GE(done, 1u);
    EXPECT_LT(done, 2000u);
    EXPECT_EQ(run.err, "tv-replay: interrupted by " + std::string(c.name) + " after " +
                           std::to_string(done) +
                           " of 2000 files; reports are marked incomplete\n");
    const json report = json::parse(readFile(dir / "r.json"));
    EXPECT_EQ(report["incomplete"], true);
    EXPECT_EQ(report["interrupted_by"], c.name);
    EXPECT_EQ(report["files"].size(), done);
    EXPECT_EQ(report["summary"]["total"], done);
    if (std::string(c.command) == "run") {
      EXPECT_EQ(countOf(readFile(dir / "j.xml"), "<testcase "), done);
      const json evaluation = json::parse(readFile(dir / "e.json"));
      EXPECT_EQ(evaluation["incomplete"], true);
      EXPECT_EQ(evaluation["interrupted_by"], c.name);
      EXPECT_EQ(evaluation["files"].size(), done);
    }
  }
}

TEST(CliSignals, AReportOfARunNotInterruptedHasNeitherMember) {
  TempDir dir;
  writeFile(dir / "corpus" / "one.wav", quietWav(0.1));
  const ChildRun run = runTool(dir.path(), {"run", "corpus", "--report", "r.json", "-q"});
  EXPECT_EQ(run.status, 0);
  const json report = json::parse(readFile(dir / "r.json"));
  EXPECT_FALSE(report.contains("incomplete"));
  EXPECT_FALSE(report.contains("interrupted_by"));
}

// ---- a corpus that tests nothing ----------------------------------------------------------------

TEST(CliEmpty, NoRecordingsExits66UnlessAllowEmpty) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  writeFile(dir / "other" / "x.WAV", quietWav(0.1));  // the walk takes ".wav" only
  writeFile(dir / "other" / "notes.txt", std::string("no audio"));
  for (const char* corpus : {"empty", "other"}) {
    for (const char* command : {"run", "check"}) {
      SCOPED_TRACE(std::string(command) + " " + corpus);
      const ChildRun refused = runTool(dir.path(), {command, corpus, "--report", "r.json"});
      EXPECT_EQ(refused.status, 66);
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(refused.err, "tv-replay: no recordings found under " + std::string(corpus) +
                                 " (--allow-empty accepts an empty corpus)\n");
      EXPECT_FALSE(fs::exists(dir / "r.json"));

      const ChildRun allowed =
          runTool(dir.path(), {command, corpus, "--report", "r.json", "--allow-empty", "-q"});
      EXPECT_EQ(allowed.status, 0);
      EXPECT_EQ(json::parse(readFile(dir / "r.json"))["summary"]["total"], 0);
      fs::remove(dir / "r.json");
    }
  }
}

// ---- the terminal -------------------------------------------------------------------------------

TEST(CliTerminal, CheckShowsALoadErrorOnceWhenStdoutAndStderrAreOneTerminal) {
  TempDir dir;
  writeFile(dir / "bad.wav", std::string("not a recording"));
  writeFile(dir / "good.wav", quietWav(0.1));
  const ChildRun run =
      runTool(dir.path(), {"check", "bad.wav", "good.wav"}, StderrTo::both_terminal);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(countOf(run.err, "WAV open failed"), 1u) << run.err;
  EXPECT_EQ(countOf(run.err, "good.wav  RIFF"), 1u) << run.err;
}

TEST(CliTerminal, TheProgressLineIsRedrawnAtMostTenTimesASecondWhenStdoutIsRedirected) {
  TempDir dir;
  writeFile(dir / "one.wav", quietWav(0.05));
  linkCopies(dir / "one.wav", dir / "corpus", 400);
  for (const char* command : {"run", "check"}) {
    SCOPED_TRACE(command);
    const auto start = std::chrono::steady_clock::now();
    const ChildRun run = runTool(dir.path(), {command, "corpus"}, StderrTo::terminal);
    const double elapsed_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(countOf(run.out, "corpus/f"), 400u);
    // The first drawing, the last, and one per tenth of a second between them.
    const std::size_t drawings = countOf(run.err, "/400 files");
    EXPECT_LE(static_cast<double>(drawings), 2 + 10 * elapsed_s) << elapsed_s << " s";
  }
}

// ---- inputs that exist but cannot be read -------------------------------------------------------

TEST(CliInputs, APathOrManifestThatCannotBeReadExits66BeforeAnythingRuns) {
  if (::geteuid() != 0 || !fs::exists("/usr/sbin/runuser")) {
    GTEST_SKIP() << "needs root and runuser, to run the tool as nobody";
  }
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  writeFile(dir / "corpus" / "one.wav", quietWav(0.1));
  writeFile(dir / "root.wav", quietWav(0.1));
  writeFile(dir / "root.json", std::string("[]"));
  fs::create_directories(dir / "rootdir");
  fs::permissions(dir / "root.wav", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir / "root.json", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir / "rootdir", fs::perms::owner_all);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"check", "root.wav"}, "tv-replay: cannot read root.wav: Permission denied\n"},
      {{"run", "root.wav"}, "tv-replay: cannot read root.wav: Permission denied\n"},
      {{"run", "rootdir"}, "tv-replay: cannot read rootdir: Permission denied\n"},
      {{"check", "corpus", "rootdir"}, "tv-replay: cannot read rootdir: Permission denied\n"},
      {{"run", "corpus", "--manifest", "root.json"},
       "tv-replay: cannot read manifest root.json: Permission denied\n"},
  };
  // The build may sit below a directory other users cannot enter (/root, say): then nobody cannot
  // start the tool at all, and there is nothing to test.
  const std::vector<std::string> as_nobody = {"/usr/sbin/runuser", "-u", "nobody", "--"};
  const ChildRun probe = tv::test::runToolUnder(as_nobody, dir.path(), {"--version"});
  if (probe.status != 0) {
    GTEST_SKIP() << "nobody cannot run " << TV_CLI_EXE << " here: " << probe.err;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildRun run = tv::test::runToolUnder(as_nobody, dir.path(), c.args);
    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
