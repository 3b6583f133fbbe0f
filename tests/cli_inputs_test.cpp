// Tests of how tv-replay takes its inputs: the corpus walk (--extensions, entries it cannot take),
// the hints after a refused file, the notes on headers that disagree with the file, the manifest
// lint and --strict, and the per-testcase part of the JUnit file. End-to-end cases run the built
// tool in a temporary directory; the tables drive the tool's parts directly.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/hints.h"
#include "cli/manifest_lint.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tv::test::Bytes;
using tv::test::ChildRun;
using tv::test::readFile;
using tv::test::runTool;
using tv::test::TempDir;
using tv::test::writeFile;

// 0.1 s of 16-bit mono silence at 48000 Hz: loads, no trigger.
Bytes silentWav() { return tv::test::canonicalWav(1, 1, 48000, 16, Bytes(9600, 0)); }

// Throws if the file is missing or is not valid JSON, so a run that wrote no report fails the test
// there instead of comparing against nothing.
json readJson(const fs::path& path) { return json::parse(readFile(path)); }

// Keeps the report's own order, so comparing against a vector checks both which entries were taken
// and the order they were walked in. Refused entries such as c/locked keep their place among the
// loaded files.
std::vector<std::string> reportedPaths(const json& report) {
  std::vector<std::string> paths;
  for (const json& result : report["files"]) paths.push_back(result["wav"]);
  return paths;
}

// ---- The corpus walk ---------------------------------------------------------------------------

// Root ignores permission bits; without these two capabilities it does not.
const std::vector<std::string> kWithoutOverride = {"/usr/bin/setpriv",
                                                   "--bounding-set=-dac_override,-dac_read_search"};

// Three entries cannot be taken: a directory with every permission bit removed, and both ends of a
// symlink loop. The test expects each to be a load error and the two readable files to be
// replayed.
TEST(CliWalk, LinkLoopsAndUnreadableDirectoriesAreLoadErrorsAndTheRestIsReplayed) {
  // Skipped rather than failed, because under root the locked directory would stay readable unless
  // setpriv drops the override capabilities.
  if (!fs::exists(kWithoutOverride[0])) GTEST_SKIP() << "no setpriv";
  TempDir dir;
  writeFile(dir / "c" / "a.wav", silentWav());
  writeFile(dir / "c" / "locked" / "z.wav", silentWav());
  writeFile(dir / "c" / "zz.wav", silentWav());
  // With no permission bits the directory itself cannot be opened, so the error names c/locked and
  // z.wav inside it is never reached.
  fs::permissions(dir / "c" / "locked", fs::perms::none);
  fs::create_directories(dir / "c" / "sub");
  // Each link points at the other, so resolving either one fails with the loop message held in
  // `loop`.
  fs::create_symlink("y.wav", dir / "c" / "sub" / "x.wav");  // x.wav -> y.wav -> x.wav
  fs::create_symlink("x.wav", dir / "c" / "sub" / "y.wav");
  const std::string loop = "Too many levels of symbolic links";
  const ChildRun run = tv::test::runToolUnder(
      kWithoutOverride, dir.path(), {"run", "c", "--report", "r.json", "--junit", "j.xml"});
  // This runs before any check, so the directory is unlocked even when a later expectation fails.
  fs::permissions(dir / "c" / "locked", fs::perms::owner_all);  // so that it can be removed
  EXPECT_EQ(run.status, 2);
  // Stderr follows path order: c/locked sorts before c/sub, and x.wav before y.wav.
  EXPECT_EQ(run.err,
            "error: c/locked: Permission denied\n"
            "error: c/sub/x.wav: " +
                loop +
                "\n"
                "error: c/sub/y.wav: " +
                loop + "\n");
  // The three load errors count as files and as not passed, which gives 2/5. With no manifest,
  // expected is n/a and an observed count of 0 passes.
  EXPECT_EQ(run.out,
            "PASS  c/a.wav  observed=0 expected=n/a (tolerance +/-0)\n"
            "PASS  c/zz.wav  observed=0 expected=n/a (tolerance +/-0)\n"
            "Replay corpus: 2/5 passed\n"
            "Summary: files=5 passed=2 missed=0 load_errors=3 "
            "unmatched_manifest_entries=0\n");
  const json report = readJson(dir / "r.json");
  EXPECT_EQ(reportedPaths(report), (std::vector<std::string>{"c/a.wav", "c/locked", "c/sub/x.wav",
                                                             "c/sub/y.wav", "c/zz.wav"}));
  // Index 1 is c/locked, the second entry in path order. Its error holds the bare reason, without
  // the path prefix that stderr adds.
  EXPECT_EQ(report["files"][1]["error"], "Permission denied");
  // The JUnit file counts the same three load errors as errors.
  EXPECT_NE(readFile(dir / "j.xml").find("errors=\"3\""), std::string::npos);

  // By now the directory is unlocked again, so check reads c/locked/z.wav. Only the two loop
  // errors remain, and they still give status 2.
  const ChildRun check = runTool(dir.path(), {"check", "c", "-q"});
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.err, "error: c/sub/x.wav: " + loop + "\nerror: c/sub/y.wav: " + loop + "\n");
}

