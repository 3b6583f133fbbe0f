#include "eval/html_report.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/demo_corpus.h"
#include "detectors/reference.h"
#include "eval/html_detectors.h"
#include "replay/trace.h"
#include "replay/version.h"
#include "replay/wav_writer.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::runChild;
using test::TempDir;

// ---- A report of a real run: the demo corpus through the reference detector -------------------

constexpr double kLeadIn_s = 0.5;  // the demo's bursts: 150 ms each, 600 ms apart, from 0.5 s
constexpr double kSpacing_s = 0.6;
constexpr double kBurst_s = 0.15;

// Each burst annotated as an event, except in doorbell/front_door_2.wav (2 bursts): its second
// burst is left out (its trigger becomes a false accept) and an event is annotated in the silent
// tail (a miss).
FileAnnotation annotationOf(const cli::DemoRecording& recording) {
  FileAnnotation annotation;
  const bool faulty = recording.path == "doorbell/front_door_2.wav";
  const std::int32_t annotated = faulty ? 1 : recording.bursts;
  for (std::int32_t i = 0; i < annotated; ++i) {
    const double start = kLeadIn_s + kSpacing_s * i;
    annotation.events.push_back({start, start + kBurst_s, "tone"});
  }
  if (faulty) annotation.events.push_back({1.9, 2.0, "tail"});
  return annotation;
}

std::unique_ptr<TriggerStateMachine> thresholdTrigger(double threshold) {
  TriggerSettings settings;
  settings.on_threshold = static_cast<float>(threshold);
  return std::make_unique<ThresholdTrigger>(settings);
}

EvalFile replayDemoFile(const fs::path& dir, const cli::DemoRecording& recording,
                        const MatchWindow& match, AnnotatedTrace& traced) {
  BlockEnergyDetector detector({});
  ThresholdTrigger trigger({});
  ReplayConfig cfg;
  cfg.quiet = true;
  TraceOptions keep;
  keep.keep_confidences = true;
  keep.keep_levels = true;
  const TracedReplay replay =
      replayFileTraced(dir / recording.path, cfg, detector, trigger, recording.bursts, 0, keep);
  const FileAnnotation annotation = annotationOf(recording);
  EvalFile file;
  file.key = recording.path;
  file.source = {"RIFF", recording.rate, recording.channels,
                 static_cast<std::uint16_t>(recording.float_samples ? 32 : 16)};
  file.duration_s = replay.result.duration_s;
  file.triggers = replay.trace.triggers;
  file.expected_triggers = recording.bursts;
  file.count_pass = replay.result.pass;
  file.scored = true;
  file.score = scoreFile(replay.trace, annotation, match);
  file.verdict = judgeFile(file.score, annotation, replay.result);
  file.timeline = makeTimeline(replay.trace, 2000);
  traced = {file.key, replay.trace, annotation};
  return file;
}

// With a sweep over 0.3 .. 0.9 and a file that did not load.
EvalReport demoReport(const fs::path& dir) {
  EXPECT_EQ(cli::writeDemoCorpus(dir), std::nullopt);
  EvalReport report;
  report.tool_version = kVersion;
  report.settings = {{"detector", {{"floor_db", -60}, {"ceiling_db", 0}}},
                     {"state_machine", {{"on_threshold", 0.5}, {"min_above_ms", 20}}}};
  report.corpus_root = dir.string();
  report.match = {0.1, 0.3};
  std::vector<AnnotatedTrace> traces;
  std::vector<FileScore> scores;
  for (const cli::DemoRecording& recording : cli::demoRecordings()) {
    traces.emplace_back();
    report.files.push_back(replayDemoFile(dir, recording, report.match, traces.back()));
    scores.push_back(report.files.back().score);
  }
  EvalFile broken;
  broken.key = "alarm/broken.wav";
  broken.error = "not a RIFF file";
  broken.count_pass = false;
  report.files.push_back(broken);
  report.metrics = corpusMetrics(scores);
  report.sweep =
      sweepThresholds(traces, report.match, {0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}, thresholdTrigger);
  report.operating_point = OperatingPoint{1000.0, operatingPoint(report.sweep, 1000.0)};
  return report;
}

// The same run against a baseline in which front_door_2.wav had no miss.
HtmlReportOptions withBaseline(const EvalReport& report) {
  EvalReport base = report;
  base.files[0].score.misses.clear();
  HtmlReportOptions options;
  options.rendered_at = "2024-06-11 09:30:00 UTC";
  options.baseline = diffReports(base, report);
  return options;
}

// ---- Headless Chromium -------------------------------------------------------------------------

struct BrowserRun {
  int status = -1;
  std::string out;  // the DOM after scripts ran, with --dump-dom
  std::string log;  // stderr, console messages included
};

// Opens `page` in headless Chromium with a fresh profile and no network, plus `extra` arguments.
BrowserRun openInChromium(const fs::path& page, const std::vector<std::string>& extra) {
  const std::string chromium = TV_CHROMIUM;
  if (chromium.empty() || !fs::exists(chromium)) {
    ADD_FAILURE() << "chromium is not installed; the browser tests need it: run scripts/dev "
                     "test (it installs Debian's chromium) or apt-get install chromium";
    return {};
  }
  TempDir profile;
  std::vector<std::string> argv = {chromium,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.path().string(),
                                   "--enable-logging=stderr",
                                   "--v=0"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("file://" + fs::absolute(page).string());
  const test::ChildRun run = runChild(argv);
  return {run.status, run.out, run.err};
}

// The console's script errors in Chromium's log.
std::vector<std::string> scriptErrors(const std::string& log) {
  std::vector<std::string> errors;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Uncaught") != std::string::npos ||
        line.find("Content Security Policy") != std::string::npos) {
      errors.push_back(line);
    }
  }
  return errors;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The markup of the element whose id is `id`, up to the end of `closing`.
