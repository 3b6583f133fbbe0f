// JUnit XML for CI systems: one testcase per replayed file, a missed expectation as a failure and
// a load error as an error.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "replay/records.h"

namespace tv::cli {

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

// A complete document: one <testsuite> named `suite_name` inside <testsuites>, with the counts,
// and one <testcase> per result, named by its path, in the order given.
std::string junitXml(const std::string& suite_name, const std::vector<ReplayResult>& results,
                     const JunitEvaluation& evaluation = {});

}  // namespace tv::cli
