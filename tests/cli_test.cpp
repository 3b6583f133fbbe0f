// End-to-end tests of the tv-replay tool: the built program runs in a temporary directory, and
// its output lines, the files it writes and its exit status are checked.
#include <algorithm>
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
using tv::test::readFile;
using tv::test::runTool;
using tv::test::StderrTo;
using tv::test::TempDir;
using tv::test::writeFile;

// ---- Running the tool --------------------------------------------------------------------------

// ---- Recordings --------------------------------------------------------------------------------

// 16-bit mono at 48000 Hz, one 10 ms block (480 frames) per character: '#' a block at a quarter of
// full scale, '.' a silent block. A quarter is -12.0412 dBFS, so with the default mapping of
// -60..0 dB a loud block's confidence is 47.9588 / 60 = 0.799313.
Bytes blocksWav(const std::string& blocks) {
  // Each character of `blocks` adds 480 samples, one 10 ms block at 48000 Hz, so the recording
  // lasts 10 ms per character.
  std::vector<std::int16_t> samples;
  // 8192 is a quarter of the 16-bit full scale of 32768, the level whose confidence the comment
  // above works out as 0.799313; any other character gives silence, not only '.'.
  for (const char block : blocks) samples.insert(samples.end(), 480, block == '#' ? 8192 : 0);
  // Format tag 1 and 16 bits describe integer PCM in one channel, the form that `check -v` later
  // reports as "format tag 1".
  return tv::test::canonicalWav(1, 1, 48000, 16, tv::test::pcm16(samples));
}

// 100 ms of silence, then per burst 100 ms loud and 300 ms silent: with the default settings
// (20 ms above the threshold to trigger, 100 ms below to release) one trigger per burst, at the
// burst's second block: 0.11 s, 0.51 s, 0.91 s, ...
Bytes burstsWav(int bursts) {
  // The 10 silent blocks are the 100 ms lead-in, so the first burst's loud blocks are blocks 10 to
  // 19.
  std::string blocks(10, '.');
  // Each burst adds 40 blocks (400 ms), giving 10 + 40 * bursts blocks: burstsWav(1) is 50 blocks
  // (0.5 s, 24000 frames) and burstsWav(3) is 130 blocks. The trigger falls 20 ms into a burst, at
  // block 11 (0.11 s), then at block 51 (0.51 s), and so on.
  for (int i = 0; i < bursts; ++i) blocks += std::string(10, '#') + std::string(30, '.');
  return blocksWav(blocks);
}

// A format the loader refuses.
Bytes twentyFourBitWav() { return tv::test::canonicalWav(1, 1, 48000, 24, Bytes(300, 0)); }

// The loader's refusal text. The tests expect it word for word on stdout, on stderr, in the JSON
// report and in the JUnit error message.
const char* const kTwentyFourBitError =
    "unsupported bit depth 24 (only 16-bit PCM and 32-bit float supported)";

// The line the tool adds on stderr after refusing twentyFourBitWav() named `wav` ("dir/x.wav").
std::string twentyFourBitHint(const std::string& wav) {
  // Dropping the last four characters assumes the name ends in ".wav": "corpus/bad.wav" becomes
  // "corpus/bad-16bit.wav".
  const std::string converted = wav.substr(0, wav.size() - 4) + "-16bit.wav";
  return "  hint: 24-bit integer PCM; only 16-bit integer and 32-bit float are decoded; convert "
         "it: sox '" +
         wav + "' -b 16 -e signed-integer '" + converted + "'\n";
}

// json::parse throws on text that is not JSON, so a malformed report fails the test rather than
// being compared field by field.
json readJson(const fs::path& path) { return json::parse(readFile(path)); }

// ---- demo, and the run docs/cli.md shows --------------------------------------------------------