std::string elementById(const std::string& dom, const std::string& id, const std::string& closing) {
  const std::size_t start = dom.find("id=\"" + id + "\"");
  if (start == std::string::npos) return "";
  const std::size_t end = dom.find(closing, start);
  return dom.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The opening tag of the document element, where the page's script leaves its marks.
std::string htmlTag(const std::string& dom) {
  const std::size_t start = dom.find("<html");
  return start == std::string::npos ? "" : dom.substr(start, dom.find('>', start) - start);
}

fs::path writePage(const TempDir& dir, const std::string& name, const std::string& page) {
  const fs::path path = dir / name;
  test::writeFile(path, page);
  return path;
}

TEST(HtmlReportBrowserTest, DemoRunRendersWithItsTimelinesAndRunsItsScript) {
  TempDir dir;
  const EvalReport report = demoReport(dir / "corpus");
  const fs::path page = writePage(dir, "report.html", htmlReport(report, withBaseline(report)));
  const BrowserRun run = openInChromium(page, {"--dump-dom"});
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(scriptErrors(run.log), std::vector<std::string>{});
  EXPECT_NE(htmlTag(run.out).find("data-script=\"ran\""), std::string::npos) << htmlTag(run.out);
  // The page's own load time, for the load benchmark.
  EXPECT_NE(htmlTag(run.out).find("data-ready-ms=\""), std::string::npos) << htmlTag(run.out);

  // Five demo recordings and the file that did not load: six rows, two of them failures
  // (front_door_2.wav's miss and false accept, and the broken file), listed first.
  const std::string table = elementById(run.out, "files", "</table>");
  EXPECT_EQ(occurrences(table, "<tr id=\"r"), 6u);
  EXPECT_EQ(occurrences(table, "<tr id=\"r") - occurrences(table, "class=\"fail"), 4u);
  EXPECT_LT(table.find("doorbell/front_door_2.wav"), table.find("alarm/kitchen/smoke_4.wav"));
  EXPECT_LT(table.find("alarm/broken.wav"), table.find("doorbell/back_door_1.wav"));
  // The script turned each of the 11 column heads into a sort button.
  EXPECT_EQ(occurrences(table, "<button type=\"button\">"), 11u);

  struct Figure {
    std::size_t index;  // in the report's (corpus) order
    std::size_t triggers, hits, misses, false_accepts;
  };
  // One trigger per burst: front_door_2 has 2 (one annotated, one not) and a tail event no
  // trigger reaches; smoke_4 has 4 annotated bursts; hum_0 has none and no events.
  for (const Figure& expected :
       {Figure{0, 2, 1, 1, 1}, Figure{2, 4, 4, 0, 0}, Figure{3, 0, 0, 0, 0}}) {
    SCOPED_TRACE("figure of file " + std::to_string(expected.index));
    const std::string figure =
        elementById(run.out, "t" + std::to_string(expected.index), "</figure>");
    ASSERT_FALSE(figure.empty());
    EXPECT_EQ(occurrences(figure, "class=\"trig\""), expected.triggers);
    EXPECT_EQ(occurrences(figure, "<circle class=\"hit\""), expected.hits);
    EXPECT_EQ(occurrences(figure, "class=\"miss\""), expected.misses);
    EXPECT_EQ(occurrences(figure, "class=\"fa"), expected.false_accepts);
    EXPECT_EQ(occurrences(figure, "class=\"env\""), 1u);
    EXPECT_EQ(occurrences(figure, "class=\"conf\""), 1u);
  }
  // The miss in the tail shows the highest confidence reached in its window.
  EXPECT_NE(elementById(run.out, "t0", "</figure>").find(">peak 0."), std::string::npos);
  // The sweep's curve marks its operating point; the baseline's new miss highlights the row.
  EXPECT_EQ(occurrences(elementById(run.out, "sweep", "</section>"), "<circle class=\"op\""), 1u);
  EXPECT_NE(elementById(run.out, "r0", "</tr>").find("changed: 1 new miss"), std::string::npos);
}

TEST(HtmlReportBrowserTest, ScreenshotIsNotBlank) {
  TempDir dir;
  const EvalReport report = demoReport(dir / "corpus");
  const fs::path page = writePage(dir, "report.html", htmlReport(report, withBaseline(report)));
  const fs::path png = dir / "shot.png";
  const BrowserRun run =
      openInChromium(page, {"--screenshot=" + png.string(), "--window-size=1200,900"});
  ASSERT_EQ(run.status, 0) << run.log;
  const test::ChildRun stats =
      runChild({TV_PYTHON3, TV_SOURCE_DIR "/tests/support/png_colours.py", png.string()});
  ASSERT_EQ(stats.status, 0) << stats.err;
  std::istringstream fields(stats.out);
  int width = 0, height = 0, colours = 0;
  double dominant = 1.0;
  fields >> width >> height >> colours >> dominant;
  EXPECT_EQ(width, 1200);
  EXPECT_EQ(height, 900);
  // Text, figure cards and coloured marks: a blank or single-colour capture has 1 colour and a
  // dominant share of 1.
  EXPECT_GT(colours, 50) << stats.out;
  EXPECT_LT(dominant, 0.97) << stats.out;
}

// The row ids of the table in the order the DOM holds them.
std::vector<std::string> rowOrder(const std::string& dom) {
  std::vector<std::string> ids;
  const std::string table = elementById(dom, "files", "</table>");
  for (std::size_t at = table.find("<tr id=\""); at != std::string::npos;
       at = table.find("<tr id=\"", at + 1)) {
    const std::size_t start = at + 8;
    ids.push_back(table.substr(start, table.find('"', start) - start));
  }
  return ids;
}

// A click on a column head sorts the rows: counts as numbers (10 after 2), rounded figures by
// their exact value, names as text; a cell without a value sorts last.
TEST(HtmlReportBrowserTest, ColumnsSortByTheirValues) {
  struct Row {
    const char* key;
    std::size_t triggers;
    double duration_s;
  };
  EvalReport report;
  for (const Row& row : {Row{"b.wav", 10, 2.00004}, Row{"d.wav", 2, 2.00001}, Row{"a.wav", 1, 3}}) {
    EvalFile file;
    file.key = row.key;
    file.duration_s = row.duration_s;
    file.triggers.assign(row.triggers, TriggerEvent{0.5, 0.9f, "Triggered"});
    report.files.push_back(file);
  }
  EvalFile broken;  // a failure: listed first until the table is sorted
  broken.key = "c.wav";
  broken.error = "not a RIFF file";
  broken.count_pass = false;
  report.files.push_back(broken);
  struct Case {
    std::size_t column;  // the head clicked: 1 file, 2 duration, 4 triggers
    std::vector<std::string> rows;
  };
  // r0 b.wav, r1 d.wav, r2 a.wav, r3 c.wav. Both durations near 2 s read "2" on the page.
  for (const Case& c : {Case{4, {"r2", "r1", "r0", "r3"}}, Case{2, {"r1", "r0", "r2", "r3"}},
                        Case{1, {"r2", "r0", "r3", "r1"}}}) {
    SCOPED_TRACE("column " + std::to_string(c.column));
    std::string page = htmlReport(report, {});
    const std::string click = "<script>document.querySelectorAll(\"#files thead button\")[" +
                              std::to_string(c.column) + "].click();</script></body>";
    page.replace(page.rfind("</body>"), 7, click);
    TempDir dir;
    const BrowserRun run = openInChromium(writePage(dir, "report.html", page), {"--dump-dom"});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(scriptErrors(run.log), std::vector<std::string>{});
    EXPECT_EQ(rowOrder(run.out), c.rows);
  }
}

// A corpus whose names, labels and messages carry markup: it must show as text, and none of it
// may run. A script that did run would mark the document element with data-pwned.
TEST(HtmlReportBrowserTest, HostileNamesShowAsTextAndRunNothing) {
  const std::string mark = "document.documentElement.setAttribute('data-pwned',1)";
  const std::vector<std::string> keys = {
      "<img src=x onerror=alert(1)>.wav", "\"><img src=x onerror=\"" + mark + "\">.wav",
      "'><svg onload=" + mark + ">.wav",  "</script><script>" + mark + "</script>.wav",
      "a&amp;b\xE2\x80\xA8<!--.wav",
  };
  EvalReport report;
  report.corpus_root = "</title><script>" + mark + "</script>";
  report.settings = {{"<b onmouseover=" + mark + ">", "</style><script>" + mark + "</script>"}};
  for (const std::string& key : keys) {
    EvalFile file;
    file.key = key;
    file.duration_s = 2;
    file.triggers = {TriggerEvent{0.5, 0.9f, "Triggered"}};
    file.scored = true;
    file.score.audio_s = 2;
    file.score.misses = {Miss{{1.0, 1.2, "<img src=x onerror=" + mark + ">"}, 0.2f}};
    file.score.false_accepts = {FalseAccept{file.triggers[0], false}};
    file.verdict.pass = false;
    report.files.push_back(file);
  }
  EvalFile broken;
  broken.key = "broken.wav";
  broken.error = "<img src=x onerror=" + mark + ">";
  report.files.push_back(broken);
  report.metrics = corpusMetrics({report.files[0].score});

  TempDir dir;
  const fs::path page = writePage(dir, "report.html", htmlReport(report, {}));
  const BrowserRun run = openInChromium(page, {"--dump-dom"});
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(scriptErrors(run.log), std::vector<std::string>{});
  const std::string tag = htmlTag(run.out);
  EXPECT_NE(tag.find("data-script=\"ran\""), std::string::npos) << tag;
  EXPECT_EQ(tag.find("data-pwned"), std::string::npos) << tag;
  EXPECT_EQ(occurrences(run.out, "<img"), 0u);
  EXPECT_EQ(occurrences(run.out, "<svg onload"), 0u);
  EXPECT_EQ(occurrences(run.out, "<script>"), 1u);  // the page's own
  EXPECT_EQ(occurrences(run.out, "<b "), 0u);
  // The names show as text: the serialised DOM escapes '<', '>' and '&' in text.
  EXPECT_NE(run.out.find("&gt;&lt;img src=x onerror=\"" + mark + "\"&gt;.wav"), std::string::npos);
  EXPECT_NE(run.out.find(">&lt;img src=x onerror=alert(1)&gt;.wav</a>"), std::string::npos);
  EXPECT_NE(run.out.find("a&amp;amp;b"), std::string::npos);
}

// ---- The page's text, without a browser --------------------------------------------------------

TEST(HtmlReportTest, ThresholdComesFromTheSettings) {
  struct Case {
    const char* settings;
    std::optional<double> threshold;
  };
  for (const Case& c : {
           Case{R"({"state_machine": {"on_threshold": 0.4}, "threshold": 0.9})", 0.4},
           Case{R"({"detector": {"threshold": 0.7}})", 0.7},
           Case{R"({"detector": {"threshold": "high"}})", std::nullopt},
           Case{R"({})", std::nullopt},
       }) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(thresholdFromSettings(nlohmann::json::parse(c.settings)), c.threshold);
  }
}

