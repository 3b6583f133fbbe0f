// Tests of the tv-replay tool's parts on their own: the reference detector and state machine, the
// command-line parser, the progress line, the JUnit writer, the safe file writer, the lookup of
// unmatched manifest entries and the demo corpus's samples.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/demo_corpus.h"
#include "cli/json_report.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report_file.h"
#include "cli/run_command.h"
#include "cli/run_journal.h"
#include "cli/verdict.h"
#include "detectors/reference.h"
#include "eval/junit.h"
#include "replay/report.h"
#include "run/plan.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tv::test::readFile;
using tv::test::TempDir;
using tv::test::writeFile;
using namespace tv::cli;
using tv::BlockEnergyDetector;
using tv::CorpusPlan;
using tv::EnergySettings;
using tv::JunitCaseInfo;
using tv::junitClassname;
using tv::JunitEvaluation;
using tv::junitXml;
using tv::planCorpus;
using tv::PlannedFile;
using tv::ThresholdTrigger;
using tv::TriggerSettings;
using tv::xmlEscape;

// ---- Reference detector ------------------------------------------------------------------------

float confidenceOf(const std::vector<float>& block, const EnergySettings& settings = {}) {
  // A fresh detector per call, so no state carries from one case to the next; only the confidence
  // of this single block is read.
  BlockEnergyDetector detector(settings);
  return detector.processBlock(block.data(), block.size()).confidence;
}

// Each case's confidence is the block's mean-square level in dB placed between floor and ceiling
// (by default -60 and 0) and clipped to 0..1; for +-0.5 the mean square is 0.25, i.e. -6.0206 dB,
// and (60 - 6.0206) / 60 = 0.8996567.
TEST(BlockEnergyDetector, ConfidenceFollowsTheBlockLevelBetweenFloorAndCeiling) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> block;
    EnergySettings settings;
    float confidence;
  } cases[] = {
      {"full scale: 0 dB", std::vector<float>(480, 1.0f), {}, 1.0f},
      {"0.1: -20 dB, 40/60 of the way", std::vector<float>(480, 0.1f), {}, 0.6666667f},
      {"+-0.5 square: -6.0206 dB", {0.5f, -0.5f, 0.5f, -0.5f}, {}, 0.8996567f},
      // Mean square 3/7: -3.67977 dB. Seven samples: the last three come after the groups of four.
      {"samples past the last group of four", {0, 0, 0, 0, 1, 1, 1}, {}, 0.9386705f},
      {"0.001: -60 dB, the floor", std::vector<float>(10, 0.001f), {}, 0.0f},
      {"below the floor", std::vector<float>(10, 0.0001f), {}, 0.0f},
      {"silence", std::vector<float>(480, 0.0f), {}, 0.0f},
      {"above full scale: clipped to 1", std::vector<float>(3, 2.0f), {}, 1.0f},
      {"NaN counts as silence", {0.5f, nan}, {}, 0.0f},
      // 0.05 is -26.0206 dB: 13.9794 of the 20 dB from -40 to -20.
      {"own floor and ceiling", std::vector<float>(480, 0.05f), {-40.0, -20.0}, 0.6989700f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tolerance of 1e-6 absorbs float rounding in the logarithm; the expected values carry
    // seven decimals.
    EXPECT_NEAR(confidenceOf(c.block, c.settings), c.confidence, 1e-6f);
  }
}

// ---- Trigger state machine ---------------------------------------------------------------------

struct Step {
  // Confidence fed to the trigger for one block.
  float confidence;
  // Length of that block in milliseconds; a block of 0 adds no time above or below.
  std::int64_t dt;
  // The cases use 0 with no sound, 1 while the time above builds up and 3 once triggered.
  std::int32_t state;  // expected after the update
};

// Checks the state after each update rather than only at the end, and the trace names the step
// that went wrong.
void runSteps(ThresholdTrigger& trigger, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    trigger.update(steps[i].confidence, steps[i].dt);
    EXPECT_EQ(trigger.currentState(), steps[i].state);
  }
}