TEST(CliDemo, WritesTheCorpusItsManifestDescribesAndRunPassesOnIt) {
  TempDir dir;
  // demo writes the corpus and its manifest into a directory named relative to the tool's working
  // directory, the temporary one.
  const ChildRun demo = runTool(dir.path(), {"demo", "demo-corpus"});
  EXPECT_EQ(demo.status, 0);
  EXPECT_EQ(demo.err, "");
  // The files are listed in the order demo writes them, which is not the sorted order in which run
  // later replays them.
  EXPECT_EQ(demo.out,
            "wrote demo-corpus/doorbell/front_door_2.wav  bursts=2\n"
            "wrote demo-corpus/doorbell/back_door_1.wav  bursts=1\n"
            "wrote demo-corpus/alarm/kitchen/smoke_4.wav  bursts=4\n"
            "wrote demo-corpus/alarm/kitchen/hum_0.wav  bursts=0\n"
            "wrote demo-corpus/alarm/garage/beeps_3.wav  bursts=3\n"
            "wrote demo-corpus/manifest.json\n"
            // The suggested command names the tool as it was started, so it runs as printed.
            "now try: " TV_CLI_EXE " run demo-corpus --manifest demo-corpus/manifest.json\n");

  // The demo corpus is replayed against its own manifest, so each file's burst count must come
  // back as its observed trigger count.
  const ChildRun run =
      runTool(dir.path(), {"run", "demo-corpus", "--manifest", "demo-corpus/manifest.json"});
  EXPECT_EQ(run.status, 0);
  // A clean run writes nothing to stderr: no warnings and no unmatched manifest entries.
  EXPECT_EQ(run.err, "");
  // docs/cli.md shows this run. Path order: "alarm" before "doorbell", "garage" before "kitchen",
  // "hum" before "smoke". The manifest annotates the bursts, so event figures follow each line and
  // the corpus metrics follow the summary.
  EXPECT_EQ(run.out,
            "PASS  demo-corpus/alarm/garage/beeps_3.wav  observed=3 expected=3 (tolerance +/-0)\n"
            "    events=3 hits=3 misses=0 false_accepts=0\n"
            "PASS  demo-corpus/alarm/kitchen/hum_0.wav  observed=0 expected=0 (tolerance +/-0)\n"
            "    negative recording: false_accepts=0\n"
            "PASS  demo-corpus/alarm/kitchen/smoke_4.wav  observed=4 expected=4 (tolerance +/-0)\n"
            "    events=4 hits=4 misses=0 false_accepts=0\n"
            "PASS  demo-corpus/doorbell/back_door_1.wav  observed=1 expected=1 (tolerance +/-0)\n"
            "    events=1 hits=1 misses=0 false_accepts=0\n"
            "PASS  demo-corpus/doorbell/front_door_2.wav  observed=2 expected=2 (tolerance +/-0)\n"
            "    events=2 hits=2 misses=0 false_accepts=0\n"
            "Replay corpus: 5/5 passed\n"
            "Summary: files=5 passed=5 missed=0 load_errors=0 unmatched_manifest_entries=0\n"
            "Events: files=5 negative_files=1 events=10 hits=10 misses=0 miss_rate=0.000 "
            "[0.000, 0.308] recall=1.000 [0.692, 1.000]\n"
            "False accepts: 0 (repeats 0), 0.00/h [0.00, 1207.27] over all 11.0 s of scored audio, "
            "0.00/h [0.00, 13279.97] over the 1.0 s of negative recordings\n"
            "0 false accepts in 0.0 h: FA/h <= 1207.270 at 95%\n"
            "Latency from event end: median=-140 ms [-140, -140 ms] p90=-140 ms [n/a: fewer than "
            "36 hits] max=-140 ms\n"
            "Label alarm: events=7 hits=7 misses=0 miss_rate=0.000 [0.000, 0.410] recall=1.000 "
            "[0.590, 1.000] latency median=-140 ms [-140, -140 ms] p90=-140 ms [n/a: fewer than 36 "
            "hits] max=-140 ms\n"
            "Label doorbell: events=3 hits=3 misses=0 miss_rate=0.000 [0.000, 0.708] recall=1.000 "
            "[0.292, 1.000] latency median=-140 ms [n/a: fewer than 6 hits] p90=-140 ms [n/a: "
            "fewer than 36 hits] max=-140 ms\n"
            "Trigger times are block start times: resolution 10.00 ms (480 frames at 48000 Hz)\n");
}