EvalFile longFile(const std::string& key, std::size_t points) {
  EvalFile file;
  file.key = key;
  file.duration_s = static_cast<double>(points) * 0.01;
  Timeline timeline;
  timeline.point_s = 0.01;
  timeline.levels.assign(points, LevelRange{-0.5f, 0.5f});
  timeline.confidences.assign(points, 0.25f);
  file.timeline = timeline;
  return file;
}

// The number of relative steps in the confidence line: one per drawn column after the first.
std::size_t confidenceSteps(const std::string& page, std::size_t figure) {
  const std::string svg = elementById(page, "t" + std::to_string(figure), "</figure>");
  const std::size_t start = svg.find("class=\"conf\" d=\"");
  const std::string d = svg.substr(start, svg.find("\"/>", start) - start);
  return occurrences(d, " 1 0");  // a flat line: each step is one column right, no change
}

TEST(HtmlReportTest, FiguresAreBoundedInColumnsAndCount) {
  EvalReport report;
  for (int i = 0; i < 3; ++i)
    report.files.push_back(longFile("f" + std::to_string(i) + ".wav", 60000));
  HtmlReportOptions options;
  options.max_timelines = 2;
  const std::string page = htmlReport(report, options);
  // 60000 points reduce to max_columns = 1000 columns: 999 steps after the first column.
  EXPECT_EQ(confidenceSteps(page, 0), 999u);
  EXPECT_NE(page.find("id=\"t1\""), std::string::npos);
  EXPECT_EQ(page.find("id=\"t2\""), std::string::npos);
  EXPECT_NE(page.find("the other 1 keep only their table row"), std::string::npos);
  EXPECT_NE(elementById(page, "r2", "</tr>").find("no figure (beyond the timeline limit)"),
            std::string::npos);

  // A page-wide budget of 1000 columns leaves each of the two figures 500.
  options.max_total_columns = 1000;
  EXPECT_EQ(confidenceSteps(htmlReport(report, options), 1), 499u);
}

// A file of 50,000 hits and 50,000 false accepts: 150,000 marks (each hit is an event window and a
// circle) against a share of 2000, so each kind keeps 50000 * 2000 / 150000 = 666 (rounded down).
// Drawn whole, the marks alone took about 30 MB.
TEST(HtmlReportTest, MarksAreBoundedWhateverTheNumberOfEvents) {
  EvalReport report;
  EvalFile file = longFile("many.wav", 100);
  file.scored = true;
  for (int i = 0; i < 50000; ++i) {
    const double t = 0.01 * i;
    file.score.hits.push_back(Hit{{t, t + 0.005, "bell"}, TriggerEvent{t, 0.9f, "Triggered"}});
    file.score.false_accepts.push_back(FalseAccept{TriggerEvent{t + 0.007, 0.8f, "Triggered"}});
  }
  report.files.push_back(file);
  const std::string page = htmlReport(report);
  const std::string figure = elementById(page, "t0", "</figure>");  // the legend has marks too
  EXPECT_EQ(occurrences(figure, "<circle class=\"hit\""), 666u);
  EXPECT_EQ(occurrences(figure, "<path class=\"fa"), 666u);
  EXPECT_NE(elementById(page, "t0", "</figcaption>")
                .find("Drawn: 1998 of its 150000 marks (the page's limit)"),
            std::string::npos);
  EXPECT_LT(page.size(), 1000000u);
}

// The page of a run a signal stopped says so at the top; a complete run's page does not.
TEST(HtmlReportTest, AnIncompleteRunSaysSo) {
  EvalReport report;
  report.files.push_back(longFile("a.wav", 100));
  EXPECT_EQ(htmlReport(report).find("id=\"incomplete\""), std::string::npos);
  report.interrupted_by = "SIGINT";
  EXPECT_NE(elementById(htmlReport(report), "incomplete", "</tr>")
                .find("stopped by SIGINT: only the files done are shown"),
            std::string::npos);
}

TEST(HtmlReportTest, SameRecordsGiveTheSameBytes) {
  TempDir dir;
  const EvalReport report = demoReport(dir / "corpus");
  EXPECT_EQ(htmlReport(report, withBaseline(report)), htmlReport(report, withBaseline(report)));
}

// ---- The command, run as a user runs it --------------------------------------------------------

struct CommandCase {
  const char* name;
  std::vector<std::string> args;  // after "html"; "@" stands for the scratch directory
  int status;
  const char* message;  // a part of stderr
};