// Sequences of 10 ms blocks with the defaults: threshold 0.5, 20 ms above, 100 ms release.
TEST(ThresholdTrigger, ArmsTriggersHoldsThroughShortDipsAndReleases) {
  const float hi = 0.6f;
  const float lo = 0.4f;
  // With the defaults, 10 ms above gives 1 and 20 ms gives 3; nine blocks below make 90 ms, short
  // of the 100 ms release, so the state stays 3.
  std::vector<Step> dip_then_back = {{hi, 10, 1}, {hi, 10, 3}};
  for (int i = 0; i < 9; ++i) dip_then_back.push_back({lo, 10, 3});  // 90 ms: still triggered
  dip_then_back.push_back({hi, 10, 3});
  dip_then_back.push_back({lo, 10, 3});  // the time below starts from 0 again
  dip_then_back.push_back({lo, 10, 3});
  // After two blocks above and nine below (90 ms), the tenth below reaches 100 ms and returns to
  // 0; one more block above arms again rather than triggering at once.
  std::vector<Step> release = {{hi, 10, 1}, {hi, 10, 3}};
  for (int i = 0; i < 9; ++i) release.push_back({lo, 10, 3});
  release.push_back({lo, 10, 0});  // the 100th ms below
  release.push_back({hi, 10, 1});  // a new sound arms again
  struct Case {
    const char* name;
    // Braced as threshold, minimum time above in ms and release in ms, as the "no minimum" and "no
    // release" cases show.
    TriggerSettings settings;
    std::vector<Step> steps;
  } cases[] = {
      {"two blocks above trigger", {}, {{hi, 10, 1}, {hi, 10, 3}, {hi, 10, 3}}},
      {"a dip while arming starts over", {}, {{hi, 10, 1}, {lo, 10, 0}, {hi, 10, 1}, {hi, 10, 3}}},
      {"the threshold itself counts as above", {}, {{0.5f, 10, 1}, {0.5f, 10, 3}}},
      {"a block of 0 ms adds no time", {}, {{hi, 10, 1}, {hi, 0, 1}, {hi, 10, 3}}},
      {"dips shorter than the release", {}, dip_then_back},
      {"release after 100 ms below", {}, release},
      {"no minimum: the first block triggers", {0.5f, 0, 100}, {{hi, 10, 3}}},
      {"no release: the first block below ends it", {0.5f, 20, 0}, {{hi, 20, 3}, {lo, 10, 0}}},
      {"NaN is below any threshold", {0.0f, 0, 100}, {{std::nanf(""), 10, 0}}},
  };
  // In the 0 ms case, 10 + 0 ms stays short of 20 and the next 10 ms completes it; with a
  // threshold of 0, NaN still counts as below and the state stays 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThresholdTrigger trigger(c.settings);
    runSteps(trigger, c.steps);
  }
}

TEST(ThresholdTrigger, ResetReturnsToIdleWithNoTimeCarried) {
  ThresholdTrigger trigger(TriggerSettings{});
  runSteps(trigger, {{0.6f, 10, 1}});
  // Reset drops the 10 ms already spent above, so triggering again needs the full 20 ms.
  trigger.reset();
  EXPECT_EQ(trigger.currentState(), 0);
  runSteps(trigger, {{0.6f, 10, 1}, {0.6f, 10, 3}});  // 10 ms again, not 20
  trigger.reset();
  runSteps(trigger, {{0.4f, 10, 0}});  // no release pending either
}

// ---- Command line ------------------------------------------------------------------------------