TEST(CliDemo, SameBytesEveryTimeAndNeverIntoADirectoryThatHoldsSomething) {
  TempDir dir;
  // Two demo runs into two fresh directories must give byte-identical files, so the demo corpus
  // cannot depend on time or randomness.
  ASSERT_EQ(runTool(dir.path(), {"demo", "first"}).status, 0);
  ASSERT_EQ(runTool(dir.path(), {"demo", "second"}).status, 0);
  // Two recordings from different subdirectories plus the manifest are spot-checked rather than
  // every file.
  for (const char* file :
       {"doorbell/back_door_1.wav", "alarm/garage/beeps_3.wav", "manifest.json"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(readFile(dir / "first" / file), readFile(dir / "second" / file));
  }

  // A directory holding anything at all, even an empty JSON array, is enough for demo to refuse
  // it.
  writeFile(dir / "mine" / "manifest.json", std::string("[]"));
  const ChildRun refused = runTool(dir.path(), {"demo", "mine"});
  // Status 74 comes with an empty stdout: the refusal happens before any file is written.
  EXPECT_EQ(refused.status, 74);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(
      refused.err,
      "tv-replay: mine is not an empty directory; demo writes only into a new or empty one\n");
  // The existing manifest keeps its content and the directory gains no other file, so demo did not
  // write partly before refusing.
  EXPECT_EQ(readFile(dir / "mine" / "manifest.json"), "[]");
  EXPECT_EQ(tv::test::namesIn(dir / "mine"), std::vector<std::string>{"manifest.json"});
}

// ---- check -------------------------------------------------------------------------------------

TEST(CliCheck, ListsEachFileThenTheCountAndStatus2ForALoadFailure) {
  TempDir dir;
  // 50 blocks at 48000 Hz give 0.5 s and 24000 frames, the figures on the first expected line.
  writeFile(dir / "corpus" / "a" / "b.wav", burstsWav(1));  // 50 blocks: 0.5 s
  writeFile(dir / "corpus" / "bad.wav", twentyFourBitWav());
  writeFile(dir / "loose.wav", burstsWav(2));  // 90 blocks: 0.9 s
  // check takes several paths, a directory and a single file, and lists them in the order given on
  // the command line. The corpus's own files come out in sorted order.
  const ChildRun run = runTool(dir.path(), {"check", "corpus", "loose.wav"});
  // One load failure among otherwise loadable files is enough for status 2.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            "corpus/a/b.wav  RIFF, 48000 Hz, 1 ch, 16-bit, 0.5 s -> 24000 frames\n"
            "corpus/bad.wav  error: " +
                std::string(kTwentyFourBitError) +
                "\n"
                "loose.wav  RIFF, 48000 Hz, 1 ch, 16-bit, 0.9 s -> 43200 frames\n"
                "Summary: files=3 loaded=2 load_errors=1\n");
  // The refused file appears twice: as an "error:" entry on its stdout line and on stderr, where
  // the conversion hint follows.
  EXPECT_EQ(run.err, "error: corpus/bad.wav: " + std::string(kTwentyFourBitError) + "\n" +
                         twentyFourBitHint("corpus/bad.wav"));
}

TEST(CliCheck, SharedOptionsReachTheLoader) {
  TempDir dir;
  writeFile(dir / "half.wav", burstsWav(1));  // 0.5 s
  // Resampling to 16000 Hz turns the 24000 source frames into 0.5 * 16000 = 8000 frames. -v adds
  // the format tag and the source frame count to the line.
  const ChildRun rate = runTool(dir.path(), {"check", "half.wav", "--target-rate", "16000", "-v"});
  EXPECT_EQ(rate.status, 0);
  EXPECT_EQ(rate.out,
            "half.wav  RIFF, 48000 Hz, 1 ch, 16-bit (format tag 1, 24000 frames), 0.5 s -> 8000 "
            "frames\n"
            "Summary: files=1 loaded=1 load_errors=0\n");

  // 150 silent blocks of 10 ms declare 1.5 s, which exceeds the 1 s limit below.
  writeFile(dir / "long.wav", blocksWav(std::string(150, '.')));  // 1.5 s
  // The limit is checked against the duration the header declares. -q suppresses the listing and
  // the summary, but the error still reaches stderr.
  const ChildRun limit = runTool(dir.path(), {"check", "long.wav", "--max-duration", "1", "-q"});
  EXPECT_EQ(limit.status, 2);
  EXPECT_EQ(limit.out, "");  // --quiet: no lines of its own
  EXPECT_EQ(limit.err, "error: long.wav: declared duration 1.5s exceeds --max-duration 1s\n");
}

TEST(CliCheck, ReportHoldsTheListForm) {
  TempDir dir;
  writeFile(dir / "ok.wav", burstsWav(1));
  writeFile(dir / "bad.wav", twentyFourBitWav());
  // The report's files follow the order of the arguments, so index 0 is ok.wav and index 1 is
  // bad.wav.
  const ChildRun run = runTool(dir.path(), {"check", "ok.wav", "bad.wav", "--report", "r.json"});
  EXPECT_EQ(run.status, 2);
  const json report = readJson(dir / "r.json");
  // Without --config the report still has a config_path field, holding an empty string.
  EXPECT_EQ(report["config_path"], "");
  ASSERT_EQ(report["files"].size(), 2u);
  EXPECT_EQ(report["files"][0]["wav"], "ok.wav");
  // frames_out is the count after any resampling: 24000 here, since no --target-rate is given.
  EXPECT_EQ(report["files"][0]["frames_out"], 24000);
  EXPECT_EQ(report["files"][1]["error"], kTwentyFourBitError);
  // A load failure counts as failed in the report summary.
  EXPECT_EQ(report["summary"], json::parse(R"({"failed": 1, "passed": 1, "total": 2})"));
}