TEST(HtmlCommandTest, ExitStatusesAndMessages) {
  TempDir dir;
  test::writeFile(dir / "report.json", evalReportJson(EvalReport{}));
  test::writeFile(dir / "bad.json", std::string("{\"schema_version\": 99}"));
  test::writeFile(dir / "plain", std::string("x"));
  const std::string at = dir.path().string();
  for (const CommandCase& c : std::vector<CommandCase>{
           {"written", {"@/report.json", "-o", "@/page.html"}, 0, ""},
           {"no -o", {"@/report.json"}, 64, "-o"},
           {"over its input", {"@/report.json", "-o", "@/report.json"}, 64, "would overwrite"},
           {"missing report", {"@/none.json", "-o", "@/page.html"}, 66, "no such file"},
           {"bad report", {"@/bad.json", "-o", "@/page.html"}, 66, "bad.json"},
           // The destination is checked before the report is read.
           {"below a file", {"@/none.json", "-o", "@/plain/page.html"}, 74, "Not a directory"},
           {"a directory", {"@/report.json", "-o", "@"}, 74, "Is a directory"},
           {"with a baseline",
            {"@/report.json", "--baseline", "@/report.json", "-o", "@/b.html"},
            0,
            ""},
           {"missing baseline",
            {"@/report.json", "--baseline", "@/none.json", "-o", "@/b.html"},
            66,
            "none.json"},
           {"bad baseline",
            {"@/report.json", "--baseline", "@/bad.json", "-o", "@/b.html"},
            66,
            "bad.json"},
           {"over the baseline",
            {"@/report.json", "--baseline", "@/bad.json", "-o", "@/bad.json"},
            64,
            "would overwrite"},
           {"slack without a baseline",
            {"@/report.json", "--latency-slack", "5", "-o", "@/b.html"},
            64,
            "--baseline"},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {TV_CLI_EXE, "html"};
    for (std::string arg : c.args) {
      if (arg[0] == '@') arg = at + arg.substr(1);
      argv.push_back(arg);
    }
    const test::ChildRun run = runChild(argv);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST(HtmlCommandTest, PageEqualsTheLibrarysFromTheSavedReport) {
  TempDir dir;
  const EvalReport report = demoReport(dir / "corpus");
  test::writeFile(dir / "report.json", evalReportJson(report));
  test::ChildSetup reproducible;
  reproducible.environment = {"SOURCE_DATE_EPOCH=86400"};
  const test::ChildRun run = runChild(
      {TV_CLI_EXE, "html", (dir / "report.json").string(), "-o", (dir / "page.html").string()},
      reproducible);
  ASSERT_EQ(run.status, 0) << run.err;
  HtmlReportOptions options;
  options.rendered_at = "1970-01-02 00:00:00 UTC";  // SOURCE_DATE_EPOCH: one day
  EXPECT_EQ(test::readFile(dir / "page.html"),
            htmlReport(parseEvalReport(evalReportJson(report), "r.json"), options));
}

// `run --html` writes the page of the very report `--eval-report` saves, so `html` on the saved
// report gives the same bytes; with --baseline, `html --baseline` on the same base does too. The
// rendered time comes from SOURCE_DATE_EPOCH in both. The page draws a timeline per file, which
// the saved report holds without --timeline because the page needs it.
TEST(HtmlCommandTest, RunPageEqualsTheSavedReportsPage) {
  TempDir dir;
  ASSERT_EQ(cli::writeDemoCorpus(dir / "corpus"), std::nullopt);
  const std::string corpus = (dir / "corpus").string();
  const std::string manifest = (dir / "corpus" / "manifest.json").string();
  const std::string base = (dir / "base.json").string();
  test::ChildSetup reproducible;
  reproducible.environment = {"SOURCE_DATE_EPOCH=86400"};
  const test::ChildRun first =
      runChild({TV_CLI_EXE, "run", corpus, "--manifest", manifest, "--eval-report", base, "-q"});
  ASSERT_EQ(first.status, 0) << first.err;

  struct Case {
    const char* name;
    std::vector<std::string> run_args;   // added to the run
    std::vector<std::string> html_args;  // added to `html`
    int status;                          // of the run
    const char* mark;                    // in the page
  };
  for (const Case& c : std::vector<Case>{
           {"sweep", {"--sweep", "0.3:0.9:0.2"}, {}, 0, "<section id=\"sweep\">"},
           // A threshold above every burst's confidence misses every event: a regression.
           {"baseline",
            {"--on-threshold", "0.99", "--baseline", base},
            {"--baseline", base, "--corpus", corpus},
            1,
            "<section id=\"baseline\">"},
       }) {
    SCOPED_TRACE(c.name);
    const fs::path report = dir / (std::string(c.name) + ".json");
    const fs::path run_page = dir / (std::string(c.name) + "-run.html");
    const fs::path saved_page = dir / (std::string(c.name) + "-saved.html");
    std::vector<std::string> run_argv = {
        TV_CLI_EXE,      "run",           corpus,   "--manifest",      manifest,
        "--eval-report", report.string(), "--html", run_page.string(), "-q"};
    run_argv.insert(run_argv.end(), c.run_args.begin(), c.run_args.end());
    const test::ChildRun run = runChild(run_argv, reproducible);
    ASSERT_EQ(run.status, c.status) << run.err;
    std::vector<std::string> html_argv = {TV_CLI_EXE, "html", report.string(), "-o",
                                          saved_page.string()};
    html_argv.insert(html_argv.end(), c.html_args.begin(), c.html_args.end());
    const test::ChildRun html = runChild(html_argv, reproducible);
    ASSERT_EQ(html.status, 0) << html.err;

    const std::string page = test::readFile(run_page);
    EXPECT_EQ(page, test::readFile(saved_page));
    EXPECT_NE(page.find("1970-01-02 00:00:00 UTC"), std::string::npos);
    EXPECT_NE(page.find(c.mark), std::string::npos);
    // The demo's five recordings, each drawn with its level envelope.
    EXPECT_EQ(occurrences(page, "<path class=\"env\""), 5u);
    EXPECT_NE(test::readFile(report).find("\"levels\""), std::string::npos);
  }
}

// --html is checked with the other outputs before anything runs: refused over an input (usage),
// refused where it cannot be written (74) without the run writing its other outputs.
TEST(HtmlCommandTest, RunRefusesAPageItCannotWriteBeforeRunning) {
  TempDir dir;
  ASSERT_EQ(cli::writeDemoCorpus(dir / "corpus"), std::nullopt);
  test::writeFile(dir / "plain", std::string("x"));
  const std::string manifest = (dir / "corpus" / "manifest.json").string();
  const std::string report = (dir / "report.json").string();
  for (const CommandCase& c : std::vector<CommandCase>{
           {"over the manifest", {"--html", manifest}, 64, "would overwrite the input"},
           {"below a file", {"--html", "@/plain/page.html"}, 74, "cannot write --html"},
           {"same as the report", {"--html", report}, 64, "names the same file"},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {TV_CLI_EXE,   "run",    (dir / "corpus").string(),
                                     "--manifest", manifest, "--eval-report",
                                     report,       "-q"};
    for (std::string arg : c.args) {
      if (arg[0] == '@') arg = dir.path().string() + arg.substr(1);
      argv.push_back(arg);
    }
    const test::ChildRun run = runChild(argv);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(report));
  }
}

// ---- Clips -------------------------------------------------------------------------------------

// A 16-bit mono WAV file at 8 kHz: 0.2 s of a quiet square wave.
std::vector<std::uint8_t> clipWav() {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 1600; ++i) {
    const std::int16_t value = (i / 20) % 2 == 0 ? 3000 : -3000;
    data.push_back(static_cast<std::uint8_t>(value & 0xFF));
    data.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  }
  WavLayout layout;
  layout.sample_rate = kPageClipRate;
  return wavFileBytes(layout, data);
}

// Every false accept and miss of `report` with the same small clip, except that clip number
// `broken` (if any) holds bytes no WAV reader takes.
PageClips clipsOf(const EvalReport& report, std::size_t broken) {
  PageClips clips;
  for (const ClipSpan& span : clipSpans(report, {})) {
    clips.clips.push_back(
        {span, "",
         clips.clips.size() == broken ? std::vector<std::uint8_t>{'n', 'o', 'p', 'e'} : clipWav()});
  }
  return clips;
}

// The page's own check decodes each embedded clip and binds each control to its clip: a clip it
// cannot decode leaves its controls unbound and counted, so the marks tell a broken page.
TEST(HtmlReportBrowserTest, EveryClipControlLoadsItsAudio) {
  TempDir dir;
  const EvalReport report = demoReport(dir / "corpus");
  // front_door_2.wav: one false accept and one miss, each with a marker and a row control.
  HtmlReportOptions options = withBaseline(report);
  for (const std::size_t broken : {std::size_t{99}, std::size_t{1}}) {
    SCOPED_TRACE("broken clip " + std::to_string(broken));
    options.clips = clipsOf(report, broken);
    ASSERT_EQ(options.clips->clips.size(), 2u);
    const fs::path page = writePage(dir, "clips.html", htmlReport(report, options));
    const BrowserRun run = openInChromium(page, {"--dump-dom"});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(scriptErrors(run.log), std::vector<std::string>{});
    const std::string tag = htmlTag(run.out);
    EXPECT_NE(tag.find("data-script=\"ran\""), std::string::npos) << tag;
    if (broken == 99) {
      EXPECT_NE(tag.find("data-clips=\"2/2\" data-clip-controls=\"4/4\""), std::string::npos)
          << tag;
    } else {
      EXPECT_NE(tag.find("data-clips=\"1/2\" data-clip-controls=\"2/4\""), std::string::npos)
          << tag;
    }
    // The timeline marks both spans; the notice states the budget.
    EXPECT_EQ(occurrences(elementById(run.out, "t0", "</figure>"), "class=\"clipspan\""), 2u);
    EXPECT_NE(run.out.find("bytes of at most 2000000"), std::string::npos);
  }
  // Without clips the page has no trace of them.
  EXPECT_EQ(htmlReport(report, withBaseline(report)).find("clip"), std::string::npos);
}

// Hostile names and labels with clips: still nothing runs, and the clips still play.
TEST(HtmlReportBrowserTest, HostileNamesWithClipsRunNothing) {
  const std::string mark = "document.documentElement.setAttribute('data-pwned',1)";
  EvalReport report;
  for (const std::string& key :
       {std::string("<img src=x onerror=alert(1)>.wav"), "\"><svg onload=" + mark + ">.wav"}) {
    EvalFile file;
    file.key = key;
    file.duration_s = 2;
    file.triggers = {TriggerEvent{0.5, 0.9f, "Triggered"}};
    file.scored = true;
    file.score.misses = {Miss{{1.0, 1.2, "\"><script>" + mark + "</script>"}, 0.2f}};
    file.score.false_accepts = {FalseAccept{file.triggers[0], false}};
    report.files.push_back(file);
  }
  HtmlReportOptions options;
  options.clips = clipsOf(report, 99);
  TempDir dir;
  const BrowserRun run =
      openInChromium(writePage(dir, "report.html", htmlReport(report, options)), {"--dump-dom"});
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(scriptErrors(run.log), std::vector<std::string>{});
  const std::string tag = htmlTag(run.out);
  EXPECT_EQ(tag.find("data-pwned"), std::string::npos) << tag;
  EXPECT_NE(tag.find("data-clips=\"4/4\" data-clip-controls=\"8/8\""), std::string::npos) << tag;
  EXPECT_EQ(occurrences(run.out, "<script>"), 2u);  // the page's own two
  EXPECT_EQ(occurrences(run.out, "<svg onload"), 0u);
}

// `run --html` embeds the clips of its misses; `html --corpus` gives the same page, and with
// --export-clips the page links the files written instead.
TEST(HtmlCommandTest, RunPageEmbedsOrLinksItsClips) {
  TempDir dir;
  ASSERT_EQ(cli::writeDemoCorpus(dir / "corpus"), std::nullopt);
  test::ChildSetup reproducible;
  reproducible.cwd = dir.path();
  reproducible.environment = {"SOURCE_DATE_EPOCH=86400"};
  // A threshold above every burst's confidence misses all ten events.
  const std::vector<std::string> run = {
      TV_CLI_EXE,       "run",  "corpus",        "--manifest", "corpus/manifest.json", "-q",
      "--on-threshold", "0.99", "--eval-report", "r.json"};
  std::vector<std::string> embedded = run;
  embedded.insert(embedded.end(), {"--html", "run.html"});
  ASSERT_EQ(runChild(embedded, reproducible).status, 1);
  ASSERT_EQ(runChild({TV_CLI_EXE, "html", "r.json", "-o", "saved.html", "--corpus", "corpus"},
                     reproducible)
                .status,
            0);
  const std::string page = test::readFile(dir / "run.html");
  EXPECT_EQ(page, test::readFile(dir / "saved.html"));
  EXPECT_EQ(occurrences(page, "<i id=\"c"), 10u);
  const BrowserRun opened = openInChromium(dir / "run.html", {"--dump-dom"});
  EXPECT_NE(htmlTag(opened.out).find("data-clips=\"10/10\" data-clip-controls=\"20/20\""),
            std::string::npos)
      << htmlTag(opened.out);

  std::vector<std::string> linked = run;
  linked.insert(linked.end(), {"--html", "pages/linked.html", "--export-clips", "clips"});
  fs::create_directories(dir / "pages");
  ASSERT_EQ(runChild(linked, reproducible).status, 1);
  const std::string linked_page = test::readFile(dir / "pages" / "linked.html");
  EXPECT_EQ(occurrences(linked_page, "href=\"../clips/"), 20u);
  EXPECT_EQ(linked_page.find("clip-data"), std::string::npos);
  // Every link names a file that was written.
  for (std::size_t at = linked_page.find("href=\"../clips/"); at != std::string::npos;
       at = linked_page.find("href=\"../clips/", at + 1)) {
    const std::size_t start = at + 6;
    const std::string href = linked_page.substr(start, linked_page.find('"', start) - start);
    EXPECT_TRUE(fs::exists(dir / "pages" / href)) << href;
  }
}

// ---- Baseline run on the page -----------------------------------------------------------------

// With the baseline run, each figure gets a row of the baseline's triggers, the new miss and the
// new false accept are ringed, the file with them comes first, and both DET curves are drawn.
TEST(HtmlReportTest, BaselineRunIsDrawnBesideThisRun) {
  TempDir dir;
  const EvalReport report = demoReport(dir / "corpus");
  // The base: smoke_4.wav (index 2) fired once more there, and front_door_2.wav (index 0) had
  // neither its miss nor its false accept.
  EvalReport base = report;
  base.files[0].score.misses.clear();
  base.files[0].score.false_accepts.clear();
  base.files[0].triggers.resize(1);
  base.files[2].triggers.push_back(TriggerEvent{3.0, 0.9f, "Triggered"});
  for (SweepRow& row : base.sweep) row.miss_rate = 0.5;
  HtmlReportOptions options = withBaseline(report);
  options.baseline = diffReports(base, report);
  options.baseline_run = &base;
  const std::string page = htmlReport(report, options);
  EXPECT_EQ(occurrences(page, "<g class=\"base-row\">"), 5u);  // the five figures
  EXPECT_EQ(occurrences(elementById(page, "t0", "</figure>"), "<circle class=\"new-ring\""), 2u);
  EXPECT_EQ(occurrences(page, "<circle class=\"new-ring\""), 2u);
  // The baseline's triggers of smoke_4.wav: its four and the extra one, as ticks of one path.
  const std::string smoke = elementById(page, "t2", "</figure>");
  const std::size_t ticks = smoke.find("class=\"base-trig\" d=\"");
  ASSERT_NE(ticks, std::string::npos);
  EXPECT_EQ(occurrences(smoke.substr(ticks, smoke.find('"', ticks + 24) - ticks), "v12"), 5u);
  EXPECT_EQ(occurrences(elementById(page, "sweep", "</section>"), "class=\"curve base\""), 2u);
  // The file with new failures leads the table, before the broken file that also failed.
  const std::string table = elementById(page, "files", "</table>");
  EXPECT_LT(table.find("id=\"r0\""), table.find("alarm/broken.wav"));
  // Without the run, none of it.
  options.baseline_run = nullptr;
  EXPECT_EQ(htmlReport(report, options).find("base-row"), std::string::npos);
}

// ---- Long recordings: close-ups -----------------------------------------------------------------

// A 10-hour recording at 16 kHz (0.03 s blocks) as a run reports it: false accepts at 3600.245 s
// and 20000.505 s (inside blocks, away from their edges), a missed event at 30000-30001 s, its
// overview timeline of 1000 points (36 s each) and its close-ups, and a hostile name.
EvalReport longRecordingReport(const std::string& key) {
  EvalReport report;
  report.settings = {{"state_machine", {{"on_threshold", 0.5}}}};
  report.match = {0.1, 0.3};
  report.target_rate = 16000;
  EvalFile file;
  file.key = key;
  file.duration_s = 36000;
  file.triggers = {TriggerEvent{3600.245, 0.8f, "Triggered"},
                   TriggerEvent{20000.505, 0.7f, "Triggered"}};
  file.scored = true;
  file.score.audio_s = 36000;
  for (const TriggerEvent& trigger : file.triggers) {
    file.score.false_accepts.push_back(FalseAccept{trigger, false});
  }
  file.score.misses = {Miss{{30000.0, 30001.0, "word"}, 0.3f}};
  file.verdict.pass = false;
  ReplayTrace trace;
  trace.rate = 16000;
  trace.frames = 36000ull * 16000ull;  // 1.2 million blocks
  const std::uint64_t blocks = blockCount(trace.frames);
  trace.confidences.assign(blocks, 0.1f);
  trace.levels.assign(blocks, LevelRange{-0.01f, 0.01f});
  for (const TriggerEvent& trigger : file.triggers) {
    const auto block = static_cast<std::size_t>(trigger.t_s / 0.03);
    trace.confidences[block] = trigger.confidence;
    trace.levels[block] = LevelRange{-0.5f, 0.5f};
  }
  file.timeline = makeTimeline(trace, 1000);
  file.timeline->stretches = stretchesAround(trace, stretchCentres(file.score));
  report.files = {file};
  return report;
}

// The first and last time labels on the axis of the close-up with `id`, as "FIRST..LAST".
std::string closeUpAxis(const std::string& dom, const std::string& id) {
  const std::string figure = elementById(dom, id, "</figure>");
  const std::size_t from = figure.find("<g class=\"axis\">");
  if (from == std::string::npos) return "";
  const std::string axis = figure.substr(from, figure.find("</g>", from) - from);
  std::vector<std::string> labels;
  for (std::size_t end = axis.find("</text>"); end != std::string::npos;
       end = axis.find("</text>", end + 1)) {
    const std::size_t start = axis.rfind('>', end) + 1;
    labels.push_back(axis.substr(start, end - start));
  }
  // The last label is the unit.
  return labels.size() < 3 ? "" : labels.front() + ".." + labels[labels.size() - 2];
}

// On a long recording's overview each false accept and miss lies under a band that links to its
// close-up; following a band shows that close-up alone, at one block to a column, with the right
// times, its marks and its clip's play control, and the page's own checks still pass.
TEST(HtmlReportBrowserTest, OverviewBandsOpenTheirCloseUps) {
  const std::string mark = "document.documentElement.setAttribute('data-pwned',1)";
  const EvalReport report = longRecordingReport("night/<img src=x onerror=" + mark + ">.wav");
  const Timeline& timeline = *report.files[0].timeline;
  ASSERT_EQ(timeline.stretches.size(), 3u);
  HtmlReportOptions options;
  options.clips = clipsOf(report, 99);
  ASSERT_EQ(options.clips->clips.size(), 3u);
  const std::string page = htmlReport(report, options);
  const std::string overview = elementById(page, "t0", "</figure>");
  EXPECT_EQ(occurrences(overview, "<a href=\"#s0-"), 3u);
  EXPECT_NE(overview.find("Close-ups: 3 around its false accepts and misses"), std::string::npos);

  struct Case {
    std::size_t k;
    const char* axis;  // its first and last tick labels
    const char* mark;  // what it shows
    const char* clip;  // the play control of its clip
  };
  // Blocks of 0.03 s: 3600.245 s is in block 120008, its close-up blocks 119508-120507 (3585.24
  // to 3615.24 s, ticks every 5 s from 3590 to 3615); 20000.505 s is in block 666683 (19985.49 to
  // 20015.49 s); the miss's middle 30000.5 s in block 1000016 (29985.48 to 30015.48 s).
  for (const Case& c : {Case{0, "3590..3615", "class=\"fa", "data-c=\"c0\""},
                        Case{1, "19990..20015", "class=\"fa", "data-c=\"c1\""},
                        Case{2, "29990..30015", "class=\"miss\"", "data-c=\"c2\""}}) {
    SCOPED_TRACE("close-up " + std::to_string(c.k));
    const std::string id = "s0-" + std::to_string(c.k);
    const std::string script =
        "<script>(function () {"
        "var link = document.querySelector('#t0 .zoom a[href=\"#" +
        id +
        "\"]');"
        "link.focus();"
        "var focused = document.activeElement === link;"
        "link.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));"
        "var shown = Array.prototype.filter.call(document.querySelectorAll('figure'),"
        "  function (f) { return getComputedStyle(f).display !== 'none'; });"
        "document.documentElement.setAttribute('data-shown', shown.map(function (f) {"
        "  return f.id; }).join(' '));"
        "document.documentElement.setAttribute('data-focused', focused);"
        "})();</script></body>";
    std::string clicked = page;
    clicked.replace(clicked.rfind("</body>"), 7, script);
    TempDir dir;
    const BrowserRun run = openInChromium(writePage(dir, "long.html", clicked), {"--dump-dom"});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(scriptErrors(run.log), std::vector<std::string>{});
    const std::string tag = htmlTag(run.out);
    EXPECT_NE(tag.find("data-script=\"ran\""), std::string::npos) << tag;
    EXPECT_NE(tag.find("data-ready-ms=\""), std::string::npos) << tag;
    EXPECT_NE(tag.find("data-clips=\"3/3\" data-clip-controls=\"9/9\""), std::string::npos) << tag;
    EXPECT_EQ(tag.find("data-pwned"), std::string::npos) << tag;
    // The overview stays; of the close-ups only this one shows.
    EXPECT_NE(tag.find("data-shown=\"t0 " + id + "\""), std::string::npos) << tag;
    EXPECT_NE(tag.find("data-focused=\"true\""), std::string::npos) << tag;
    EXPECT_EQ(closeUpAxis(run.out, id), c.axis);
    const std::string figure = elementById(run.out, id, "</figure>");
    EXPECT_EQ(occurrences(figure, c.mark), 1u);
    EXPECT_EQ(occurrences(figure, "data-c=\""), 1u);
    EXPECT_NE(figure.find(c.clip), std::string::npos);
    EXPECT_EQ(occurrences(figure, "class=\"clipspan\""), 1u);
    // One block to a column: 1000 columns, so a false accept's block is one column of the line.
    EXPECT_NE(figure.find("scale(1 1)"), std::string::npos);
  }
}

// Close-ups are bounded over the page: beyond the limit a file keeps its bands for the ones drawn
// and says how many more it has; a page whose files kept none has no trace of them.
TEST(HtmlReportTest, CloseUpsAreBoundedAndAbsentForShortFiles) {
  const EvalReport report = longRecordingReport("long.wav");
  HtmlReportOptions options;
  options.max_stretches = 2;
  const std::string page = htmlReport(report, options);
  EXPECT_EQ(occurrences(page, "<figure class=\"timeline stretch\""), 2u);
  EXPECT_EQ(occurrences(elementById(page, "t0", "</figure>"), "<a href=\"#s0-"), 2u);
  EXPECT_NE(page.find("Close-ups: 2 around its false accepts and misses (the bands over its "
                      "confidence; follow one to open it), 1 more beyond the page's limit"),
            std::string::npos);

  TempDir dir;
  const EvalReport demo = demoReport(dir / "corpus");
  const std::string demo_page = htmlReport(demo, withBaseline(demo));
  for (const char* part : {"zoom", "stretch", "Close-up", "href=\"#s"}) {
    EXPECT_EQ(demo_page.find(part), std::string::npos) << part;
  }
}

// A recording of `seconds` at 8 kHz: quiet noise with a loud 150 ms burst at `burst_s`, which the
// reference detector's threshold trigger fires on.
test::Bytes recordingWithBurst(int seconds, double burst_s) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds) * 8000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>((i * 7919) % 41) - 20;  // about -64 dBFS
  }
  const auto first = static_cast<std::size_t>(burst_s * 8000);
  for (std::size_t i = first; i < first + 1200; ++i) {
    samples[i] = (i / 10) % 2 == 0 ? 20000 : -20000;
  }
  return test::canonicalWav(1, 1, 8000, 16, test::pcm16(samples));
}