// The names differ only in letter case or extension, and every file holds RIFF bytes. Only the
// extension list decides what is taken. The default takes a.wav but not b.WAV or f.Wav, and
// repeated --extensions flags add to each other.
TEST(CliWalk, ExtensionsChooseTheFilesTakenCaseSensitively) {
  TempDir dir;
  for (const char* name : {"a.wav", "b.WAV", "c.aiff", "d.w64", "e.txt", "f.Wav"}) {
    writeFile(dir / "c" / name, silentWav());  // RIFF bytes load whatever the name
  }
  struct Case {
    std::vector<std::string> extensions;  // none: the default
    // Report paths in path order. Each listed extension must match a name's suffix exactly, case
    // included.
    std::vector<std::string> taken;
  } cases[] = {
      {{}, {"c/a.wav"}},
      {{"--extensions", "wav,WAV,aif,aiff,aifc,w64"},
       {"c/a.wav", "c/b.WAV", "c/c.aiff", "c/d.w64"}},
      {{"--extensions", ".WAV"}, {"c/b.WAV"}},  // a leading dot is allowed
      {{"--extensions", "txt", "--extensions", "Wav"}, {"c/e.txt", "c/f.Wav"}},
  };
  // Each case is run through both check and run, which must take the same set of files.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extensions));
    for (const char* command : {"check", "run"}) {
      SCOPED_TRACE(command);
      // r.json is written again on every run, so each iteration reads the report of its own run.
      std::vector<std::string> args = {command, "c", "-q", "--report", "r.json"};
      args.insert(args.end(), c.extensions.begin(), c.extensions.end());
      const ChildRun run = runTool(dir.path(), args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(reportedPaths(readJson(dir / "r.json")), c.taken);
    }
  }
  // A lone dot, a two-part extension and a path separator are each refused as a usage error with
  // status 64.
  for (const char* bad : {".", "tar.gz", "a/b"}) {
    SCOPED_TRACE(bad);
    const ChildRun run = runTool(dir.path(), {"run", "c", "--extensions", bad});
    EXPECT_EQ(run.status, 64);
    // rfind at position 0 checks that stderr starts with the prefix.
    EXPECT_EQ(run.err.rfind("tv-replay: --extensions: ", 0), 0u) << run.err;
  }
}

// ---- Hints after a refusal, notes on headers that promise more than the file holds ------------

Bytes riffWith(const std::vector<Bytes>& chunks) {
  // The chunks are wrapped in the order given, so a case can put "data" before "fmt " or add
  // chunks after the data.
  return tv::test::riffWave(tv::test::joinBytes(chunks));
}

// A "data" chunk declaring `declared` bytes and holding `held` zero bytes.
Bytes dataChunk(std::uint32_t declared, std::size_t held) {
  // The declared size is written independently of the bytes that follow. dataChunk(0xFFFFFFFF,
  // 16000) claims far more than the 16000 bytes it holds.
  Bytes chunk = tv::test::dataHeader(declared);
  chunk.resize(chunk.size() + held, 0);
  return chunk;
}

