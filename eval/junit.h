// JUnit XML for CI systems: one testcase per replayed file, a missed expectation as a failure, a
// load error as an error and a file without an expectation as skipped.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "eval/merge_input.h"
#include "eval/scoring.h"
#include "replay/records.h"

namespace tv {

// `text` made safe inside XML text and attribute values: the five markup characters as entity
// references, tab, line feed and carriage return as character references (attribute values
// would turn them into spaces otherwise), and every byte that XML 1.0 cannot hold (other control
// characters, bytes that are not UTF-8) replaced by U+FFFD.
std::string xmlEscape(const std::string& text);

// What an evaluated run adds to the document: the corpus metrics as <properties> of the suite,
// and per result (same order; empty for none) a note appended to its failure text, naming the
// missed events and false accepts with their times.
struct JunitEvaluation {
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<std::string> failure_notes;
};

// What a testcase shows besides its result.
struct JunitCaseInfo {
  std::string classname = "tv-replay";  // CI systems group testcases by it
  std::optional<double> time_s;         // written as a time attribute when present
  bool scored = false;                  // judged by annotated events (never skipped)
  // A scored file's own figures (junitScoreProperties), as <properties> of its testcase: what a
  // merge of shards recomputes the suite's metrics from.
  std::vector<std::pair<std::string, std::string>> properties;
  // The failure message of a file that failed; none: the count verdict (verdictText).
  std::optional<std::string> failure_message;
};

// The suite's properties of an evaluated run: its corpus metrics, numbers with ten significant
// digits, "n/a" for an undefined ratio.
std::vector<std::pair<std::string, std::string>> junitMetricProperties(
    const CorpusMetrics& metrics);

// A scored file's figures as testcase properties: its audio, hits, misses, false accepts, repeats
// and the hits' latencies from the events' ends, each number exactly as the double it is.
std::vector<std::pair<std::string, std::string>> junitScoreProperties(const FileScore& score);

// The classname of a file with `key` (its '/'-separated path below the corpus): its folder with
// dots for separators ("alarm/garage/x.wav" gives "alarm.garage"); "tv-replay" for a file at the
// top of the corpus.
std::string junitClassname(const std::string& key);

// A complete document: one <testsuite> named `suite_name` inside <testsuites>, with the counts,
// and one <testcase> per result, named by its path, in the order given, with the classname and
// time of the same element of `info` (the defaults when `info` is shorter). A file that loaded but
// had no expectation and no events to judge it is skipped rather than passed. `evaluation` adds the
// corpus metrics and failure notes of an evaluated run.
std::string junitXml(const std::string& suite_name, const std::vector<ReplayResult>& results,
                     const std::vector<JunitCaseInfo>& info = {},
                     const JunitEvaluation& evaluation = {});

// Shard documents of junitXml joined into the document of the whole run: testcases in corpus
// order, the counts summed, the suite's metric properties recomputed from the testcases'
// properties. The suites must agree but for their counts and metrics. Throws MergeError.
std::string mergeJunitReports(const std::vector<MergeInput>& inputs);

}  // namespace tv
