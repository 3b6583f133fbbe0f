// JUnit XML for CI systems: one testcase per replayed file, a missed expectation as a failure, a
// load error as an error and a file without an expectation as skipped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "replay/records.h"

namespace tv::cli {

// `text` made safe inside XML text and attribute values: the five markup characters as entity
// references, tab, line feed and carriage return as character references (attribute values
// would turn them into spaces otherwise), and every byte that XML 1.0 cannot hold (other control
// characters, bytes that are not UTF-8) replaced by U+FFFD.
std::string xmlEscape(const std::string& text);

// What a testcase shows besides its result.
struct JunitCaseInfo {
  std::string classname = "tv-replay";  // CI systems group testcases by it
  std::optional<double> time_s;         // written as a time attribute when present
};

// The classname of a file with `key` (its '/'-separated path below the corpus): its folder with
// dots for separators ("alarm/garage/x.wav" gives "alarm.garage"); "tv-replay" for a file at the
// top of the corpus.
std::string junitClassname(const std::string& key);

// A complete document: one <testsuite> named `suite_name` inside <testsuites>, with the counts,
// and one <testcase> per result, named by its path, in the order given, with the classname and
// time of the same element of `info` (the defaults when `info` is shorter). A file that loaded but
// had no expectation to judge it is skipped rather than passed.
std::string junitXml(const std::string& suite_name, const std::vector<ReplayResult>& results,
                     const std::vector<JunitCaseInfo>& info = {});

}  // namespace tv::cli