// ---- run on a corpus ---------------------------------------------------------------------------

// A corpus with a pass, a missed expectation and a load failure, and a manifest with one entry
// that matches no file.
void writeMixedCorpus(const TempDir& dir) {
  // one.wav has one burst and is expected to have one trigger, so it passes.
  writeFile(dir / "corpus" / "one.wav", burstsWav(1));
  // Three bursts give three triggers against the manifest's two, so this file misses its
  // expectation.
  writeFile(dir / "corpus" / "sub" / "three.wav", burstsWav(3));
  writeFile(dir / "corpus" / "sub" / "bad.wav", twentyFourBitWav());
  // The entry "bad.wav" draws no warning although the file lies under sub/, while in a later test
  // "x/two.wav" is reported unmatched. Only gone.wav matches nothing here.
  writeFile(dir / "manifest.json", std::string(R"({"files": [
                 {"wav": "one.wav", "expected_triggers": 1},
                 {"wav": "sub/three.wav", "expected_triggers": 2},
                 {"wav": "gone.wav", "expected_triggers": 5},
                 {"wav": "bad.wav", "expected_triggers": 0}]})"));
}

TEST(CliRun, MixedCorpusGivesLinesWarningsReportsAndTheMostSevereStatus) {
  TempDir dir;
  writeMixedCorpus(dir);
  // Neither cfg.yaml nor p.json exists, yet the run goes ahead. The report records the two paths
  // as given, and the final check of the directory's names shows that no such files were created.
  const ChildRun run =
      runTool(dir.path(), {"run", "corpus", "--manifest", "manifest.json", "--report", "r.json",
                           "--junit", "j.xml", "--config", "cfg.yaml", "--profile", "p.json"});
  // With one missed expectation (status 1) and one load failure (status 2) in the same run, the
  // higher status is returned.
  EXPECT_EQ(run.status, 2);  // a load failure outranks a missed expectation
  // stdout has lines only for files that were replayed; the load failure appears only on stderr,
  // together with the warning.
  EXPECT_EQ(run.out,
            "PASS  corpus/one.wav  observed=1 expected=1 (tolerance +/-0)\n"
            "FAIL  corpus/sub/three.wav  observed=3 expected=2 (tolerance +/-0)\n"
            "Replay corpus: 1/3 passed\n"
            "Summary: files=3 passed=1 missed=1 load_errors=1 unmatched_manifest_entries=1\n");
  EXPECT_EQ(run.err,
            "warning: manifest entry matches no file: gone.wav\n"
            "error: corpus/sub/bad.wav: " +
                std::string(kTwentyFourBitError) + "\n" + twentyFourBitHint("corpus/sub/bad.wav"));

  const json report = readJson(dir / "r.json");
  EXPECT_EQ(report["config_path"], "cfg.yaml");
  EXPECT_EQ(report["profile_path"], "p.json");
  EXPECT_EQ(report["summary"], json::parse(R"({"failed": 2, "passed": 1, "total": 3})"));
  ASSERT_EQ(report["files"].size(), 3u);
  // The report sorts files by path, so sub/bad.wav is index 1 and sub/three.wav is index 2.
  EXPECT_EQ(report["files"][2]["wav"], "corpus/sub/three.wav");
  // The second of three triggers, at block 51 of burstsWav(3): 0.51 s.
  EXPECT_EQ(report["files"][2]["triggers"][1]["t_s"], 0.51);

  // The JUnit file separates the two failures: a missed expectation becomes a <failure> and a load
  // failure becomes an <error>. The top-level file gets the classname "tv-replay", while files
  // under sub/ get "sub".
  EXPECT_EQ(readFile(dir / "j.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites tests=\"3\" failures=\"1\" errors=\"1\" skipped=\"0\">\n"
            "  <testsuite name=\"corpus\" tests=\"3\" failures=\"1\" errors=\"1\" "
            "skipped=\"0\">\n"
            "    <testcase classname=\"tv-replay\" name=\"corpus/one.wav\"/>\n"
            "    <testcase classname=\"sub\" name=\"corpus/sub/bad.wav\">\n"
            "      <error type=\"load\" message=\"" +
                std::string(kTwentyFourBitError) +
                "\"/>\n"
                "    </testcase>\n"
                "    <testcase classname=\"sub\" name=\"corpus/sub/three.wav\">\n"
                "      <failure type=\"expectation\" message=\"observed=3 expected=2 (tolerance "
                "+/-0)\">triggers at 0.11s 0.51s 0.91s</failure>\n"
                "    </testcase>\n"
                "  </testsuite>\n"
                "</testsuites>\n");
  // Apart from the corpus and the manifest, only the two requested outputs exist: nothing was
  // written for --config or --profile, and no temporary file is left beside them.
  EXPECT_EQ(tv::test::namesIn(dir.path()),
            (std::vector<std::string>{"corpus", "j.xml", "manifest.json", "r.json"}));
}

TEST(CliRun, OnlyAMissedExpectationGivesStatus1AndQuietKeepsWarnings) {
  TempDir dir;
  writeFile(dir / "corpus" / "two.wav", burstsWav(2));
  // A bare JSON array is accepted as a manifest, besides the {"files": [...]} form used above.
  writeFile(dir / "m.json", std::string(R"([{"wav": "two.wav", "expected_triggers": 1},
                                             {"wav": "x/two.wav", "expected_triggers": 2}])"));
  const ChildRun run = runTool(dir.path(), {"run", "corpus", "--manifest", "m.json", "--quiet"});
  // Status 1 is returned only when every file loaded and at least one expectation was missed.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // --quiet empties stdout but keeps warnings on stderr.
  EXPECT_EQ(run.err, "warning: manifest entry matches no file: x/two.wav\n");
}

TEST(CliRun, EachFileStartsCleanUnlessCarryStateIsGiven) {
  TempDir dir;
  // a.wav ends with one loud block: 10 ms of the 20 ms needed, so the state machine is left arming.
  // b.wav opens with one loud block: alone it never triggers, carried over it completes the 20 ms.
  writeFile(dir / "corpus" / "a.wav", blocksWav("....#"));
  writeFile(dir / "corpus" / "b.wav", blocksWav("#...."));
  // Files sorted by name replay a.wav first. Without --carry-state each file starts from a fresh
  // state machine, so neither file reaches 20 ms above the threshold.
  const ChildRun fresh = runTool(dir.path(), {"run", "corpus"});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.out,
            "PASS  corpus/a.wav  observed=0 expected=n/a (tolerance +/-0)\n"
            "PASS  corpus/b.wav  observed=0 expected=n/a (tolerance +/-0)\n"
            "Replay corpus: 2/2 passed\n"
            "Summary: files=2 passed=2 missed=0 load_errors=0 unmatched_manifest_entries=0\n");
  // -q suppresses the PASS and summary lines while -v still prints the TRIGGER line.
  const ChildRun carried = runTool(dir.path(), {"run", "corpus", "--carry-state", "-v", "-q"});
  EXPECT_EQ(carried.status, 0);
  // The trigger is timed from the start of b.wav (t=0s): the state carried from a.wav's last block
  // completes the 20 ms at b.wav's first block.
  EXPECT_EQ(carried.out, "TRIGGER  corpus/b.wav  t=0s  confidence=0.799313\n");
}