// `run --html` on a negative corpus keeps close-ups for the long file only (at 48 kHz, 110 s is
// 11,000 blocks, 60 s is 6000), each centred on its false accept; `html` draws the same page from
// the saved report.
TEST(HtmlCommandTest, RunKeepsCloseUpsOfLongFilesOnly) {
  TempDir dir;
  fs::create_directories(dir / "corpus");
  test::writeFile(dir / "corpus" / "long.wav", recordingWithBurst(110, 80.0));
  test::writeFile(dir / "corpus" / "short.wav", recordingWithBurst(60, 20.0));
  test::writeFile(dir / "events.csv", std::string("long.wav\nshort.wav\n"));
  test::ChildSetup reproducible;
  reproducible.cwd = dir.path();
  reproducible.environment = {"SOURCE_DATE_EPOCH=86400"};
  const test::ChildRun run = runChild({TV_CLI_EXE, "run", "corpus", "--events", "events.csv", "-q",
                                       "--eval-report", "r.json", "--html", "run.html"},
                                      reproducible);
  ASSERT_EQ(run.status, 1) << run.err;  // a false accept in each
  const EvalReport report = readEvalReport(dir / "r.json");
  ASSERT_EQ(report.files.size(), 2u);
  for (const EvalFile& file : report.files) {
    SCOPED_TRACE(file.key);
    ASSERT_TRUE(file.timeline);
    ASSERT_EQ(file.score.false_accepts.size(), 1u);
    if (file.key == "short.wav") {
      EXPECT_TRUE(file.timeline->stretches.empty());
      continue;
    }
    ASSERT_EQ(file.timeline->stretches.size(), 1u);
    const TimelineStretch& stretch = file.timeline->stretches[0];
    EXPECT_EQ(stretch.levels.size(), kStretchBlocks);
    EXPECT_EQ(stretch.confidences.size(), kStretchBlocks);
    // 10 ms blocks: the false accept (just after 80 s) is 500 blocks into its close-up.
    const double t_s = file.score.false_accepts[0].trigger.t_s;
    EXPECT_NEAR(t_s, 80.0, 0.1);
    EXPECT_NEAR(static_cast<double>(stretch.first_block) * 0.01 + 5.0, t_s, 0.01);
    // The burst's blocks are in it: its loudest level.
    float loudest = 0;
    for (const LevelRange& level : stretch.levels) loudest = std::max(loudest, level.max);
    EXPECT_GT(loudest, 0.5f);
  }
  const std::string page = test::readFile(dir / "run.html");
  EXPECT_EQ(occurrences(page, "<figure class=\"timeline stretch\""), 1u);
  ASSERT_EQ(runChild({TV_CLI_EXE, "html", "r.json", "-o", "saved.html", "--corpus", "corpus"},
                     reproducible)
                .status,
            0);
  EXPECT_EQ(page, test::readFile(dir / "saved.html"));
}

