// Tests of how tv-replay takes its inputs: the corpus walk (--extensions, entries it cannot take),
// the hints after a refused file, the notes on headers that disagree with the file, the manifest
// lint and --strict, and the per-testcase part of the JUnit file. End-to-end cases run the built
// tool in a temporary directory; the tables drive the tool's parts directly.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tv::test::Bytes;
using tv::test::ChildRun;
using tv::test::ChildSetup;
using tv::test::readFile;
using tv::test::runChild;
using tv::test::TempDir;
using tv::test::writeFile;

// Runs tv-replay with `args` in `cwd`, stdout and stderr to files; `prefix` goes before the tool
// (a program that runs it with fewer privileges, say).
ChildRun runTool(const fs::path& cwd, std::vector<std::string> args,
                 std::vector<std::string> prefix = {}) {
  args.insert(args.begin(), TV_CLI_EXE);
  args.insert(args.begin(), prefix.begin(), prefix.end());
  ChildSetup setup;
  setup.cwd = cwd;
  return runChild(std::move(args), setup);
}

// 0.1 s of 16-bit mono silence at 48000 Hz: loads, no trigger.
Bytes silentWav() { return tv::test::canonicalWav(1, 1, 48000, 16, Bytes(9600, 0)); }

json readJson(const fs::path& path) { return json::parse(readFile(path)); }

std::vector<std::string> reportedPaths(const json& report) {
  std::vector<std::string> paths;
  for (const json& result : report["files"]) paths.push_back(result["wav"]);
  return paths;
}

// ---- The corpus walk ---------------------------------------------------------------------------

// Root ignores permission bits; without these two capabilities it does not.
const std::vector<std::string> kWithoutOverride = {"/usr/bin/setpriv",
                                                   "--bounding-set=-dac_override,-dac_read_search"};

TEST(CliWalk, LinkLoopsAndUnreadableDirectoriesAreLoadErrorsAndTheRestIsReplayed) {
  if (!fs::exists(kWithoutOverride[0])) GTEST_SKIP() << "no setpriv";
  TempDir dir;
  writeFile(dir / "c" / "a.wav", silentWav());
  writeFile(dir / "c" / "locked" / "z.wav", silentWav());
  writeFile(dir / "c" / "zz.wav", silentWav());
  fs::permissions(dir / "c" / "locked", fs::perms::none);
  fs::create_directories(dir / "c" / "sub");
  fs::create_symlink("y.wav", dir / "c" / "sub" / "x.wav");  // x.wav -> y.wav -> x.wav
  fs::create_symlink("x.wav", dir / "c" / "sub" / "y.wav");
  const std::string loop = "Too many levels of symbolic links";
  const ChildRun run =
      runTool(dir.path(), {"run", "c", "--report", "r.json", "--junit", "j.xml"}, kWithoutOverride);
  fs::permissions(dir / "c" / "locked", fs::perms::owner_all);  // so that it can be removed
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "error: c/locked: Permission denied\n"
            "error: c/sub/x.wav: " +
                loop +
                "\n"
                "error: c/sub/y.wav: " +
                loop + "\n");
  EXPECT_EQ(run.out,
            "PASS  c/a.wav  observed=0 expected=n/a (tolerance +/-0)\n"
            "PASS  c/zz.wav  observed=0 expected=n/a (tolerance +/-0)\n"
            "Replay corpus: 2/5 passed\n"
            "Summary: files=5 passed=2 missed=0 load_errors=3 "
            "unmatched_manifest_entries=0\n");
  const json report = readJson(dir / "r.json");
  EXPECT_EQ(reportedPaths(report), (std::vector<std::string>{"c/a.wav", "c/locked", "c/sub/x.wav",
                                                             "c/sub/y.wav", "c/zz.wav"}));
  EXPECT_EQ(report["files"][1]["error"], "Permission denied");
  EXPECT_NE(readFile(dir / "j.xml").find("errors=\"3\""), std::string::npos);

  const ChildRun check = runTool(dir.path(), {"check", "c", "-q"});
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.err, "error: c/sub/x.wav: " + loop + "\nerror: c/sub/y.wav: " + loop + "\n");
}

TEST(CliWalk, ExtensionsChooseTheFilesTakenCaseSensitively) {
  TempDir dir;
  for (const char* name : {"a.wav", "b.WAV", "c.aiff", "d.w64", "e.txt", "f.Wav"}) {
    writeFile(dir / "c" / name, silentWav());  // RIFF bytes load whatever the name
  }
  struct Case {
    std::vector<std::string> extensions;  // none: the default
    std::vector<std::string> taken;
  } cases[] = {
      {{}, {"c/a.wav"}},
      {{"--extensions", "wav,WAV,aif,aiff,aifc,w64"},
       {"c/a.wav", "c/b.WAV", "c/c.aiff", "c/d.w64"}},
      {{"--extensions", ".WAV"}, {"c/b.WAV"}},  // a leading dot is allowed
      {{"--extensions", "txt", "--extensions", "Wav"}, {"c/e.txt", "c/f.Wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extensions));
    for (const char* command : {"check", "run"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> args = {command, "c", "-q", "--report", "r.json"};
      args.insert(args.end(), c.extensions.begin(), c.extensions.end());
      const ChildRun run = runTool(dir.path(), args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(reportedPaths(readJson(dir / "r.json")), c.taken);
    }
  }
  for (const char* bad : {".", "tar.gz", "a/b"}) {
    SCOPED_TRACE(bad);
    const ChildRun run = runTool(dir.path(), {"run", "c", "--extensions", bad});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.err.rfind("tv-replay: --extensions: ", 0), 0u) << run.err;
  }
}

}  // namespace