TEST(CliRun, DetectorOptionsChangeTheCount) {
  TempDir dir;
  // A 30 ms sound, a 50 ms dip, a 30 ms sound.
  writeFile(dir / "s.wav", blocksWav("###.....###"));
  struct Case {
    std::vector<std::string> options;
    const char* line;
  } cases[] = {
      // the dip is shorter than the 100 ms release
      {{}, "PASS  s.wav  observed=1 expected=n/a (tolerance +/-0)\n"},
      // now it releases
      {{"--release", "40"}, "PASS  s.wav  observed=2 expected=n/a (tolerance +/-0)\n"},
      // no sound lasts 40 ms
      {{"--min-above", "40"}, "PASS  s.wav  observed=0 expected=n/a (tolerance +/-0)\n"},
      // -12 dBFS maps to 0
      {{"--ceiling-db", "-6", "--floor-db", "-11"},
       "PASS  s.wav  observed=0 expected=n/a (tolerance +/-0)\n"},
      // confidence 0.799313 stays below
      {{"--on-threshold", "0.8"}, "PASS  s.wav  observed=0 expected=n/a (tolerance +/-0)\n"},
  };
  // Each case runs the tool again on the same file, so the cases are independent of one another.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", "s.wav"};
    // The options go after the path, in the order the case gives them.
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const ChildRun run = runTool(dir.path(), args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.line);
  }
}

// ---- run on one file ---------------------------------------------------------------------------