// ---- Several detectors on one page --------------------------------------------------------------

// The demo run compared with a second detector named `second`: in its run smoke_4.wav (index 2)
// fired once more, front_door_2.wav (index 0) never fired, back_door_1.wav (index 1) did not load,
// hum_0.wav (index 3) is missing, its figures differ and its sweep misses half the events at every
// threshold, its operating point being the third row.
EvalReport twoDetectorReport(const fs::path& dir, const std::string& second) {
  EvalReport first = demoReport(dir);
  first.name = "energy";
  EvalReport other = first;
  other.name = second;
  other.files[2].triggers.push_back(TriggerEvent{3.0, 0.9f, "Triggered"});
  other.files[0].triggers.clear();
  other.files[1].error = "not a RIFF file";
  other.files.erase(other.files.begin() + 3);
  other.metrics.events.miss_rate = 0.25;
  other.metrics.events.miss_rate_ci = Interval{0.125, 0.5};
  other.metrics.false_accepts_per_hour_all = 12.5;
  other.metrics.false_accepts_per_hour_all_ci = std::nullopt;
  other.metrics.events.latency_p90_s = 0.375;
  for (SweepRow& row : other.sweep) row.miss_rate = 0.5;
  other.operating_point = OperatingPoint{1000.0, 2};
  EvalReport report = first;
  report.detectors = {first, other};
  return report;
}

