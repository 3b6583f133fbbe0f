// Shards of a corpus run (--shard) and the merge of their reports: resolving the shard from the
// command line and the engines' environment, the duration-balanced assignment, and merges that
// must give back the bytes of the whole run's report.
#include "cli/shard.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/status.h"
#include "eval/eval_report.h"
#include "eval/junit.h"
#include "eval/merge.h"
#include "replay/report.h"
#include "tests/support/test_support.h"

namespace tv::cli {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// The tool's status for a refused merge: inputs that are not parts of one run are a usage error.
int statusOf(const MergeError& e) {
  return e.problem() == MergeProblem::kMismatch ? cli::kExitUsage : cli::kExitBadInput;
}

EnvironmentLookup environmentOf(std::map<std::string, std::string> variables) {
  return [variables](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(ResolveShard, NumbersAndEnvironments) {
  struct Case {
    std::string text;
    std::map<std::string, std::string> environment;
    std::size_t index;  // 0: refused
    std::size_t count;
    std::string error_names;  // a part of the error
  };
  const std::map<std::string, std::string> slurm = {
      {"SLURM_ARRAY_TASK_ID", "7"}, {"SLURM_ARRAY_TASK_MIN", "5"}, {"SLURM_ARRAY_TASK_COUNT", "4"}};
  const Case cases[] = {
      {"2/4", {}, 2, 4, ""},
      {"1/1", {}, 1, 1, ""},
      {"0/4", {}, 0, 0, "not one of 1..4"},
      {"5/4", {}, 0, 0, "not one of 1..4"},
      {"1/0", {}, 0, 0, "at least 1"},
      {"+2/4", {}, 0, 0, "expected K/N"},
      {"2/4 ", {}, 0, 0, "expected K/N"},
      {"2", {}, 0, 0, "expected K/N"},
      // Task 7 of an array 5-8 is its third task.
      {"auto", slurm, 3, 4, ""},
      {"auto",
       {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}},
       0,
       0,
       "SLURM_ARRAY_TASK_COUNT is not set"},
      {"auto", {}, 0, 0, "SLURM_ARRAY_TASK_ID is not set"},
      {"auto", {{"SLURM_ARRAY_TASK_ID", "x"}}, 0, 0, "SLURM_ARRAY_TASK_ID=x"},
      // --array=1-7:2 has four tasks with ids 1, 3, 5, 7: id 7 would be shard 7 of 4.
      {"auto",
       {{"SLURM_ARRAY_TASK_ID", "7"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_COUNT", "4"}},
       0,
       0,
       "shard 7/4"},
      // --array=1-5:2 (ids 1, 3, 5): every task refuses, the first as the others, so no task runs a
      // part of the corpus while another part is never run.
      {"auto",
       {{"SLURM_ARRAY_TASK_ID", "1"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "5"},
        {"SLURM_ARRAY_TASK_COUNT", "3"},
        {"SLURM_ARRAY_TASK_STEP", "2"}},
       0,
       0,
       "a stepped Slurm array (SLURM_ARRAY_TASK_STEP=2) cannot be sharded: give the array every "
       "index from 1 to N (--array=1-N)"},
      {"auto",
       {{"SLURM_ARRAY_TASK_ID", "3"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "5"},
        {"SLURM_ARRAY_TASK_COUNT", "3"},
        {"SLURM_ARRAY_TASK_STEP", "2"}},
       0,
       0,
       "SLURM_ARRAY_TASK_STEP=2"},
      // --array=1,2,7: no step, but ids 1..7 for three tasks.
      {"auto",
       {{"SLURM_ARRAY_TASK_ID", "2"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "7"},
        {"SLURM_ARRAY_TASK_COUNT", "3"}},
       0,
       0,
       "ids 1..7 are not its 3 tasks"},
      // A step of 1 is no step.
      {"auto",
       {{"SLURM_ARRAY_TASK_ID", "2"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "3"},
        {"SLURM_ARRAY_TASK_COUNT", "3"},
        {"SLURM_ARRAY_TASK_STEP", "1"}},
       2,
       3,
       ""},
      // Kubernetes counts from 0, GNU parallel from 1; Kubernetes' index wins when both are set.
      {"auto/4", {{"JOB_COMPLETION_INDEX", "0"}}, 1, 4, ""},
      {"auto/4", {{"PARALLEL_SEQ", "4"}}, 4, 4, ""},
      {"auto/4", {{"JOB_COMPLETION_INDEX", "2"}, {"PARALLEL_SEQ", "1"}}, 3, 4, ""},
      {"auto/4", {{"JOB_COMPLETION_INDEX", "4"}}, 0, 0, "JOB_COMPLETION_INDEX=4"},
      {"auto/4", {{"JOB_COMPLETION_INDEX", "-1"}}, 0, 0, "JOB_COMPLETION_INDEX=-1"},
      {"auto/4", {{"PARALLEL_SEQ", "0"}}, 0, 0, "PARALLEL_SEQ=0"},
      {"auto/4", {}, 0, 0, "neither JOB_COMPLETION_INDEX nor PARALLEL_SEQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ShardChoice choice = resolveShard(c.text, environmentOf(c.environment));
    if (c.index == 0) {
      EXPECT_FALSE(choice.spec);
      EXPECT_NE(choice.error.find(c.error_names), std::string::npos) << choice.error;
    } else {
      ASSERT_TRUE(choice.spec) << choice.error;
      EXPECT_EQ(choice.spec->index, c.index);
      EXPECT_EQ(choice.spec->count, c.count);
    }
  }
}

TEST(AssignShards, GreedyLongestFirst) {
  // Taken as a 5, b 3, c 3, d 2, e 2, f 0 into two shards (totals shown as first | second):
  // a -> first (5 | 0), b -> second (5 | 3), c -> second (5 | 6), d -> first (7 | 6),
  // e -> second (7 | 8), f (0 s) -> first, the lighter.
  const std::vector<ShardItem> items = {{"e", 2}, {"a", 5}, {"f", 0}, {"c", 3}, {"b", 3}, {"d", 2}};
  EXPECT_EQ(assignShards(items, 2), (std::vector<std::size_t>{1, 0, 0, 1, 1, 0}));
  // Equal durations go by key, equal loads to the lowest shard: a, b, c to shards 0, 1, 2, and
  // the fourth shard stays empty.
  const std::vector<ShardItem> equal = {{"c", 1}, {"a", 1}, {"b", 1}};
  EXPECT_EQ(assignShards(equal, 4), (std::vector<std::size_t>{2, 0, 1}));
  // Files of 0 s leave every total at 0: they are dealt out in turn (by key), not piled onto the
  // first shard.
  const std::vector<ShardItem> silent = {{"d", 0}, {"c", 0}, {"b", 0}, {"a", 0}, {"e", 0}};
  EXPECT_EQ(assignShards(silent, 2), (std::vector<std::size_t>{1, 0, 1, 0, 0}));
  EXPECT_EQ(assignShards({}, 3), std::vector<std::size_t>{});
}

TEST(FilesOfShard, UnreadableFilesLandInExactlyOneShard) {
  TempDir dir;
  writeFile(dir.path() / "broken.wav", std::string("RIFF"));
  std::vector<PlannedFile> files;
  for (const char* name : {"a.wav", "broken.wav", "missing.wav"}) {
    files.push_back({dir.path() / name, name, std::nullopt, std::nullopt, std::nullopt, {}});
  }
  // All count 0 s: taken by key a, broken, missing, one per shard in that order.
  EXPECT_EQ(filesOfShard(files, {1, 3}).at(0).key, "a.wav");
  EXPECT_EQ(filesOfShard(files, {2, 3}).at(0).key, "broken.wav");
  EXPECT_EQ(filesOfShard(files, {3, 3}).at(0).key, "missing.wav");
  EXPECT_EQ(filesOfShard(files, {1, 1}).size(), 3u);
}

// ---- Merging -----------------------------------------------------------------------------------

ReplayResult resultOf(const std::string& wav, bool pass, bool loaded) {
  ReplayResult r;
  r.wav = wav;
  r.duration_s = 1.25;
  r.sample_rate = 16000;
  r.frames_out = 60000;
  r.expected_triggers = 2;
  r.observed_triggers = pass ? 2 : 1;
  r.pass = pass;
  r.exit_code = pass ? 0 : (loaded ? 1 : 2);
  r.triggers = {TriggerEvent{0.31, 0.7f, "Triggered"}};
  if (!loaded) r.error = "WAV open failed";
  return r;
}

// Path order element by element: "a/b.wav" before "a&b.wav" although '&' sorts before '/'.
std::vector<ReplayResult> corpusResults() {
  return {resultOf("corpus/a/b.wav", true, true), resultOf("corpus/a&b <1>.wav", false, true),
          resultOf("corpus/c.wav", false, false), resultOf("corpus/d.wav", true, true)};
}

std::string jsonReport(const std::vector<ReplayResult>& results) {
  TempDir dir;
  ReplaySummary summary;
  for (const ReplayResult& r : results) {
    ++summary.total;
    ++(r.pass ? summary.passed : summary.failed);
    summary.results.push_back(r);
  }
  ReplayConfig cfg;
  cfg.config_path = "cfg.json";
  EXPECT_TRUE(writeJsonOutput(dir.path() / "r.json", cfg, summary));
  return readFile(dir.path() / "r.json");
}

std::vector<ReplayResult> pick(const std::vector<std::size_t>& indexes) {
  std::vector<ReplayResult> picked;
  for (const std::size_t i : indexes) picked.push_back(corpusResults()[i]);
  return picked;
}

// Shards in any order, one of them empty, give back the whole run's bytes.
TEST(MergeReports, JsonReportAndJunitEqualTheWholeRun) {
  const std::vector<std::vector<std::size_t>> shards = {{3, 1}, {}, {0, 2}};
  std::vector<MergeInput> json_inputs;
  std::vector<MergeInput> junit_inputs;
  for (const auto& shard : shards) {
    json_inputs.push_back({"shard.json", jsonReport(pick(shard))});
    junit_inputs.push_back({"shard.xml", junitXml("corpus", pick(shard))});
  }
  EXPECT_EQ(mergeReports(json_inputs), jsonReport(corpusResults()));
  EXPECT_EQ(mergeReports(junit_inputs), junitXml("corpus", corpusResults()));
}

// Members the merge does not know are carried: an interrupted shard leaves the merge marked
// incomplete, counts are summed, other values come from the first input.
TEST(MergeReports, CarriesUnknownMembers) {
  const std::string first = jsonReport(pick({0}));
  std::string second = jsonReport(pick({1}));
  second.replace(second.find("\"summary\": {"), 12,
                 "\"incomplete\": true, \"interrupted_by\": \"SIGTERM\", \"summary\": "
                 "{\"not_run\": 2, ");
  const nlohmann::json merged =
      nlohmann::json::parse(mergeReports({{"1.json", first}, {"2.json", second}}));
  EXPECT_EQ(merged["incomplete"], true);
  EXPECT_EQ(merged["interrupted_by"], "SIGTERM");
  EXPECT_EQ(merged["summary"]["not_run"], 2);
  EXPECT_EQ(merged["summary"]["total"], 2);  // 1 + 1
  EXPECT_EQ(merged["summary"]["failed"], 1);
}

TEST(MergeReports, RefusesWhatDoesNotBelongTogether) {
  const std::string report = jsonReport(pick({0}));
  std::string other_config = jsonReport(pick({1}));
  other_config.replace(other_config.find("cfg.json"), 8, "other.json");
  // A JUnit file of one test whose first tests="1" says `tests` instead.
  const auto junitCounting = [](const std::string& tests) {
    std::string text = junitXml("corpus", pick({0}));
    return text.replace(text.find(" tests=\"1\""), 10, " tests=\"" + tests + "\"");
  };
  const std::string most = "9223372036854775807";  // the largest 64-bit count
  // A JSON report whose summary holds a count of `most` (as CarriesUnknownMembers adds one).
  const auto jsonCounting = [&](const auto& files) {
    std::string text = jsonReport(files);
    return text.replace(text.find("\"summary\": {"), 12,
                        "\"summary\": {\"not_run\": " + most + ", ");
  };
  struct Case {
    std::vector<MergeInput> inputs;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{{"a.json", report}, {"b.xml", junitXml("corpus", pick({1}))}},
       kExitUsage,
       "a.json is a JSON report but b.xml is a JUnit file"},
      {{{"a.json", report}, {"b.json", report}},
       kExitUsage,
       "a.json and b.json both hold corpus/a/b.wav"},
      {{{"a.json", report}, {"b.json", other_config}}, kExitUsage, "\"config_path\" differs"},
      {{{"a.json", report}, {"n.txt", "not a report"}}, kExitBadInput, "n.txt: neither"},
      {{{"a.json", report}, {"o.json", "{\"files\": 3}"}}, kExitBadInput, "o.json: JSON, but"},
      {{{"x.xml", "<?xml version=\"1.0\"?>\n<testsuites>"}}, kExitBadInput, "x.xml: not a JUnit"},
      {{{"a.xml", junitXml("corpus", pick({0}))}, {"b.xml", junitXml("other", pick({1}))}},
       kExitUsage,
       "their test suites differ"},
      {{}, kExitUsage, "nothing to merge"},
      {{{"big.xml", junitCounting("99999999999999999999")}},
       kExitBadInput,
       "big.xml: a count attribute is out of range: \"99999999999999999999\""},
      {{{"a.xml", junitCounting(most)}, {"b.xml", junitCounting(most)}},
       kExitBadInput,
       "b.xml: a count is out of range: the sum of the inputs' counts does not fit 64 bits"},
      {{{"a.json", jsonCounting(pick({0}))}, {"b.json", jsonCounting(pick({1}))}},
       kExitBadInput,
       "b.json: summary \"not_run\": a count is out of range: the sum of the inputs' counts does "
       "not fit 64 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      mergeReports(c.inputs);
      ADD_FAILURE() << "merged";
    } catch (const MergeError& e) {
      EXPECT_EQ(statusOf(e), c.status);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// A suite's properties block holding a count attribute (a damaged file, found by the merge
// fuzzer): the block is replaced whole by the merged one and the suite's own counts are summed;
// the block's changed count once kept the merge from finding it again (std::out_of_range).
TEST(MergeReports, ACountInsideTheSuitePropertiesIsNoCountOfTheSuite) {
  const auto junit = [](const std::string& file) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<testsuites tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\">\n"
           "    <properties>\n"
           "      <property name=\"note\" value=\"x\" tests=\"1\"/>\n"
           "    </properties>\n"
           "  <testsuite name=\"corpus\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\">\n"
           "    <testcase classname=\"tv-replay\" name=\"" +
           file + "\"/>\n  </testsuite>\n</testsuites>\n";
  };
  const std::string merged =
      mergeReports({{"a.xml", junit("corpus/a.wav")}, {"b.xml", junit("corpus/b.wav")}});
  EXPECT_NE(merged.find("<testsuites tests=\"2\" failures=\"0\""), std::string::npos) << merged;
  EXPECT_NE(merged.find("<testsuite name=\"corpus\" tests=\"2\""), std::string::npos) << merged;
  EXPECT_EQ(merged.find("name=\"note\""), std::string::npos) << merged;  // the merged block
  EXPECT_NE(merged.find("<property name=\"scored_files\" value=\"0\"/>"), std::string::npos);
}

// ---- Evaluation reports
// --------------------------------------------------------------------------

EvalFile evalFile(const std::string& key, double audio_s, int hits, int false_accepts) {
  EvalFile file;
  file.key = key;
  file.source = SourceFormat{"RIFF", 16000, 1, 16};
  file.duration_s = audio_s;
  file.scored = true;
  file.score.audio_s = audio_s;
  for (int i = 0; i < hits; ++i) {
    file.score.hits.push_back(Hit{{1.0 * i, 1.0 * i + 0.5, "bell"},
                                  TriggerEvent{1.0 * i + 0.6, 0.9f, "Triggered"},
                                  0.6,
                                  0.1 * (i + 1)});
  }
  for (int i = 0; i < false_accepts; ++i) {
    file.score.false_accepts.push_back(FalseAccept{TriggerEvent{30.0 + i, 0.7f, "Triggered"}});
  }
  file.triggers = {TriggerEvent{0.6, 0.9f, "Triggered"}};
  return file;
}

// A report over `files` as a run writes it: metrics and sweep rows of exactly those files.
std::string evalReport(const std::vector<EvalFile>& files) {
  EvalReport report;
  report.tool_version = "1.0";
  report.corpus_root = "corpus";
  report.files = files;
  std::vector<FileScore> scores;
  std::vector<SweepFileRow> rows;
  for (const EvalFile& file : files) {
    if (file.scored) scores.push_back(file.score);
    if (file.scored) rows.push_back({file.key, file.score});
  }
  report.metrics = corpusMetrics(scores);
  report.sweep = {makeSweepRow(0.5, rows), makeSweepRow(0.75, {})};
  report.operating_point = OperatingPoint{10.0, operatingPoint(report.sweep, 10.0)};
  return evalReportJson(report);
}

TEST(MergeReports, EvaluationReportRecomputesMetricsAndSweep) {
  EvalFile unscored = evalFile("b/negative.wav", 7200, 0, 0);
  unscored.scored = false;
  const std::vector<EvalFile> corpus = {evalFile("a/x.wav", 10, 1, 0),
                                        evalFile("a&b.wav", 3600, 0, 2), unscored,
                                        evalFile("c.wav", 20, 2, 1)};
  const std::string whole = evalReport(corpus);
  const std::string merged = mergeReports({{"1.json", evalReport({corpus[3], corpus[1]})},
                                           {"2.json", evalReport({})},
                                           {"3.json", evalReport({corpus[0], corpus[2]})}});
  EXPECT_EQ(merged, whole);
  // The recomputed metrics are the whole corpus's, not a shard's: 3 false accepts over the
  // 3630 s of scored audio, and 3 events (the unscored file counts for nothing).
  const EvalReport read = parseEvalReport(merged, "merged");
  EXPECT_EQ(read.metrics.false_accepts, 3);
  EXPECT_EQ(read.metrics.events.events, 3);
  EXPECT_EQ(read.sweep.at(0).files.size(), 3u);
}

TEST(MergeReports, EvaluationReportsOfDifferentSweepsAreRefused) {
  std::string other = evalReport({evalFile("c.wav", 20, 2, 1)});
  other.replace(other.find("\"threshold\": 0.75"), 17, "\"threshold\": 0.8");
  try {
    mergeReports({{"1.json", evalReport({evalFile("a.wav", 10, 1, 0)})}, {"2.json", other}});
    ADD_FAILURE() << "merged";
  } catch (const MergeError& e) {
    EXPECT_EQ(statusOf(e), kExitUsage);
    EXPECT_NE(std::string(e.what()).find("the sweeps differ"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tv::cli