TEST(CliRun, SingleFileIsJudgedAgainstExpectAndReportedInTheSingleForm) {
  TempDir dir;
  writeFile(dir / "two.wav", burstsWav(2));
  // The check is |observed - expected| <= tolerance: |2 - 3| = 1 <= 1, so two triggers pass
  // against an expectation of 3.
  const ChildRun pass = runTool(dir.path(), {"run", "two.wav", "--expect", "3", "--tolerance", "1",
                                             "--report", "r.json", "--junit", "j.xml"});
  EXPECT_EQ(pass.status, 0);
  EXPECT_EQ(pass.out, "PASS  two.wav  observed=2 expected=3 (tolerance +/-1)\n");
  EXPECT_EQ(pass.err, "");
  const json report = readJson(dir / "r.json");
  EXPECT_EQ(report["summary"], json::parse(R"({"failed": 0, "passed": 1, "total": 1})"));
  EXPECT_EQ(report["files"][0]["expected_triggers"], 3);
  // For a single file, the JUnit testsuite is named after the file rather than after a corpus
  // directory.
  EXPECT_NE(readFile(dir / "j.xml").find("<testsuite name=\"two.wav\" tests=\"1\" failures=\"0\""),
            std::string::npos);

  // The tolerance defaults to 0, so the same two triggers now fail with status 1.
  const ChildRun fail = runTool(dir.path(), {"run", "two.wav", "--expect", "3"});
  EXPECT_EQ(fail.status, 1);
  EXPECT_EQ(fail.out, "FAIL  two.wav  observed=2 expected=3 (tolerance +/-0)\n");

  writeFile(dir / "bad.wav", twentyFourBitWav());
  // A load failure gives status 2 even with --expect 0, and no PASS or FAIL line is printed.
  const ChildRun bad = runTool(dir.path(), {"run", "bad.wav", "--expect", "0"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "error: bad.wav: " + std::string(kTwentyFourBitError) + "\n" +
                         twentyFourBitHint("bad.wav"));
}

// ---- bad usage, missing inputs ----------------------------------------------------------------

TEST(CliUsage, BadUsageWritesOneLineNamingTheProblemAndTheHintAndNothingElse) {
  TempDir dir;
  writeFile(dir / "corpus" / "one.wav", burstsWav(1));
  writeFile(dir / "m.json", std::string("[]"));
  // Each case's error line is followed by one usage line for the subcommand concerned; the "run"
  // cases share this one.
  const std::string run_hint =
      "usage: tv-replay run [OPTIONS] PATH  (more: tv-replay run --help)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{},
       "tv-replay: A subcommand is required\n"
       "usage: tv-replay check|run|demo|diff|merge|html|mix ...  (more: tv-replay --help)\n"},
      {{"replay", "corpus"},
       "tv-replay: unknown command: replay\n"
       "usage: tv-replay check|run|demo|diff|merge|html|mix ...  (more: tv-replay --help)\n"},
      {{"check"},
       "tv-replay: PATH is required\n"
       "usage: tv-replay check [OPTIONS] PATH...  (more: tv-replay check --help)\n"},
      {{"run", "corpus", "--target-rate", "0"},
       "tv-replay: --target-rate: value 0 is not a number from 1 to 384000\n" + run_hint},
      {{"run", "corpus", "--bogus"},
       "tv-replay: The following argument was not expected: --bogus\n" + run_hint},
      {{"run", "corpus", "--tolerance", "1"},
       "tv-replay: --tolerance requires --expect\n" + run_hint},
      {{"run", "corpus", "--floor-db", "-10", "--ceiling-db", "-20"},
       "tv-replay: --floor-db -10 must lie below --ceiling-db -20\n" + run_hint},
      {{"run", "corpus", "--expect", "1"},
       "tv-replay: --expect needs a single file; corpus is a directory (use --manifest)\n" +
           run_hint},
      {{"run", "corpus/one.wav", "--manifest", "m.json"},
       "tv-replay: --manifest needs a corpus directory; corpus/one.wav is a file (use --expect)\n" +
           run_hint},
      {{"run", "corpus", "--report", "r.json", "--junit", "./r.json"},
       "tv-replay: --junit names the same file as --report: ./r.json\n" + run_hint},
  };
  // Every case must return status 64, print nothing on stdout and write exactly the expected two
  // lines on stderr.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildRun run = runTool(dir.path(), c.args);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // None of the refused runs created a file, including the case that named r.json twice.
  EXPECT_EQ(tv::test::namesIn(dir.path()), (std::vector<std::string>{"corpus", "m.json"}));
}