// The header probe of a file holding `bytes`.
tv::HeaderProbe probeOf(const Bytes& bytes) {
  // probeHeaderOf takes a path, so the bytes go through a temporary file. The probe is returned by
  // value and used after the directory is gone, and .value() throws if no probe was produced,
  // which fails that case.
  TempDir dir;
  writeFile(dir / "x.wav", bytes);
  return tv::probeHeaderOf(dir / "x.wav").value();
}

// Each case maps a file's bytes to refusalHint's single line, or to none. The path given,
// in/x.wav, is quoted in the conversion command, with -16bit or -f32 inserted before the
// extension.
TEST(RefusalHint, NamesWhatTheFileIsAndHowToConvertWhatIsNotDecoded) {
  using tv::test::fmtChunk;
  const std::string to16 = "convert it: sox 'in/x.wav' -b 16 -e signed-integer 'in/x-16bit.wav'";
  const Bytes canonical = tv::test::canonicalWav(1, 1, 8000, 16, Bytes(800, 0));
  Bytes extensible_alaw = fmtChunk(0xFFFE, 1, 8000, 8);
  // An extensible "fmt " chunk: cbSize 22, valid bits, channel mask, then the sub-format GUID,
  // whose first two bytes are the real tag (6, A-law).
  Bytes extension = {22, 0, 8, 0, 0, 0, 0, 0, 6, 0};
  // 24 bytes: the 2-byte cbSize followed by the 22 bytes it announces. The zero fill completes the
  // GUID after its first two bytes.
  extension.resize(24, 0);
  extensible_alaw = tv::test::riffChunk(
      "fmt ", tv::test::joinBytes({tv::test::fmtBody(0xFFFE, 1, 8000, 8), extension}));
  // The byte counts in the hints follow from the layout. "header only" keeps 12 bytes of RIFF
  // header plus the 8-byte "fmt " chunk header, 20 in all, but no format body. "format but no
  // data" is 12 + 8 + 16 = 36 bytes.
  struct Case {
    const char* name;
    Bytes bytes;
    // nullopt means refusalHint has nothing to add; the 16-bit PCM and RIFX float cases expect it.
    std::optional<std::string> hint;
  } cases[] = {
      {"empty", {}, "the file is empty"},
      {"text", {'h', 'i', '\n', 0x01, 'x'}, "not a WAV or AIFF file: it starts with \"hi..\""},
      {"header only", Bytes(canonical.begin(), canonical.begin() + 20),
       "a RIFF header cut short: no format chunk in the file's 20 bytes"},
      {"format but no data", riffWith({fmtChunk(1, 1, 8000, 16)}),
       "a RIFF header cut short: no audio data chunk in the file's 36 bytes"},
      {"data first", riffWith({dataChunk(4, 4), fmtChunk(1, 1, 8000, 16)}),
       "the \"data\" chunk comes before the format chunk; the decoder needs the format first"},
      {"rate 0", riffWith({fmtChunk(1, 1, 0, 16), dataChunk(4, 4)}),
       "the header declares a sample rate of 0 Hz"},
      {"mu-law", riffWith({fmtChunk(7, 1, 8000, 8), dataChunk(8, 8)}),
       "mu-law (format tag 7), which is not decoded; " + to16},
      {"A-law, extensible", riffWith({extensible_alaw, dataChunk(8, 8)}),
       "A-law (format tag 6), which is not decoded; " + to16},
      {"IMA ADPCM", riffWith({fmtChunk(0x11, 1, 8000, 4), dataChunk(8, 8)}),
       "IMA ADPCM (format tag 17), which is not decoded; " + to16},
      {"24-bit", riffWith({fmtChunk(1, 1, 8000, 24), dataChunk(6, 6)}),
       "24-bit integer PCM; only 16-bit integer and 32-bit float are decoded; " + to16},
      {"64-bit float", riffWith({fmtChunk(3, 1, 8000, 64), dataChunk(8, 8)}),
       "64-bit float; only 16-bit integer and 32-bit float are decoded; convert it: ffmpeg -i "
       "'in/x.wav' -c:a pcm_f32le 'in/x-f32.wav'"},
      {"AIFC ima4",
       tv::test::aiffForm(
           "AIFC",
           tv::test::joinBytes(
               {tv::test::bigEndianChunk("COMM", tv::test::commBody(1, 4, 16, 8000, "ima4")),
                tv::test::bigEndianChunk("SSND", tv::test::ssndBody(Bytes(8, 0)))})),
       "AIFC compression \"ima4\", which is not decoded; " + to16},
      // Decoded formats refused for another reason: nothing to add.
      {"16-bit PCM", canonical, std::nullopt},
      {"RIFX 32-bit float",
       tv::test::rifxWave(tv::test::joinBytes(
           {tv::test::bigEndianChunk("fmt ", tv::test::fmtBodyBE(3, 1, 8000, 32)),
            tv::test::bigEndianChunk("data", Bytes(8, 0))})),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tv::cli::refusalHint(probeOf(c.bytes), "in/x.wav"), c.hint);
  }
}