CommandLine parse(std::vector<std::string> args) {
  // argv[0] is the program name that error messages begin with; the pointers point into args,
  // which lives until parseCommandLine returns.
  args.insert(args.begin(), "tv-replay");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(ParseCommandLine, RunOptionsLandInTheirRecord) {
  // One run command with every option, each checked below in its own field; -q and -v given
  // together are both kept.
  const CommandLine line = parse({"run",
                                  "corpus",
                                  "--manifest",
                                  "m.json",
                                  "--report",
                                  "r.json",
                                  "--junit",
                                  "j.xml",
                                  "--config",
                                  "c.yaml",
                                  "--profile",
                                  "p.json",
                                  "--target-rate",
                                  "16000",
                                  "--max-duration",
                                  "30",
                                  "-q",
                                  "-v",
                                  "--floor-db",
                                  "-70",
                                  "--ceiling-db",
                                  "-10",
                                  "--on-threshold",
                                  "0.25",
                                  "--min-above",
                                  "40",
                                  "--release",
                                  "250",
                                  "--carry-state"});
  ASSERT_EQ(line.command, Command::run);
  EXPECT_EQ(line.error, "");
  const RunOptions& run = line.run;
  EXPECT_EQ(run.path, "corpus");
  EXPECT_EQ(run.manifest, "m.json");
  EXPECT_EQ(run.report, "r.json");
  EXPECT_EQ(run.junit, "j.xml");
  EXPECT_EQ(run.cfg.config_path, "c.yaml");
  EXPECT_EQ(run.cfg.profile_path, "p.json");
  EXPECT_EQ(run.cfg.target_rate, 16000u);
  EXPECT_EQ(run.cfg.max_duration_s, 30);
  EXPECT_TRUE(run.cfg.quiet);
  EXPECT_TRUE(run.cfg.verbose);
  EXPECT_EQ(run.energy.floor_db, -70.0);
  EXPECT_EQ(run.energy.ceiling_db, -10.0);
  EXPECT_EQ(run.trigger.on_threshold, 0.25f);
  EXPECT_EQ(run.trigger.min_above_ms, 40);
  EXPECT_EQ(run.trigger.release_ms, 250);
  EXPECT_TRUE(run.carry_state);
  // With no --expect, run.expect tests false, so the run has no count to compare against.
  EXPECT_FALSE(run.expect);
}

TEST(ParseCommandLine, DefaultsAndTheOtherCommands) {
  const CommandLine run = parse({"run", "one.wav", "--expect", "2", "--tolerance", "1"});
  ASSERT_EQ(run.command, Command::run);
  EXPECT_EQ(run.run.expect, 2);
  EXPECT_EQ(run.run.tolerance, 1);
  // Defaults when not given: a 48000 target rate, a 600 s maximum duration, no carried state and
  // no report.
  EXPECT_EQ(run.run.cfg.target_rate, 48000u);
  EXPECT_EQ(run.run.cfg.max_duration_s, 600);
  EXPECT_FALSE(run.run.carry_state);
  EXPECT_TRUE(run.run.report.empty());

  const CommandLine check = parse({"check", "a.wav", "dir", "--report", "r.json"});
  ASSERT_EQ(check.command, Command::check);
  // Check takes several paths, kept in the order given.
  EXPECT_EQ(check.check.paths, (std::vector<fs::path>{"a.wav", "dir"}));
  EXPECT_EQ(check.check.report, "r.json");

  const CommandLine demo = parse({"demo", "out"});
  ASSERT_EQ(demo.command, Command::demo);
  EXPECT_EQ(demo.demo.dir, "out");
}

// Ranges: threshold 0..1, times and counts 0..2147483647, --jobs 1..4096; a floor of 0 equals the
// default ceiling of 0 and is refused because it must lie strictly below.
TEST(ParseCommandLine, ValuesOutsideTheirRangeAreUsageErrorsNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    const char* first_line;
  } cases[] = {
      {{"run", "c", "--on-threshold", "1.5"},
       "tv-replay: --on-threshold: value 1.5 is not a number from 0 to 1"},
      {{"run", "c", "--min-above", "-1"},
       "tv-replay: --min-above: value -1 is not a number from 0 to 2147483647"},
      {{"run", "c", "--release", "x"},
       "tv-replay: --release: value x is not a number from 0 to 2147483647"},
      {{"check", "c", "--max-duration", "-1"},
       "tv-replay: --max-duration: value -1 is not a number from 0 to 2147483647"},
      {{"run", "c", "--jobs", "0"}, "tv-replay: --jobs: value 0 is not a number from 1 to 4096"},
      {{"run", "c", "--expect", "-2"},
       "tv-replay: --expect: value -2 is not a number from 0 to 2147483647"},
      {{"run", "c", "--floor-db", "0"}, "tv-replay: --floor-db 0 must lie below --ceiling-db 0"},
      {{"demo"}, "tv-replay: DIR is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const CommandLine line = parse(c.args);
    // Every refused value leaves the command none, with usage status 64 and nothing meant for
    // standard output.
    EXPECT_EQ(line.command, Command::none);
    EXPECT_EQ(line.exit_status, 64);
    EXPECT_EQ(line.output, "");
    // find returns npos on a one-line message, and substr then keeps the whole text.
    EXPECT_EQ(line.error.substr(0, line.error.find('\n')), c.first_line);
  }
}

// ---- Progress line -----------------------------------------------------------------------------

TEST(Progress, TextShowsCountElapsedAndAnEstimateWhileFilesRemain) {
  // The estimate is elapsed / done x left: 5 s / 10 x 20 = 10 s; it is left out with no files done
  // and with none left.
  EXPECT_EQ(progressText(0, 30, 0.0), "0/30 files  0:00 elapsed");
  // 10 files in 5 s: the 20 left take about 10 s more.
  EXPECT_EQ(progressText(10, 30, 5.0), "10/30 files  0:05 elapsed  about 0:10 left");
  EXPECT_EQ(progressText(30, 30, 65.5), "30/30 files  1:05 elapsed");
  // Seconds are truncated, not rounded, so 59.99 shows 0:59; hours appear only from 3600 s on
  // (3725 s is 1:02:05), and a negative time shows as 0:00.
  EXPECT_EQ(clockText(59.99), "0:59");
  EXPECT_EQ(clockText(3725.0), "1:02:05");
  EXPECT_EQ(clockText(-1.0), "0:00");
}

TEST(Progress, OnlyOnATerminalWithoutQuietAndForTenFilesOrMore) {
  // The arguments are terminal, quiet and file count; progress needs a terminal, no quiet and at
  // least ten files.
  EXPECT_TRUE(wantsProgress(true, false, 10));
  EXPECT_FALSE(wantsProgress(true, false, 9));
  EXPECT_FALSE(wantsProgress(false, false, 1000));
  EXPECT_FALSE(wantsProgress(true, true, 1000));
}

TEST(Progress, LineIsClearedOnceBeforeTheNextWriteThroughEitherStream) {
  // terminal stands for the screen where the line is drawn; other stands for a second stream, such
  // as standard output, that shares that screen.
  std::stringbuf terminal;
  std::stringbuf other;
  ProgressLine line(terminal);
  // Each clearing buffer forwards to its own target but, before the first write while the line is
  // shown, erases the line on the terminal with "\r\033[K".
  ClearingBuffer through_terminal(terminal, line);
  ClearingBuffer through_other(other, line);
  std::ostream err(&through_terminal);
  std::ostream out(&through_other);

  err << "before\n";  // nothing drawn yet: nothing to clear
  line.draw("1/20 files");
  // The two lines through the other stream cause one clear only, written to the terminal; the line
  // then counts as hidden until the next draw.
  out << "PASS  a.wav\n"
      << "PASS  b.wav\n";
  line.draw("2/20 files");
  err << 'e' << "rror\n";  // a single character clears too
  // Each draw writes a carriage return, the text and "\033[K", which wipes what a longer earlier
  // text left behind.
  EXPECT_EQ(terminal.str(),
            "before\n"
            "\r1/20 files\033[K"
            "\r\033[K"
            "\r2/20 files\033[K"
            "\r\033[K"
            "error\n");
  // The other stream gets only its own text; every clear went to the terminal.
  EXPECT_EQ(other.str(), "PASS  a.wav\nPASS  b.wav\n");
  // The last write cleared the line, so nothing is left shown.
  EXPECT_FALSE(line.shown());
}

TEST(Progress, DisabledRunProgressLeavesTheStreamsAlone) {
  std::streambuf* const out = std::cout.rdbuf();
  std::streambuf* const err = std::cerr.rdbuf();
  {
    // Disabled: neither std::cout nor std::cerr gets a new buffer.
    RunProgress progress(100, false);
    progress.fileDone();
    EXPECT_EQ(std::cout.rdbuf(), out);
    EXPECT_EQ(std::cerr.rdbuf(), err);
  }
  {
    // StreamCapture keeps whatever the enabled progress writes to std::cerr out of the test's own
    // output.
    tv::test::StreamCapture capture(std::cerr);
    // With the third argument true, std::cout's buffer is replaced, so ordinary output clears the
    // line first.
    RunProgress progress(100, true, true);
    EXPECT_NE(std::cout.rdbuf(), out);
    progress.fileDone();
  }
  {
    // A redirected stdout never meets the line on the terminal, so it is left alone.
    tv::test::StreamCapture capture(std::cerr);
    RunProgress progress(100, true, false);
    EXPECT_EQ(std::cout.rdbuf(), out);
  }
  // Leaving each scope puts both buffers back, in the enabled cases too.
  EXPECT_EQ(std::cout.rdbuf(), out);
  EXPECT_EQ(std::cerr.rdbuf(), err);
}

// ---- JUnit XML ---------------------------------------------------------------------------------

TEST(XmlEscape, MarkupIsEscapedAndWhatXmlCannotHoldIsReplaced) {
  // The UTF-8 encoding of U+FFFD, the replacement character each rejected byte becomes.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  } cases[] = {
      {"markup", "a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d&apos;"},
      {"white space kept as references", "t\tn\nr\r", "t&#9;n&#10;r&#13;"},
      {"other control characters",
       std::string("a\x01"
                   "b\0c",
                   5),
       "a" + fffd + "b" + fffd + "c"},
      {"UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"Latin-1 byte", "caf\xE9.wav", "caf" + fffd + ".wav"},
      {"sequence cut short at the end", "x\xC3", "x" + fffd},
      {"overlong slash, byte by byte", "\xC0\xAF", fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"U+FFFE is no XML character", "\xEF\xBF\xBE", fffd + fffd + fffd},
      {"U+FFFD itself is kept", fffd, fffd},
  };
  // Tab, newline and CR become numeric references; other control characters, NUL included, and
  // each byte of an invalid, overlong, surrogate, out-of-range or U+FFFE sequence become one
  // U+FFFD each, so "\xC0\xAF" gives two. The length 5 in the control case keeps the embedded NUL
  // at which a C string would end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xmlEscape(c.text), c.escaped);
  }
}