// Each figure gets a row of the second detector's triggers, labelled with its name (shortened to
// six characters, the whole name as its tooltip); both DET curves share a figure with a key, each
// with its operating point; the summary has a row per detector.
TEST(HtmlReportTest, SeveralDetectorsAreComparedOnOnePage) {
  TempDir dir;
  const EvalReport report = twoDetectorReport(dir / "corpus", "tight-threshold");
  const std::string page = htmlReport(report);
  EXPECT_EQ(occurrences(page, "<g class=\"det-row\">"), 5u);  // the five figures
  EXPECT_EQ(page.find("base-row"), std::string::npos);
  struct Row {
    std::size_t figure;
    std::size_t ticks;  // the second detector's triggers drawn in the row
    const char* says;   // what the row says instead, if anything
  };
  // smoke_4.wav: its four triggers and the extra one; front_door_2.wav: none.
  for (const Row& expected : {Row{2, 5, nullptr}, Row{0, 0, nullptr},
                              Row{1, 0,
                                  ">did not load in the run of tight-threshold: not a RIFF "
                                  "file</text>"},
                              Row{3, 0, ">not in the run of tight-threshold</text>"}}) {
    SCOPED_TRACE("figure " + std::to_string(expected.figure));
    const std::string figure =
        elementById(page, "t" + std::to_string(expected.figure), "</figure>");
    const std::string row = figure.substr(figure.find("<g class=\"det-row\">"));
    EXPECT_NE(row.find(">tight\xE2\x80\xA6<title>tight-threshold</title></text>"),
              std::string::npos);
    EXPECT_EQ(occurrences(row.substr(0, row.find("</g>")), "v12"), expected.ticks);
    if (expected.says) {
      EXPECT_NE(row.find(expected.says), std::string::npos);
    }
    // The figure grew by the row: 162 units and 18 for the row.
    EXPECT_NE(figure.find("viewBox=\"0 0 1072 180\""), std::string::npos);
  }

  const std::string sweep = elementById(page, "sweep", "</section>");
  EXPECT_NE(sweep.find("<title>tight-threshold</title></path>"), std::string::npos);
  // The key: each detector's stroke and name, 18 units apart.
  EXPECT_NE(
      sweep.find("<path class=\"curve\" d=\"M420 24h24\"/><text x=\"450\" y=\"28\">energy</text>"),
      std::string::npos);
  EXPECT_NE(sweep.find("<path class=\"curve d1\" d=\"M420 42h24\"/><text x=\"450\" "
                       "y=\"46\">tight-threshold</text>"),
            std::string::npos);
  // Seven rows each: the first's operating point as a run of one marks it, the second's ringed in
  // its style, the other six of its rows as its points.
  EXPECT_EQ(occurrences(sweep, "<circle class=\"op\""), 1u);
  EXPECT_EQ(occurrences(sweep, "<circle class=\"op d1\""), 1u);
  EXPECT_EQ(occurrences(sweep, "<circle class=\"pt d1\""), 6u);
  // The second's third threshold of 0.3, 0.4, ... is its choice; both listed in the table.
  EXPECT_NE(sweep.find("tight-threshold: threshold 0.5 (marked)"), std::string::npos);
  EXPECT_EQ(occurrences(sweep, "<tr><td>tight-threshold</td>") +
                occurrences(sweep, "<tr class=\"op\"><td>tight-threshold</td>"),
            7u);
  EXPECT_EQ(occurrences(sweep, "<td>energy</td>"), 7u);

  const std::string summary = elementById(page, "detectors", "</section>");
  EXPECT_EQ(occurrences(summary, "<tr id=\"detector-"), 2u);
  EXPECT_NE(elementById(summary, "detector-0", "</tr>").find("energy"), std::string::npos);
  // The second's figures as set above: 25 % [12.5, 50] %, 12.5 FA/h, 0.375 s.
  const std::string second = elementById(summary, "detector-1", "</tr>");
  for (const char* part :
       {"tight-threshold</td>", "25 % <small>[12.5, 50] %</small>", "<td>12.5</td>", "0.375 s"}) {
    EXPECT_NE(second.find(part), std::string::npos) << part << " in " << second;
  }
  EXPECT_NE(page.find("<h2>Corpus: energy</h2>"), std::string::npos);

  // With a baseline too, the baseline's row comes first and the detector's under it.
  EvalReport base = report;
  base.detectors.clear();
  HtmlReportOptions options;
  options.baseline = diffReports(base, report);
  options.baseline_run = &base;
  const std::string both = elementById(htmlReport(report, options), "t2", "</figure>");
  EXPECT_NE(both.find("viewBox=\"0 0 1072 198\""), std::string::npos);
  EXPECT_LT(both.find("<g class=\"base-row\">"), both.find("<g class=\"det-row\">"));
  EXPECT_NE(both.find("y=\"193.0\">tight\xE2\x80\xA6"),
            std::string::npos);  // the row from 180, text at 13
}

