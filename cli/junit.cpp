/*
 * Turns replay results into a JUnit XML document. xmlEscape filters every name, message and value.
 * Per result, fileStatus supplies the error and failure counts, and skippedCase supplies the
 * skipped count. testcase writes one element, choosing in order among load error, failure, skipped
 * and passed. junitXml gathers the cases under a single testsuite. The same totals go on both that
 * testsuite and the enclosing testsuites element.
 */
#include "cli/junit.h"

#include <algorithm>
#include <cstddef>
#include <iomanip>
#include <sstream>

#include "cli/names.h"
#include "cli/status.h"
#include "cli/verdict.h"

namespace tv::cli {
namespace {

// The three UTF-8 bytes of U+FFFD, written in place of each byte XML cannot hold.
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Returns 0 past the end, so a check near the end of `s` compares against 0 instead of reading out
// of bounds.
unsigned byteAt(const std::string& s, std::size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
}

// U+FFFE and U+FFFF are well-formed UTF-8 but no XML character.
bool isNonCharacter(const std::string& s, std::size_t i, std::size_t length) {
  // The third byte of a valid sequence is at most 0xBF, so ">= 0xBE" matches exactly EF BF BE and
  // EF BF BF.
  return length == 3 && byteAt(s, i) == 0xEF && byteAt(s, i + 1) == 0xBF &&
         byteAt(s, i + 2) >= 0xBE;
}

// Tab, LF and CR get references here, before xmlEscape's test for bytes below 0x20, so they
// survive instead of becoming U+FFFD.
const char* markupReference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    case '\r':
      return "&#13;";
    default:
      return nullptr;
  }
}

std::string attribute(const char* name, const std::string& value) {
  // The leading space lets attributes be appended one after another to an open tag.
  return std::string(" ") + name + "=\"" + xmlEscape(value) + "\"";
}

std::string counts(std::size_t tests, std::size_t failures, std::size_t errors,
                   std::size_t skipped) {
  return attribute("tests", std::to_string(tests)) +
         attribute("failures", std::to_string(failures)) +
         attribute("errors", std::to_string(errors)) +
         attribute("skipped", std::to_string(skipped));
}

// Loaded, but nothing to judge it by: no count expectation and no annotated events.
bool skippedCase(const ReplayResult& r, const JunitCaseInfo& info) {
  // testcase tests load errors and failures first, so a failing file is never shown as skipped. It
  // still adds to `skipped` if this holds.
  return !failedToLoad(r) && !r.expected_triggers && !info.scored;
}

// Milliseconds are enough for a CI display and keep the attribute short.
std::string timeText(double seconds) {
  std::ostringstream text;
  // For example, 1.23456 s becomes "1.235".
  text << std::fixed << std::setprecision(3) << seconds;
  return text.str();
}

std::string triggerTimes(const ReplayResult& r) {
  if (r.triggers.empty()) return "no triggers";
  std::ostringstream text;
  text << "triggers at";
  // For example, triggers at 1.5 and 3 give "triggers at 1.5s 3s".
  for (const TriggerEvent& ev : r.triggers) text << " " << ev.t_s << "s";
  return text.str();
}

std::string testcase(const ReplayResult& r, const JunitCaseInfo& info,
                     const std::string& failure_note) {
  std::string open = "    <testcase" + attribute("classname", info.classname) +
                     attribute("name", outputName(r.wav));
  if (info.time_s) open += attribute("time", timeText(*info.time_s));
  if (failedToLoad(r)) {
    return open + ">\n      <error" + attribute("type", "load") + attribute("message", *r.error) +
           "/>\n    </testcase>\n";
  }
  if (!r.pass) {
    return open + ">\n      <failure" + attribute("type", "expectation") +
           attribute("message", verdictText(r)) + ">" + xmlEscape(triggerTimes(r) + failure_note) +
           "</failure>\n    </testcase>\n";
  }
  if (skippedCase(r, info)) {
    return open + ">\n      <skipped" + attribute("message", "no expectation for this file") +
           "/>\n    </testcase>\n";
  }
  return open + "/>\n";
}

// The suite's <properties>, or nothing when there are none.
std::string properties(const std::vector<std::pair<std::string, std::string>>& named) {
  if (named.empty()) return "";
  std::string text = "    <properties>\n";
  for (const auto& [name, value] : named) {
    text += "      <property" + attribute("name", name) + attribute("value", value) + "/>\n";
  }
  return text + "    </properties>\n";
}

}  // namespace

std::string xmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (const char* reference = markupReference(text[i])) {
      out += reference;
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text, i);
    // Length 0 means the byte does not start a valid UTF-8 sequence. Only that one byte is
    // replaced, and the scan resumes at the next byte, so each bad byte gets its own U+FFFD.
    if (length == 0 || byteAt(text, i) < 0x20 || isNonCharacter(text, i, length)) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string junitClassname(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  // A key without a folder, such as "x.wav", or with only a leading slash, such as "/x.wav", gets
  // the default classname.
  if (slash == std::string::npos || slash == 0) return JunitCaseInfo().classname;
  std::string folder = key.substr(0, slash);
  std::replace(folder.begin(), folder.end(), '/', '.');
  return folder;
}

std::string junitXml(const std::string& suite_name, const std::vector<ReplayResult>& results,
                     const std::vector<JunitCaseInfo>& info, const JunitEvaluation& evaluation) {
  std::size_t failures = 0;
  std::size_t errors = 0;
  std::size_t skipped = 0;
  std::string cases = properties(evaluation.properties);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const ReplayResult& r = results[i];
    const int status = fileStatus(r);
    errors += status == kExitLoadFailed ? 1 : 0;
    failures += status == kExitExpectationMissed ? 1 : 0;
    // An `info` or `failure_notes` shorter than `results` leaves the remaining cases with default
    // info and no note.
    const JunitCaseInfo case_info = i < info.size() ? info[i] : JunitCaseInfo();
    skipped += skippedCase(r, case_info) ? 1 : 0;
    cases += testcase(r, case_info,
                      i < evaluation.failure_notes.size() ? evaluation.failure_notes[i] : "");
  }
  const std::string totals = counts(results.size(), failures, errors, skipped);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + totals + ">\n  <testsuite" +
         attribute("name", suite_name) + totals + ">\n" + cases + "  </testsuite>\n</testsuites>\n";
}

}  // namespace tv::cli