TEST(JunitXml, OneTestcasePerResultWithFailuresErrorsAndSkipsCounted) {
  tv::ReplayResult passed;
  passed.wav = "c/a&b.wav";
  passed.expected_triggers = 0;
  tv::ReplayResult unjudged;  // loaded, no expectation
  unjudged.wav = "c/u.wav";
  unjudged.observed_triggers = 1;
  tv::ReplayResult missed;
  missed.wav = "c/<m>.wav";
  missed.pass = false;
  missed.exit_code = 1;
  missed.expected_triggers = 0;
  missed.observed_triggers = 2;
  // These trigger times, 0.25 and 1.5 s, appear in the failure body as "0.25s 1.5s".
  missed.triggers = {tv::TriggerEvent{0.25, 0.9f}, tv::TriggerEvent{1.5, 0.8f}};
  tv::ReplayResult unloaded;
  unloaded.wav = "c/e.wav";
  unloaded.pass = false;
  unloaded.exit_code = 2;
  // The load error is escaped into the message attribute, its quotes becoming &quot;.
  unloaded.error = "unsupported \"x\"";
  tv::ReplayResult missed_without_triggers;
  missed_without_triggers.wav = "c/n.wav";
  missed_without_triggers.pass = false;
  missed_without_triggers.exit_code = 1;
  missed_without_triggers.expected_triggers = 3;
  // Expected 3 with tolerance 1 and no observed triggers: 0 lies outside 2..4, so this fails with
  // the body "no triggers".
  missed_without_triggers.tolerance = 1;

  // Failures are the two expectation misses, the error is the unloaded file and the skip is the
  // file with no expectation; testcases follow the order of the results, and names are escaped.
  EXPECT_EQ(
      junitXml("c", {passed, missed, unloaded, missed_without_triggers, unjudged}),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites tests=\"5\" failures=\"2\" errors=\"1\" skipped=\"1\">\n"
      "  <testsuite name=\"c\" tests=\"5\" failures=\"2\" errors=\"1\" skipped=\"1\">\n"
      "    <testcase classname=\"tv-replay\" name=\"c/a&amp;b.wav\"/>\n"
      "    <testcase classname=\"tv-replay\" name=\"c/&lt;m&gt;.wav\">\n"
      "      <failure type=\"expectation\" message=\"observed=2 expected=0 (tolerance +/-0)\">"
      "triggers at 0.25s 1.5s</failure>\n"
      "    </testcase>\n"
      "    <testcase classname=\"tv-replay\" name=\"c/e.wav\">\n"
      "      <error type=\"load\" message=\"unsupported &quot;x&quot;\"/>\n"
      "    </testcase>\n"
      "    <testcase classname=\"tv-replay\" name=\"c/n.wav\">\n"
      "      <failure type=\"expectation\" message=\"observed=0 expected=3 (tolerance +/-1)\">"
      "no triggers</failure>\n"
      "    </testcase>\n"
      "    <testcase classname=\"tv-replay\" name=\"c/u.wav\">\n"
      "      <skipped message=\"no expectation for this file\"/>\n"
      "    </testcase>\n"
      "  </testsuite>\n"
      "</testsuites>\n");
  // An empty run still writes both elements, with every count at 0.
  EXPECT_EQ(junitXml("empty", {}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites tests=\"0\" failures=\"0\" errors=\"0\" skipped=\"0\">\n"
            "  <testsuite name=\"empty\" tests=\"0\" failures=\"0\" errors=\"0\" "
            "skipped=\"0\">\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

// The classname is the key's folder path with slashes turned into dots; dots already in a folder
// name pass through unchanged, and a key without a folder gets the tool's name.
TEST(JunitXml, ClassnameIsTheFolderInTheCorpusAndTimeIsWrittenWhenGiven) {
  struct Case {
    const char* key;
    const char* classname;
  } cases[] = {
      {"alarm/garage/beeps_3.wav", "alarm.garage"},
      {"doorbell/front.wav", "doorbell"},
      {"top.wav", "tv-replay"},  // nothing to group by: the tool's name, as before
      {"v1.2/x.wav", "v1.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(junitClassname(c.key), c.classname);
  }
  tv::ReplayResult passed;
  passed.wav = "c/alarm/a.wav";
  passed.expected_triggers = 1;
  passed.observed_triggers = 1;
  // Rounded to milliseconds; a result without info keeps the defaults.
  JunitCaseInfo timed;
  timed.classname = "alarm";
  timed.time_s = 0.0125;
  // The info list is shorter than the results, so the second result keeps the default classname
  // and has no time; 0.0125 s is printed as 0.013.
  EXPECT_EQ(junitXml("c", {passed, passed}, {timed}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites tests=\"2\" failures=\"0\" errors=\"0\" skipped=\"0\">\n"
            "  <testsuite name=\"c\" tests=\"2\" failures=\"0\" errors=\"0\" skipped=\"0\">\n"
            "    <testcase classname=\"alarm\" name=\"c/alarm/a.wav\" time=\"0.013\"/>\n"
            "    <testcase classname=\"tv-replay\" name=\"c/alarm/a.wav\"/>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

// ---- Safe file writing -------------------------------------------------------------------------

FileWriter textWriter(const std::string& text) {
  // The lambda keeps its own copy of text, so the writer stays valid after the caller's string is
  // gone.
  return [text](const fs::path& path) { return writeTextFile(path, text); };
}

// The run's report is written a file and a trigger at a time; its bytes are those of the whole
// document's dump (the library's writeJsonOutput), whatever the number of files and triggers.
TEST(RunReport, WrittenFileByFileItEqualsTheWholeDocument) {
  TempDir dir;
  tv::ReplayResult loaded;
  loaded.wav = "corpus/a \"b\".wav";
  loaded.triggers = {{0.5, 0.75f, "Triggered"}, {1.25, 1.0f, "Triggered"}};
  loaded.observed_triggers = 2;
  tv::ReplayResult quiet;
  quiet.wav = "corpus/b.wav";
  tv::ReplayResult failed;
  failed.wav = "corpus/c.wav";
  failed.exit_code = 2;
  failed.pass = false;
  failed.error = "WAV open failed";
  tv::ReplayConfig cfg;
  cfg.config_path = "cfg.json";
  // Empty, single and mixed result sets; the last repeats the loaded file around a quiet and a
  // failed one.
  for (const std::vector<tv::ReplayResult>& results :
       {std::vector<tv::ReplayResult>{}, std::vector<tv::ReplayResult>{loaded},
        std::vector<tv::ReplayResult>{loaded, quiet, failed, loaded}}) {
    SCOPED_TRACE(results.size());
    tv::ReplaySummary summary;
    for (const tv::ReplayResult& r : results) {
      summary.results.push_back(r);
      // Keeps the summary's tallies in step with its results, so both writers see the same
      // summary.
      tv::countResult(summary, r);
    }
    ASSERT_TRUE(tv::writeJsonOutput(dir / "whole.json", cfg, summary));
    ASSERT_TRUE(tv::cli::writeRunReport(dir / "run.json", cfg, summary, 0));
    EXPECT_EQ(tv::test::readFile(dir / "run.json"), tv::test::readFile(dir / "whole.json"));
  }
}

TEST(ReplaceFile, NewContentArrivesWholeWithTheUsualModeAndNoTemporaryFileLeft) {
  TempDir dir;
  writeFile(dir / "r.json", std::string("old"));
  // With umask 022 the expected rw-r--r-- is what a file created with the ordinary 0666 mode gets;
  // the previous mask is restored right after the call.
  const mode_t saved_mask = umask(022);
  // replaceFile gives no value on success and the reason as text on failure.
  const std::optional<std::string> failure = replaceFile(dir / "r.json", textWriter("new"));
  umask(saved_mask);
  // The message after << is built only when the check fails, that is when failure holds a value,
  // so *failure is never read on success.
  EXPECT_FALSE(failure) << *failure;
  EXPECT_EQ(readFile(dir / "r.json"), "new");
  EXPECT_EQ(fs::status(dir / "r.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  // Only r.json is left, so the temporary file that held the new content is gone.
  EXPECT_EQ(tv::test::namesIn(dir.path()), std::vector<std::string>{"r.json"});
}

TEST(ReplaceFile, AFailedOrThrowingWriterLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  writeFile(dir / "r.json", std::string("old"));
  struct Case {
    const char* name;
    FileWriter write;
    const char* failure;
  } cases[] = {
      {"writer says no", [](const fs::path& path) { return writeTextFile(path, "half") && false; },
       "write failed"},
      {"writer throws", [](const fs::path&) -> bool { throw std::runtime_error("cannot encode"); },
       "cannot encode"},
  };
  // The first writer writes "half" and then reports false, giving "write failed"; the second
  // throws, and its message becomes the failure; either way the old content remains and r.json is
  // the only name in the folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replaceFile(dir / "r.json", c.write), std::optional<std::string>(c.failure));
    EXPECT_EQ(readFile(dir / "r.json"), "old");
    EXPECT_EQ(tv::test::namesIn(dir.path()), std::vector<std::string>{"r.json"});
  }
}

TEST(ReplaceFile, TargetsThatCannotBeWrittenGiveTheSystemsReason) {
  TempDir dir;
  writeFile(dir / "plain", std::string("x"));
  fs::create_directories(dir / "folder");
  // The reasons are the system's error texts: a path through a plain file, a target that is a
  // folder, and a 300-character name, longer than the usual 255-byte limit on one name.
  EXPECT_EQ(replaceFile(dir / "plain" / "r.json", textWriter("new")),
            std::optional<std::string>("Not a directory"));
  EXPECT_EQ(replaceFile(dir / "folder", textWriter("new")),
            std::optional<std::string>("Is a directory"));
  EXPECT_EQ(replaceFile(dir / std::string(300, 'n'), textWriter("new")),
            std::optional<std::string>("File name too long"));
  // No temporary file is left next to either target, and the folder stays empty.
  EXPECT_EQ(tv::test::namesIn(dir.path()), (std::vector<std::string>{"folder", "plain"}));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(OverwrittenInput, SameFileByAnyNameIsFoundAndOthersAreNot) {
  TempDir dir;
  writeFile(dir / "c" / "a.wav", std::string("a"));
  writeFile(dir / "c" / "b.wav", std::string("b"));
  // The hard link and the symbolic link give other names to a.wav and b.wav.
  fs::create_hard_link(dir / "c" / "a.wav", dir / "hard.wav");
  fs::create_symlink(dir / "c" / "b.wav", dir / "soft.wav");
  const std::vector<fs::path> inputs = {dir / "c" / "a.wav", dir / "c" / "b.wav"};
  struct Case {
    const char* name;
    fs::path target;
    std::optional<fs::path> found;
  } cases[] = {
      {"same path", dir / "c" / "a.wav", inputs[0]},
      {"through ..", dir / "c" / ".." / "c" / "b.wav", inputs[1]},
      {"hard link", dir / "hard.wav", inputs[0]},
      {"symbolic link", dir / "soft.wav", inputs[1]},
      {"another file", dir / "c", std::nullopt},
      {"nothing there", dir / "new.json", std::nullopt},
  };
  // A match is the input as listed in inputs, not the target's spelling; a folder or a missing
  // path gives no match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(overwrittenInput(c.target, inputs), c.found);
  }
}

// ---- Corpus plan -------------------------------------------------------------------------------

// Each planned file as "<path> <expected>+/-<tolerance>", or "<path> none".
std::vector<std::string> planned(const CorpusPlan& plan) {
  // One line per planned file, in the plan's order.
  std::vector<std::string> lines;
  for (const PlannedFile& file : plan.files) {
    lines.push_back(file.wav.string() + " " +
                    (file.expectation ? std::to_string(file.expectation->expected_triggers) +
                                            "+/-" + std::to_string(file.expectation->tolerance)
                                      : "none"));
  }
  return lines;
}

TEST(PlanCorpus, EachFileGetsItsEntryAndKeysNoFileMatchedAreListedInManifestOrder) {
  TempDir dir;
  const fs::path corpus = dir / "c";
  writeFile(corpus / "x" / "a.wav", std::string());
  writeFile(corpus / "b.wav", std::string());
  fs::create_symlink("x/a.wav", corpus / "link.wav");
  tv::Manifest manifest;
  const std::pair<const char*, tv::Expectation> entries[] = {{"zz.wav", {1, 0}},
                                                             {"b.wav", {2, 0}},
                                                             {"a.wav", {3, 0}},
                                                             {"x/a.wav", {4, 1}},
                                                             {"x\\a.wav", {5, 0}}};
  // The map holds each key's expectation, and keys keeps the manifest order that the unmatched
  // list follows.
  for (const auto& [key, expectation] : entries) {
    manifest.expectations[key] = expectation;
    manifest.keys.push_back(key);
  }
  const CorpusPlan plan = planCorpus(manifest, corpus);
  // x/a.wav is found by its relative path before its file name, and so is the link to it (its
  // canonical path); "a.wav" is therefore used by no file, and a backslash separates nothing here.
  EXPECT_EQ(planned(plan),
            (std::vector<std::string>{(corpus / "b.wav").string() + " 2+/-0",
                                      (corpus / "link.wav").string() + " 4+/-1",
                                      (corpus / "x" / "a.wav").string() + " 4+/-1"}));
  // Unmatched keys keep manifest order rather than being sorted.
  EXPECT_EQ(plan.unmatched_keys, (std::vector<std::string>{"zz.wav", "a.wav", "x\\a.wav"}));

  // With an empty manifest every file has no expectation, and no key is left to be unmatched.
  const CorpusPlan without_manifest = planCorpus(tv::Manifest{}, corpus);
  EXPECT_EQ(planned(without_manifest),
            (std::vector<std::string>{(corpus / "b.wav").string() + " none",
                                      (corpus / "link.wav").string() + " none",
                                      (corpus / "x" / "a.wav").string() + " none"}));
  EXPECT_EQ(without_manifest.unmatched_keys, std::vector<std::string>{});
}

// ---- Verdicts ----------------------------------------------------------------------------------

TEST(Verdict, EachKindOfResultGetsItsStatusAndLine) {
  tv::ReplayResult passed;
  passed.wav = "c/p.wav";
  passed.observed_triggers = 2;
  passed.expected_triggers = 3;
  passed.tolerance = 1;
  tv::ReplayResult unjudged;
  unjudged.wav = "c/u.wav";
  unjudged.observed_triggers = 4;
  tv::ReplayResult missed;
  missed.wav = "c/m.wav";
  missed.pass = false;
  missed.exit_code = 1;
  missed.observed_triggers = 10;
  missed.expected_triggers = 1;
  const struct {
    const char* name;
    // A reference to the locals above, which outlive the array.
    const tv::ReplayResult& result;
    int status;
    const char* line;
  } cases[] = {
      {"within tolerance", passed, 0, "PASS  c/p.wav  observed=2 expected=3 (tolerance +/-1)\n"},
      {"no expectation", unjudged, 0, "PASS  c/u.wav  observed=4 expected=n/a (tolerance +/-0)\n"},
      {"missed", missed, 1, "FAIL  c/m.wav  observed=10 expected=1 (tolerance +/-0)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three were loaded, so none counts as a load failure.
    EXPECT_FALSE(failedToLoad(c.result));
    EXPECT_EQ(fileStatus(c.result), c.status);
    EXPECT_EQ(verdictLine(c.result), c.line);
  }

  tv::ReplayResult unloaded;  // as the loader leaves a refused file
  unloaded.wav = "c/e.wav";
  unloaded.pass = false;
  unloaded.exit_code = 2;
  unloaded.error = "file not found";
  EXPECT_TRUE(failedToLoad(unloaded));
  // A load failure gives status 2, above any expectation result.
  EXPECT_EQ(fileStatus(unloaded), 2);
  // The most severe status wins, whatever the order.
  EXPECT_EQ(worstStatus({}), 0);
  EXPECT_EQ(worstStatus({passed, missed, unjudged}), 1);
  EXPECT_EQ(worstStatus({unloaded, missed, passed}), 2);
}

// ---- Demo corpus -------------------------------------------------------------------------------

TEST(DemoSamples, SameSeedSameSamplesAndBurstsStandWellAboveTheNoise) {
  // A recording at 8000 Hz with one channel and two bursts, as the size below works out.
  const DemoRecording recording{"x.wav", "x.wav", 8000, 1, false, 2, 1000.0};
  const std::vector<float> samples = demoSamples(recording, 7);
  // 0.5 s lead-in, two bursts 0.6 s apart, 0.5 s tail: 2.2 s at 8000 Hz.
  ASSERT_EQ(samples.size(), 17600u);
  // The seed alone decides the samples: seed 7 twice gives the same samples, seed 8 gives others.
  EXPECT_TRUE(tv::test::sameSamples(samples, demoSamples(recording, 7)));
  EXPECT_FALSE(tv::test::sameSamples(samples, demoSamples(recording, 8)));

  // RMS over [from_s, to_s), with seconds turned into sample indices at 8000 Hz; indices count
  // samples, which equal frames only because this recording is mono.
  const auto rms = [&](double from_s, double to_s) {
    double sum = 0.0;
    const auto first = static_cast<std::size_t>(from_s * 8000);
    const auto last = static_cast<std::size_t>(to_s * 8000);
    for (std::size_t i = first; i < last; ++i) {
      const auto sample = static_cast<double>(samples[i]);
      sum += sample * sample;
    }
    return std::sqrt(sum / static_cast<double>(last - first));
  };
  EXPECT_NEAR(rms(0.0, 0.5), 0.01, 0.001);  // noise of -40 dBFS
  // Inside the first burst, away from its ramps: the tone's 0.25 / sqrt(2) over the noise.
  EXPECT_NEAR(rms(0.51, 0.64), 0.1768, 0.005);
  EXPECT_NEAR(rms(0.66, 1.1), 0.01, 0.001);  // between the bursts
}

TEST(DemoSamples, StereoHasIndependentNoiseInEachChannel) {
  const DemoRecording recording{"s.wav", "s.wav", 8000, 2, false, 0, 1000.0};
  const std::vector<float> samples = demoSamples(recording, 1);
  // With no bursts, the 0.5 s lead-in and 0.5 s tail make 1 s: 8000 frames of two samples each.
  ASSERT_EQ(samples.size(), 2u * 8000u);  // 1 s of frames, two samples each
  std::size_t equal = 0;
  // Counts frames whose two channels hold the same sample; independent noise makes that rare, so
  // fewer than 10 of 8000 are allowed.
  for (std::size_t i = 0; i < samples.size(); i += 2) equal += samples[i] == samples[i + 1];
  EXPECT_LT(equal, 10u);
}

// The default journal sits beside the first report written to a file; a report sent to a device
// (/dev/stdout, /dev/null) gets none, where ".journal" would name a new file among the devices.
TEST(JournalPath, BesideTheFirstReportWrittenToAFile) {
  TempDir dir;
  const fs::path file_report = dir.path() / "run.json";
  const fs::path eval_report = dir.path() / "eval.json";
  struct Case {
    fs::path report;
    fs::path eval_report;
    fs::path expected;
  } cases[] = {
      {file_report, eval_report, dir.path() / "run.json.journal"},
      {"", eval_report, dir.path() / "eval.json.journal"},
      {"/dev/stdout", eval_report, dir.path() / "eval.json.journal"},
      {"/dev/null", "", ""},
      {"", "", ""},
  };
  // An empty expected path means no journal: with /dev/null as the report and no evaluation
  // report, or with no reports at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report.string() + " | " + c.eval_report.string());
    RunOptions options;
    options.report = c.report;
    options.evaluation.eval_report = c.eval_report;
    // Only the two report paths are set here; every other option keeps its default.
    EXPECT_EQ(journalPathFor(options), c.expected);
  }
}

}  // namespace