// sizeNote compares the data chunk's declared length with the bytes actually held, using 32000
// bytes a second here. A declared 0 or 0xFFFFFFFF gets the pipe advice, and a larger declared
// length gets the truncation note. A whole file, chunks after the data, or an empty and finalised
// file get nothing.
TEST(SizeNote, PlaceholderSizesAndTruncatedCopiesAreNoted) {
  using tv::test::fmtChunk;
  // 16-bit mono at 16000 Hz: 32000 bytes a second, so 16000 bytes held are 0.50 s.
  const Bytes format = fmtChunk(1, 1, 16000, 16);
  // The file names in the advice come from the path passed to sizeNote: x.wav becomes x-fixed.wav.
  const std::string pipe =
      "was it written to a pipe? sox 'x.wav' 'x-fixed.wav' rewrites the header; run --read-to-end "
      "reads it to its end";
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::string> note;
  } cases[] = {
      // 0xFFFFFFFF bytes are 134217.73 s.
      {"size left unset", riffWith({format, dataChunk(0xFFFFFFFFu, 16000)}),
       "header declares 134217.73 s but the file holds 0.50 s: " + pipe},
      {"size left 0", riffWith({format, dataChunk(0, 16000)}),
       "header declares 0.00 s but the file holds 0.50 s: " + pipe},
      // 71680 bytes are 2.24 s; 14400 bytes 0.45 s.
      {"truncated copy", riffWith({format, dataChunk(71680, 14400)}),
       "header declares 2.24 s but the file holds 0.45 s: the file looks truncated (an "
       "interrupted copy or download?)"},
      {"whole", riffWith({format, dataChunk(16000, 16000)}), std::nullopt},
      {"chunks after the data",
       riffWith({format, dataChunk(16000, 16000), tv::test::riffChunk("LIST", Bytes(40, 0))}),
       std::nullopt},
      {"empty and finalised", riffWith({format, dataChunk(0, 0)}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tv::cli::sizeNote(probeOf(c.bytes), "x.wav"), c.note);
  }
}