TEST(CliUsage, HelpAndVersionGoToStdoutWithStatus0) {
  TempDir dir;
  const ChildRun help = runTool(dir.path(), {"run", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // The option help shows each default after "=", and the last text checks that a description
  // wraps across lines.
  for (const char* text :
       {"Usage: tv-replay run [OPTIONS] PATH", "--on-threshold C=0.5", "--min-above MS=20",
        "--release MS=100", "--carry-state", "whole\nmilliseconds, truncated"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  const ChildRun top = runTool(dir.path(), {"--help"});
  EXPECT_EQ(top.status, 0);
  // The top-level help lists the exit statuses; the test checks the line for status 66.
  EXPECT_NE(top.out.find("  66  a PATH or the manifest cannot be found, read or parsed, or no "
                         "recordings were found\n"),
            std::string::npos);
  const ChildRun version = runTool(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tv-replay 0.1.0\n");
}

TEST(CliInputs, MissingPathOrUnreadableManifestStopsWith66BeforeAnyReplay) {
  TempDir dir;
  writeFile(dir / "corpus" / "one.wav", burstsWav(1));
  // The trailing comma makes the manifest invalid JSON, so the parser's own message follows the
  // path.
  writeFile(dir / "broken.json", std::string("[{\"wav\": \"one.wav\",]"));
  // A directory carrying a .json name, for the manifest-is-a-directory case.
  fs::create_directories(dir / "folder.json");
  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  } cases[] = {
      {{"run", "nowhere"}, "tv-replay: no such file or directory: nowhere\n"},
      {{"check", "corpus", "nowhere.wav"}, "tv-replay: no such file or directory: nowhere.wav\n"},
      {{"run", "corpus", "--manifest", "none.json"}, "tv-replay: manifest not found: none.json\n"},
      // The reader's own message follows the path.
      {{"run", "corpus", "--manifest", "broken.json"},
       "tv-replay: cannot read manifest broken.json: [json.exception.parse_error.101]"},
      {{"run", "corpus", "--manifest", "folder.json"},
       "tv-replay: cannot read manifest folder.json: is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    // --report is added to every case so the test can check that stopping before the replay leaves
    // no report behind.
    args.insert(args.end(), {"--report", "r.json"});
    const ChildRun run = runTool(dir.path(), args);
    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.out, "");
    // rfind(prefix, 0) == 0 is a prefix test: the parse error's message goes on past the prefix.
    EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
    // Exactly one newline: each of these failures writes a single line, with no usage hint.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(dir / "r.json"));
  }
}

// ---- outputs: never over an input, never half-written, failures as status 74 ------------------

TEST(CliOutputs, ReportOrJunitOverAnInputIsRefusedAndTheInputKept) {
  TempDir dir;
  writeFile(dir / "corpus" / "one.wav", burstsWav(1));
  writeFile(dir / "m.json", std::string("[]"));
  // A hard link gives the input file a second name. The refusal goes by file identity, since the
  // message names corpus/one.wav and not alias.wav.
  fs::create_hard_link(dir / "corpus" / "one.wav", dir / "alias.wav");
  // The input's bytes are saved so that, after all the refusals, the input can be shown unchanged.
  const std::string wav_bytes = readFile(dir / "corpus" / "one.wav");
  struct Case {
    std::vector<std::string> args;
    std::string err_first_line;
  } cases[] = {
      {{"run", "corpus", "--report", "corpus/one.wav"},
       "tv-replay: --report corpus/one.wav would overwrite the input corpus/one.wav"},
      {{"run", "corpus", "--manifest", "m.json", "--junit", "./m.json"},
       "tv-replay: --junit ./m.json would overwrite the input m.json"},
      {{"run", "corpus", "--junit", "alias.wav"},  // another name of the same file
       "tv-replay: --junit alias.wav would overwrite the input corpus/one.wav"},
      {{"run", "corpus/one.wav", "--report", "corpus/../corpus/one.wav"},
       "tv-replay: --report corpus/../corpus/one.wav would overwrite the input corpus/one.wav"},
      {{"check", "corpus", "--report", "corpus/one.wav"},
       "tv-replay: --report corpus/one.wav would overwrite the input corpus/one.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildRun run = runTool(dir.path(), c.args);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    // Only the first stderr line is compared; the usage hint follows it.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.err_first_line);
  }
  // No refused run touched either input.
  EXPECT_EQ(readFile(dir / "corpus" / "one.wav"), wav_bytes);
  EXPECT_EQ(readFile(dir / "m.json"), "[]");
}

TEST(CliOutputs, AnExistingReportIsReplacedWholeWithNothingLeftBeside) {
  TempDir dir;
  writeFile(dir / "one.wav", burstsWav(1));
  writeFile(dir / "out" / "r.json", std::string("old report"));
  // The old report lies in a subdirectory, so the replacement is checked where the report was
  // asked to go, not in the working directory.
  const ChildRun run = runTool(dir.path(), {"check", "one.wav", "--report", "out/r.json", "-q"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readJson(dir / "out" / "r.json")["summary"]["total"], 1);
  // The directory holds only r.json afterwards: nothing, such as a temporary file, is left beside
  // the report.
  EXPECT_EQ(tv::test::namesIn(dir / "out"), std::vector<std::string>{"r.json"});
}

// ---- progress line -----------------------------------------------------------------------------

constexpr const char* kErase = "\r\033[K";

std::string numberedName(int i) {
  // Zero-padding below 10 keeps names in numeric order when sorted: numberedName(4) is "f04.wav"
  // and numberedName(11) is "f11.wav".
  return "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".wav";
}

// Twelve files, f00.wav to f11.wav; f04.wav fails to load.
void writeTwelveFiles(const fs::path& corpus) {
  // Eleven one-burst files and one 24-bit file, so each command ends with status 2.
  for (int i = 0; i < 12; ++i)
    writeFile(corpus / numberedName(i), i == 4 ? twentyFourBitWav() : burstsWav(1));
}

TEST(CliProgress, OnATerminalTheLineUpdatesAndIsClearedBeforeEveryOtherLine) {
  TempDir dir;
  writeTwelveFiles(dir / "corpus");
  for (const char* command : {"run", "check"}) {
    SCOPED_TRACE(command);
    // Only stderr is a terminal; stdout stays redirected and captured.
    const ChildRun run = runTool(dir.path(), {command, "corpus"}, StderrTo::terminal);
    EXPECT_EQ(run.status, 2);
    // The first drawing appears before any file is done. It starts with a carriage return and ends
    // with an erase to the end of the line.
    EXPECT_EQ(run.err.rfind("\r0/12 files  0:00 elapsed\033[K", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\r12/12 files  "), std::string::npos) << run.err;
    // Lines on the redirected stdout leave the progress line alone, and the line is redrawn at
    // most ten times a second: the first drawing, the last, and between them only as time passes
    // (far fewer than one per file; the twelve files take well under a second).
    std::size_t drawings = 0;
    // Each occurrence of "/12 files" is one drawing of the progress line.
    for (std::size_t at = run.err.find("/12 files"); at != std::string::npos;
         at = run.err.find("/12 files", at + 1)) {
      ++drawings;
    }
    // At least the first drawing and the final 12/12 drawing; at most 12, fewer than the thirteen
    // that one drawing per file plus the first would give.
    EXPECT_GE(drawings, 2u) << run.err;
    EXPECT_LT(drawings, 13u) << run.err;
    // The loader's line starts at the left edge of a cleared line.
    const std::string error_line = "error: corpus/f04.wav: " + std::string(kTwentyFourBitError);
    // The error line starts right after an erase, the hint follows it, and the next carriage
    // return begins a redraw of the progress line.
    EXPECT_NE(run.err.find(std::string(kErase) + error_line + "\n" +
                           twentyFourBitHint("corpus/f04.wav") + "\r"),
              std::string::npos)
        << run.err;
    // Nothing is left on the terminal at the end.
    ASSERT_GE(run.err.size(), 4u);
    // The erase sequence is four bytes (carriage return, ESC, '[', 'K'), and it must be the very
    // last thing written, clearing the final drawing.
    EXPECT_EQ(run.err.substr(run.err.size() - 4), kErase);
  }
}

TEST(CliProgress, NoLineWithoutATerminalWithQuietOrForAFewFiles) {
  TempDir dir;
  writeTwelveFiles(dir / "corpus");
  const std::string error_line = "error: corpus/f04.wav: " + std::string(kTwentyFourBitError) +
                                 "\n" + twentyFourBitHint("corpus/f04.wav");
  // With stderr not a terminal there is no progress line, only the error and its hint.
  EXPECT_EQ(runTool(dir.path(), {"run", "corpus"}).err, error_line);
  // On a terminal, -q also suppresses the progress line.
  EXPECT_EQ(runTool(dir.path(), {"run", "corpus", "-q"}, StderrTo::terminal).err, error_line);

  // Removing f05.wav to f11.wav leaves f00.wav to f04.wav. With five files, even on a terminal, no
  // progress line is drawn.
  for (int i = 5; i < 12; ++i) fs::remove(dir / "corpus" / numberedName(i));  // five are left
  EXPECT_EQ(runTool(dir.path(), {"run", "corpus"}, StderrTo::terminal).err, error_line);
}

}  // namespace