// An argument sweep per detector: one figure whatever argument each swept, a value of another
// argument than the first detector's named with it, a detector without a sweep left out; and when
// the first detector swept nothing, the figure is named after the first that did.
TEST(HtmlReportTest, ArgumentSweepsOfSeveralDetectorsShareAFigure) {
  const auto section = [](const std::string& name, std::optional<ArgSweepFigures> sweep) {
    EvalReport detector;
    detector.name = name;
    detector.arg_sweep = std::move(sweep);
    return detector;
  };
  const ArgSweepFigures floor{
      "floor", {{"-60", 0.0, 10.0, 0.1}, {"-20", 0.5, 1.0, 0.2}}, OperatingPoint{20.0, 0}};
  const ArgSweepFigures gain{"gain", {{"1", 0.25, 2.0, 0.1}}, OperatingPoint{20.0, std::nullopt}};
  EvalReport report = section("energy", floor);
  report.detectors = {report, section("spotter", gain), section("plain", std::nullopt)};
  const std::string figure = elementById(htmlReport(report), "arg-sweep", "</section>");
  EXPECT_NE(figure.find("<h2>Sweep of floor</h2>"), std::string::npos);
  EXPECT_NE(figure.find("<title>spotter</title></path>"), std::string::npos);
  EXPECT_EQ(figure.find("curve d2"), std::string::npos);
  EXPECT_EQ(figure.find("plain"), std::string::npos);
  EXPECT_NE(figure.find("<tr><td>spotter</td><td>gain=1</td><td>25 %</td><td>2</td>"),
            std::string::npos);
  EXPECT_NE(figure.find("energy: floor -60 (marked); spotter: no value meets it.</p>"),
            std::string::npos);

  report.detectors.front().arg_sweep.reset();
  report.arg_sweep.reset();
  const std::string later = elementById(htmlReport(report), "arg-sweep", "</section>");
  EXPECT_NE(later.find("<h2>Sweep of gain</h2>"), std::string::npos);
  EXPECT_NE(later.find("<tr><td>spotter</td><td>1</td>"), std::string::npos);
  EXPECT_NE(later.find("<p>Target: at most 20 false accepts per hour: spotter: no value meets "
                       "it.</p>"),
            std::string::npos);
}

// A name longer than a row label keeps its first characters whole, however many bytes each takes.
TEST(HtmlReportTest, DetectorNamesAreShortenedByCharacters) {
  struct Case {
    std::string name;
    std::size_t max;
    std::string label;
  };
  for (const Case& c : {Case{"energy", 7, "energy"}, Case{"spotter", 7, "spotter"},
                        Case{"spotters", 7, "spotte\xE2\x80\xA6"},
                        Case{"\xC3\xA9nergie-2", 7, "\xC3\xA9nergi\xE2\x80\xA6"},
                        Case{"<b>&x", 3, "&lt;b\xE2\x80\xA6"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shortName(c.name, c.max), c.label);
  }
}

// A page comparing two detectors, the second with a hostile name, in a real browser: the script
// runs, nothing else does, and every figure holds the second detector's row.
TEST(HtmlReportBrowserTest, SeveralDetectorsPageRendersWithEachRow) {
  const std::string mark = "document.documentElement.setAttribute('data-pwned',1)";
  TempDir dir;
  const EvalReport report =
      twoDetectorReport(dir / "corpus", "<img src=x onerror=\"" + mark + "\">");
  const BrowserRun run =
      openInChromium(writePage(dir, "compare.html", htmlReport(report)), {"--dump-dom"});
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(scriptErrors(run.log), std::vector<std::string>{});
  const std::string tag = htmlTag(run.out);
  EXPECT_NE(tag.find("data-script=\"ran\""), std::string::npos) << tag;
  EXPECT_NE(tag.find("data-ready-ms=\""), std::string::npos) << tag;
  EXPECT_EQ(tag.find("data-pwned"), std::string::npos) << tag;
  EXPECT_EQ(occurrences(run.out, "<img"), 0u);
  EXPECT_EQ(occurrences(run.out, "<g class=\"det-row\">"), 5u);
  for (const char* figure : {"t0", "t1", "t2", "t3", "t4"}) {
    EXPECT_NE(elementById(run.out, figure, "</figure>").find("<g class=\"det-row\">"),
              std::string::npos)
        << figure;
  }
  EXPECT_EQ(occurrences(elementById(run.out, "detectors", "</table>"), "<tr id=\"detector-"), 2u);
  EXPECT_NE(elementById(run.out, "detector-1", "</tr>").find("&lt;img src=x onerror="),
            std::string::npos);
  // The second detector's curve and its stroke in the key.
  EXPECT_EQ(occurrences(elementById(run.out, "sweep", "</section>"), "class=\"curve d1\""), 2u);
}

}  // namespace
}  // namespace tv