// mulaw.wav is refused and gets a hint. pipe.wav is refused because its declared 134217.73 s,
// printed rounded as 134218s, exceeds the 600 s limit the tool applies without any flag.
// short.wav's declared 2.24 s is within the limit, so it loads and gets only check's note.
TEST(CliHints, RefusalsGetOneHintLineAndCheckNotesHeadersThatDisagree) {
  TempDir dir;
  writeFile(dir / "c" / "mulaw.wav",
            riffWith({tv::test::fmtChunk(7, 1, 8000, 8), dataChunk(8, 8)}));
  writeFile(dir / "c" / "pipe.wav",
            riffWith({tv::test::fmtChunk(1, 1, 16000, 16), dataChunk(0xFFFFFFFFu, 16000)}));
  writeFile(dir / "c" / "short.wav",
            riffWith({tv::test::fmtChunk(1, 1, 16000, 16), dataChunk(71680, 14400)}));
  const std::string mulaw =
      "error: c/mulaw.wav: unsupported bit depth 8 (only 16-bit PCM and 32-bit float supported)\n"
      "  hint: mu-law (format tag 7), which is not decoded; convert it: sox 'c/mulaw.wav' -b 16 "
      "-e signed-integer 'c/mulaw-16bit.wav'\n";
  const std::string pipe =
      "error: c/pipe.wav: declared duration 134218s exceeds --max-duration 600s\n"
      "  hint: header declares 134217.73 s but the file holds 0.50 s: was it written to a pipe? "
      "sox 'c/pipe.wav' 'c/pipe-fixed.wav' rewrites the header; run --read-to-end reads it to its "
      "end\n";
  const ChildRun check = runTool(dir.path(), {"check", "c", "-q"});
  EXPECT_EQ(check.status, 2);
  // Lines follow path order: mulaw, pipe, short. A refusal's hint goes on an indented line under
  // its error, while a loaded file's note is its own line.
  EXPECT_EQ(check.err, mulaw + pipe +
                           "note: c/short.wav: header declares 2.24 s but the file holds 0.45 s: "
                           "the file looks truncated (an interrupted copy or download?)\n");
  const ChildRun run = runTool(dir.path(), {"run", "c", "-q"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, mulaw + pipe);  // notes on loaded files are check's
}

// A chunk size that no position can move past (2^64 - 7 rounds up to 2^64, which wraps to 0) ends
// the header walk with the file's refusal and its hint; the run goes on to the next file.
TEST(CliHints, AWave64ChunkSizeNearTwoToTheSixtyFourEndsTheWalk) {
  // The Wave64 "fmt " chunk is 24 header bytes plus a 16-byte body. It is followed by a "junk"
  // chunk whose declared size replaces its real one.
  TempDir dir;
  const Bytes fmt = tv::test::wave64Chunk("fmt ", tv::test::fmtBody(1, 1, 16000, 16));
  // The body still holds 9600 bytes, so the file ends after them: 40 + 40 + 24 + 9600 = 9704
  // bytes, the count the hint names.
  const Bytes junk = tv::test::wave64Chunk("junk", Bytes(9600, 0), 0xFFFFFFFFFFFFFFF9u);
  writeFile(dir / "c" / "a.wav", tv::test::wave64(tv::test::joinBytes({fmt, junk})));
  // A valid file after a.wav. Its presence in the report shows that the walk went on past the
  // refusal.
  writeFile(dir / "c" / "b.wav", tv::test::canonicalWav(1, 1, 16000, 16, Bytes(3200, 0)));
  // 40 bytes of outer header, a 40-byte "fmt " chunk (24 + 16), 24 + 9600 bytes of "junk".
  const std::string refusal =
      "  hint: a W64 header cut short: no audio data chunk in the file's 9704 bytes\n";
  for (const char* command : {"check", "run"}) {
    SCOPED_TRACE(command);
    const ChildRun run = runTool(dir.path(), {command, "c", "-q", "--report", "r.json"});
    // A walk whose position never advances would hang. The run must finish within the
    // child-process limit.
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("error: c/a.wav: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
    EXPECT_EQ(reportedPaths(readJson(dir / "r.json")),
              (std::vector<std::string>{"c/a.wav", "c/b.wav"}));
  }
}

// ---- Manifest warnings and --strict ------------------------------------------------------------

TEST(ManifestLint, EachSilentlyReadMistakeIsAWarningNamingTheEntry) {
  // lintManifest works on the manifest text alone. It returns the warnings in entry order and,
  // separately, a type_error for a value the reader cannot accept. Text that is not JSON gives
  // neither.
  struct Case {
    const char* name;
    std::string manifest;
    std::vector<std::string> warnings;
  } cases[] = {
      {"member names are no keys",
       R"({"files": {"a/x.wav": {"expected_triggers": 0}}})",
       {R"(entry 0 ("a/x.wav"): no "wav" key, so the entry is skipped (the name it is listed under is not read as its key))"}},
      {"file for wav",
       R"([{"file": "x.wav"}])",
       {R"(entry 0: unknown member "file" (the file is named by "wav"))",
        R"(entry 0: no "wav" key, so the entry is skipped)"}},
      {"negative, fractional, boolean",
       R"([{"wav": "x.wav", "expected_triggers": 1.9, "tolerance": -5}, {"wav": "y.wav", "expected_triggers": -2, "tolerance": true}])",
       {R"(entry 0 ("x.wav"): "expected_triggers" 1.9 is not a whole number; it is read as 1)",
        R"(entry 0 ("x.wav"): "tolerance" -5 is negative)",
        R"(entry 1 ("y.wav"): "expected_triggers" -2 is negative)",
        R"(entry 1 ("y.wav"): "tolerance" true is read as 1)"}},
      {"repeated key",
       R"([{"wav": "x.wav"}, {"wav": "y.wav"}, {"wav": "x.wav"}])",
       {R"(entry 2 ("x.wav"): repeats the key of entry 0, which it replaces)"}},
      // The evaluation annotations are known members.
      {"clean",
       R"({"files": [{"wav": "x.wav", "expected_triggers": 2, "tolerance": 0, "events": [], "match": {}, "max_misses": 0, "max_false_accepts": 1}]})",
       {}},
      {"not JSON", "[{", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only type_error's absence is checked here; a wrong type is no warning.
    const tv::cli::ManifestLint lint = tv::cli::lintManifest(c.manifest);
    EXPECT_EQ(lint.warnings, c.warnings);
    EXPECT_FALSE(lint.type_error);
  }
  // A string where a number belongs becomes type_error, naming entry 1 and its key. The valid
  // entry 0 adds no warning.
  EXPECT_EQ(
      tv::cli::lintManifest(R"([{"wav": "a.wav"}, {"wav": "b.wav", "expected_triggers": "3"}])")
          .type_error,
      R"(entry 1 ("b.wav"): "expected_triggers" must be a number)");
}

// Two files share the name x.wav in different directories. The manifest names it bare, gives
// one.wav a negative tolerance and lists gone.wav, which matches nothing. Without --strict the
// warnings are printed and the replay still happens.
TEST(CliManifest, WarningsAreListedAndStrictRefusesToReplayWith66) {
  TempDir dir;
  for (const char* name : {"a/x.wav", "b/x.wav", "one.wav", "two.wav"}) {
    writeFile(dir / "c" / name, silentWav());
  }
  writeFile(dir / "m.json", std::string(R"([{"wav": "x.wav"}, {"wav": "one.wav", "tolerance": -5},
                                            {"wav": "gone.wav"}])"));
  const std::string warnings =
      "warning: manifest entry matches no file: gone.wav\n"
      "warning: manifest entry 1 (\"one.wav\"): \"tolerance\" -5 is negative\n"
      "warning: manifest key \"x.wav\" is a bare file name that names 2 files; give each its "
      "path below the corpus\n";
  // two.wav has no manifest entry but draws no warning here; that warning appears only under
  // --strict.
  const ChildRun run = runTool(dir.path(), {"run", "c", "--manifest", "m.json", "-q"});
  EXPECT_EQ(run.status, 1);  // a negative tolerance accepts no count: one.wav fails
  EXPECT_EQ(run.err, warnings);

  const ChildRun strict =
      runTool(dir.path(), {"run", "c", "--manifest", "m.json", "--strict", "--report", "r.json"});
  // Under --strict the manifest problems stop the run before replaying, with status 66 and nothing
  // on stdout.
  EXPECT_EQ(strict.status, 66);
  EXPECT_EQ(strict.out, "");
  // Two warnings, one unmatched entry, one file without an expectation.
  EXPECT_EQ(strict.err, warnings +
                            "warning: no expectation for c/two.wav\n"
                            "tv-replay: --strict: 4 manifest problems; nothing replayed\n");
  // No report is written when nothing was replayed.
  EXPECT_FALSE(fs::exists(dir / "r.json"));
  // The help text must mention that --strict also counts manifest warnings.
  EXPECT_NE(runTool(dir.path(), {"--help"}).out.find("(run --strict: also a manifest warning"),
            std::string::npos);

  // An array for expected_triggers is a type error. The manifest is then refused outright with the
  // same status 66, even without --strict.
  writeFile(dir / "bad.json", std::string(R"([{"wav": "one.wav", "expected_triggers": [1]}])"));
  const ChildRun type = runTool(dir.path(), {"run", "c", "--manifest", "bad.json"});
  EXPECT_EQ(type.status, 66);
  // The message starts with the lint's type_error text and then the JSON library's own exception
  // text, which is checked only up to its name.
  EXPECT_EQ(type.err.rfind("tv-replay: cannot read manifest bad.json: entry 0 (\"one.wav\"): "
                           "\"expected_triggers\" must be a number ([json.exception.type_error",
                           0),
            0u)
      << type.err;
}

}  // namespace
