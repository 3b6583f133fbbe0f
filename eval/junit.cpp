/*
 * Writes the JUnit XML of a replay run and merges several such files into one. junitXml lays out
 * one testsuite with the suite's properties, then one testcase per ReplayResult, and writes the
 * same counts on <testsuites> and <testsuite>. mergeJunitReports reads back only that layout:
 * parseJunit cuts each text at lines that start with the testcase indent, the headers must agree
 * once their counts are blanked, and the counts are summed. The cases are put in corpus order, and
 * the suite's metric properties are recomputed from scores read out of each case's properties,
 * which junitScoreProperties writes and scoreOfCase reads. Text goes out through xmlEscape and
 * names and values come back through xmlUnescape.
 */
#include "eval/junit.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "eval/names.h"
#include "replay/detection.h"

namespace tv {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Reads past the end as 0, so isNonCharacter's look-ahead never indexes outside `s`.
unsigned byteAt(const std::string& s, std::size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
}

// U+FFFE and U+FFFF are well-formed UTF-8 but no XML character.
bool isNonCharacter(const std::string& s, std::size_t i, std::size_t length) {
  // Since a valid continuation byte is at most 0xBF, `>= 0xBE` matches exactly the two sequences
  // ending in BE and BF.
  return length == 3 && byteAt(s, i) == 0xEF && byteAt(s, i + 1) == 0xBF &&
         byteAt(s, i + 2) >= 0xBE;
}

// Tab, newline and carriage return are written as numeric references because an XML parser turns
// them into spaces inside attribute values; other bytes below 0x20 are left to xmlEscape, which
// replaces them.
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

// Starts with a space so attributes can be appended one after another to an open tag.
std::string attribute(const char* name, const std::string& value) {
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
  // A load error is never counted as skipped; a file counts as skipped only when it has neither an
  // expected trigger count nor annotated events.
  return !r.error && !r.expected_triggers && !info.scored;
}

// Milliseconds are enough for a CI display and keep the attribute short.
std::string timeText(double seconds) {
  std::ostringstream text;
  // Fixed, three decimals: 1.23456 s is written as "1.235".
  text << std::fixed << std::setprecision(3) << seconds;
  return text.str();
}

std::string triggerTimes(const ReplayResult& r) {
  if (r.triggers.empty()) return "no triggers";
  std::ostringstream text;
  text << "triggers at";
  // Times use the stream's default format of six significant digits.
  for (const TriggerEvent& ev : r.triggers) text << " " << ev.t_s << "s";
  return text.str();
}

[[noreturn]] void refuse(MergeProblem problem, const std::string& message) {
  throw MergeError(problem, message);
}

// <properties> indented by `indent`, or nothing when there are none.
std::string properties(const std::vector<std::pair<std::string, std::string>>& named,
                       const std::string& indent) {
  if (named.empty()) return "";
  std::string text = indent + "<properties>\n";
  for (const auto& [name, value] : named) {
    text += indent + "  <property" + attribute("name", name) + attribute("value", value) + "/>\n";
  }
  return text + indent + "</properties>\n";
}

// What a testcase holds: its properties, then its result's element (none for a pass).
std::string caseContent(const ReplayResult& r, const JunitCaseInfo& info,
                        const std::string& failure_note) {
  // Case properties are indented six spaces, under the four-space testcase line; splitProperties
  // relies on the suite's own block being at four.
  const std::string content = properties(info.properties, "      ");
  // One result element at most, in precedence error, failure, skipped; a pass adds nothing after
  // the properties.
  if (r.error) {
    return content + "      <error" + attribute("type", "load") + attribute("message", *r.error) +
           "/>\n";
  }
  if (!r.pass) {
    return content + "      <failure" + attribute("type", "expectation") +
           attribute("message", info.failure_message.value_or(verdictText(r))) + ">" +
           xmlEscape(triggerTimes(r) + failure_note) + "</failure>\n";
  }
  if (skippedCase(r, info)) {
    return content + "      <skipped" + attribute("message", "no expectation for this file") +
           "/>\n";
  }
  return content;
}

std::string testcase(const ReplayResult& r, const JunitCaseInfo& info,
                     const std::string& failure_note) {
  std::string open = "    <testcase" + attribute("classname", info.classname) +
                     attribute("name", outputName(r.wav));
  if (info.time_s) open += attribute("time", timeText(*info.time_s));
  const std::string content = caseContent(r, info, failure_note);
  // No properties and a pass give a self-closing testcase.
  if (content.empty()) return open + "/>\n";
  return open + ">\n" + content + "    </testcase>\n";
}

// A number exactly as the double it is, in its shortest form.
std::string exactNumber(double value) { return nlohmann::json(value).dump(); }

std::optional<double> lowOf(const std::optional<Interval>& interval) {
  return interval ? std::optional<double>(interval->low) : std::nullopt;
}

std::optional<double> highOf(const std::optional<Interval>& interval) {
  return interval ? std::optional<double>(interval->high) : std::nullopt;
}

// Ten significant digits, or "n/a" for an undefined ratio.
std::string metricNumber(const std::optional<double>& value) {
  if (!value) return "n/a";
  std::ostringstream text;
  // Ten significant digits in the default format: 0.123456789012 is written as "0.123456789".
  text << std::setprecision(10) << *value;
  return text.str();
}

// A JUnit document as junitXml lays it out: the header (declaration, <testsuites>,
// <testsuite> and anything before the first testcase), one block of lines per testcase, and the
// closing lines.
struct JunitDocument {
  std::string source;
  std::string header;
  std::vector<std::pair<std::string, std::string>> cases;  // (name, block)
  std::string trailer;
};

// The four-space indent that junitXml gives each testcase; parsing finds cases only where a line
// starts exactly this way.
constexpr const char* kCaseStart = "    <testcase";
constexpr const char* kSuiteEnd = "  </testsuite>\n";

bool startsWith(const std::string& text, std::size_t at, const std::string& prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

// The text xmlEscape encoded (U+FFFD replacements stay as they are).
std::string xmlUnescape(const std::string& text) {
  static const std::pair<const char*, char> kReferences[] = {
      {"&amp;", '&'},   {"&lt;", '<'},  {"&gt;", '>'},   {"&quot;", '"'},
      {"&apos;", '\''}, {"&#9;", '\t'}, {"&#10;", '\n'}, {"&#13;", '\r'}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto* match =
        std::find_if(std::begin(kReferences), std::end(kReferences),
                     [&](const auto& ref) { return startsWith(text, i, ref.first); });
    if (match != std::end(kReferences)) {
      out += match->second;
      i += std::string(match->first).size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The name is taken from the first line of the block, which is the testcase's open tag; escaped
// names contain no raw quote, so [^"]* takes the whole value.
std::string caseName(const std::string& block, const std::string& source) {
  static const std::regex kName(" name=\"([^\"]*)\"");
  std::smatch match;
  const std::string first_line = block.substr(0, block.find('\n'));
  if (!std::regex_search(first_line, match, kName)) {
    refuse(MergeProblem::kBadInput, source + ": a testcase has no name: " + first_line);
  }
  return xmlUnescape(match[1].str());
}

JunitDocument parseJunit(const std::string& text, const std::string& source) {
  JunitDocument document{source, "", {}, ""};
  // Both searches include the preceding newline so that only whole lines match; the last
  // </testsuite> line found marks the end of the cases.
  std::size_t at = text.find(std::string("\n") + kCaseStart);
  const std::size_t suite_end = text.rfind(std::string("\n") + kSuiteEnd);
  if (suite_end == std::string::npos) {
    refuse(MergeProblem::kBadInput, source + ": not a JUnit file of tv-replay (no </testsuite>)");
  }
  // With no testcase line before the suite's end, the header runs up to the end and the loop below
  // sees no cases.
  if (at == std::string::npos || at > suite_end) at = suite_end;
  document.header = text.substr(0, at + 1);
  document.trailer = text.substr(suite_end + 1);
  for (std::size_t start = at + 1; start < suite_end + 1;) {
    std::size_t next = text.find(std::string("\n") + kCaseStart, start);
    if (next == std::string::npos || next > suite_end) next = suite_end;
    // A block runs from its testcase line up to and including the newline before the next testcase
    // line or the closing testsuite line.
    const std::string block = text.substr(start, next + 1 - start);
    document.cases.emplace_back(caseName(block, source), block);
    start = next + 1;
  }
  return document;
}

// The counting attributes of a JUnit header: tests, failures, errors, skipped on <testsuites> and
// <testsuite>.
const std::regex& countAttribute() {
  // Matches only the four counting attributes with plain decimal digits; other attributes are left
  // alone.
  static const std::regex kCount(" (tests|failures|errors|skipped)=\"([0-9]+)\"");
  return kCount;
}

// The number of a counting attribute of `source`; refused when it does not fit 64 bits.
std::int64_t countValue(const std::ssub_match& digits, const std::string& source) {
  const std::string text = digits.str();
  std::int64_t value = 0;
  // from_chars reports result_out_of_range for digits beyond int64, and anything left over fails
  // the end check.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    refuse(MergeProblem::kBadInput,
           source + ": a count attribute is out of range: \"" + text + "\"");
  }
  return value;
}

// `header` (of `source`) with its counting attributes' numbers replaced, in order, by `counts` (or
// by nothing when `counts` is empty), and the numbers it held.
std::string replaceCounts(const std::string& header, const std::vector<std::int64_t>& counts,
                          std::vector<std::int64_t>& found, const std::string& source) {
  std::string out;
  std::size_t copied = 0;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), countAttribute());
       it != std::sregex_iterator(); ++it) {
    const auto number_start = static_cast<std::size_t>((*it)[2].first - header.begin());
    out += header.substr(copied, number_start - copied);
    // Written before `found` grows, so the i-th match receives counts[i]; matches past the end of
    // `counts` lose their number. E.g. tests="3" failures="1" with counts {5, 2} becomes tests="5"
    // failures="2" and found {3, 1}.
    if (found.size() < counts.size()) out += std::to_string(counts[found.size()]);
    found.push_back(countValue((*it)[2], source));
    copied = static_cast<std::size_t>((*it)[2].second - header.begin());
  }
  return out + header.substr(copied);
}

// The properties of one testcase block, by name.
std::map<std::string, std::string> caseProperties(const std::string& block) {
  // Matches the exact form that properties writes; because values were escaped they hold no raw
  // quote.
  static const std::regex kProperty("<property name=\"([^\"]*)\" value=\"([^\"]*)\"/>");
  std::map<std::string, std::string> found;
  for (auto it = std::sregex_iterator(block.begin(), block.end(), kProperty);
       it != std::sregex_iterator(); ++it) {
    // Should a name repeat, the later value wins.
    found[xmlUnescape((*it)[1].str())] = xmlUnescape((*it)[2].str());
  }
  return found;
}

double parsedNumber(const std::string& text, const std::string& what, const std::string& source) {
  try {
    std::size_t used = 0;
    // stod throws on text that is not a number or that overflows; both reach the refusal below, as
    // does text with anything after the number.
    const double value = std::stod(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  refuse(MergeProblem::kBadInput,
         source + ": testcase property " + what + " is not a number: \"" + text + "\"");
}

std::size_t parsedCount(const std::string& text, const std::string& what,
                        const std::string& source) {
  const double value = parsedNumber(text, what, source);
  // Only whole numbers from 0 to 1e12 pass; the range is checked before the int64 cast, which
  // keeps the round trip defined.
  if (value < 0 || value > 1e12 || value != static_cast<double>(static_cast<std::int64_t>(value))) {
    refuse(MergeProblem::kBadInput,
           source + ": testcase property " + what + " is not a count: \"" + text + "\"");
  }
  return static_cast<std::size_t>(value);
}

// The score a testcase's properties describe: as much of its FileScore as the suite's metrics
// read (labels are not among them).
std::optional<FileScore> scoreOfCase(const std::string& block, const std::string& source) {
  const std::map<std::string, std::string> named = caseProperties(block);
  // A case without audio_s was not scored and gives no score; once audio_s is present, every other
  // property is required.
  if (named.count("audio_s") == 0) return std::nullopt;
  const auto property = [&](const std::string& name) -> const std::string& {
    const auto found = named.find(name);
    if (found == named.end()) {
      refuse(MergeProblem::kBadInput, source + ": a scored testcase has no property " + name);
    }
    return found->second;
  };
  FileScore score;
  score.audio_s = parsedNumber(property("audio_s"), "audio_s", source);
  // Latencies are space-separated, one per hit; an empty value gives no hits, so "hits" must then
  // be 0.
  std::istringstream latencies(property("latencies_s"));
  for (std::string latency; latencies >> latency;) {
    Hit hit;
    hit.latency_from_end_s = parsedNumber(latency, "latencies_s", source);
    score.hits.push_back(hit);
  }
  if (score.hits.size() != parsedCount(property("hits"), "hits", source)) {
    refuse(MergeProblem::kBadInput, source + ": a testcase's latencies do not match its hits");
  }
  // Misses and false accepts are default entries; only their numbers, and which false accepts are
  // repeats, matter to the metrics.
  score.misses.resize(parsedCount(property("misses"), "misses", source));
  score.false_accepts.resize(parsedCount(property("false_accepts"), "false_accepts", source));
  const std::size_t repeats = parsedCount(property("repeats"), "repeats", source);
  if (repeats > score.false_accepts.size()) {
    refuse(MergeProblem::kBadInput, source + ": a testcase has more repeats than false accepts");
  }
  // Marks the first `repeats` entries, since only the number of repeats is kept.
  for (std::size_t i = 0; i < repeats; ++i) score.false_accepts[i].repeat = true;
  return score;
}

// The suite's properties block of a header, and the header without it.
std::pair<std::string, std::string> splitProperties(const std::string& header) {
  // Four spaces is the suite's own block; case properties at six spaces do not match.
  const std::string open = "    <properties>\n";
  const std::string close = "    </properties>\n";
  const std::size_t start = header.find(open);
  if (start == std::string::npos) return {"", header};
  const std::size_t end = header.find(close, start);
  if (end == std::string::npos) return {"", header};
  return {header.substr(start, end + close.size() - start),
          header.substr(0, start) + header.substr(end + close.size())};
}

}  // namespace

// Counts are written as integers and ratios through metricNumber, so an undefined ratio or a
// missing interval is written as "n/a".
std::vector<std::pair<std::string, std::string>> junitMetricProperties(const CorpusMetrics& m) {
  return {
      {"scored_files", std::to_string(m.files)},
      {"negative_files", std::to_string(m.negative_files)},
      {"events", std::to_string(m.events.events)},
      {"hits", std::to_string(m.events.hits)},
      {"misses", std::to_string(m.events.misses)},
      {"miss_rate", metricNumber(m.events.miss_rate)},
      {"recall", metricNumber(m.events.recall)},
      {"false_accepts", std::to_string(m.false_accepts)},
      {"false_accepts_per_hour_all", metricNumber(m.false_accepts_per_hour_all)},
      {"false_accepts_per_hour_negatives", metricNumber(m.false_accepts_per_hour_negatives)},
      {"latency_median_s", metricNumber(m.events.latency_median_s)},
      {"latency_p90_s", metricNumber(m.events.latency_p90_s)},
      {"latency_max_s", metricNumber(m.events.latency_max_s)},
      {"confidence", metricNumber(m.confidence)},
      {"miss_rate_ci_low", metricNumber(lowOf(m.events.miss_rate_ci))},
      {"miss_rate_ci_high", metricNumber(highOf(m.events.miss_rate_ci))},
      {"recall_ci_low", metricNumber(lowOf(m.events.recall_ci))},
      {"recall_ci_high", metricNumber(highOf(m.events.recall_ci))},
      {"false_accepts_per_hour_all_ci_low", metricNumber(lowOf(m.false_accepts_per_hour_all_ci))},
      {"false_accepts_per_hour_all_ci_high", metricNumber(highOf(m.false_accepts_per_hour_all_ci))},
      {"false_accepts_per_hour_negatives_ci_low",
       metricNumber(lowOf(m.false_accepts_per_hour_negatives_ci))},
      {"false_accepts_per_hour_negatives_ci_high",
       metricNumber(highOf(m.false_accepts_per_hour_negatives_ci))},
      {"latency_median_s_ci_low", metricNumber(lowOf(m.events.latency_median_s_ci))},
      {"latency_median_s_ci_high", metricNumber(highOf(m.events.latency_median_s_ci))},
      {"latency_p90_s_ci_low", metricNumber(lowOf(m.events.latency_p90_s_ci))},
      {"latency_p90_s_ci_high", metricNumber(highOf(m.events.latency_p90_s_ci))}};
}

std::vector<std::pair<std::string, std::string>> junitScoreProperties(const FileScore& score) {
  std::string latencies;
  std::size_t repeats = 0;
  for (const Hit& hit : score.hits) {
    // Space-separated in hit order, the form scoreOfCase splits.
    latencies += (latencies.empty() ? "" : " ") + exactNumber(hit.latency_from_end_s);
  }
  for (const FalseAccept& fa : score.false_accepts) repeats += fa.repeat ? 1 : 0;
  return {{"audio_s", exactNumber(score.audio_s)},
          {"hits", std::to_string(score.hits.size())},
          {"misses", std::to_string(score.misses.size())},
          {"false_accepts", std::to_string(score.false_accepts.size())},
          {"repeats", std::to_string(repeats)},
          {"latencies_s", latencies}};
}

std::string xmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Markup characters are checked first, before any UTF-8 decoding, so they always become
    // references.
    if (const char* reference = markupReference(text[i])) {
      out += reference;
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text, i);
    // An invalid sequence, a control byte or a non-character costs one replacement per byte, and
    // the scan resumes at the next byte.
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
  // "speech/quiet/a.wav" gives "speech.quiet"; a key with no folder, or one whose only slash is at
  // position 0, gets the default classname.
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
  std::string cases = properties(evaluation.properties, "    ");
  for (std::size_t i = 0; i < results.size(); ++i) {
    const ReplayResult& r = results[i];
    errors += r.error ? 1 : 0;
    failures += !r.error && !r.pass ? 1 : 0;
    // `info` and `failure_notes` may be shorter than `results`; missing entries take their
    // defaults.
    const JunitCaseInfo case_info = i < info.size() ? info[i] : JunitCaseInfo();
    skipped += skippedCase(r, case_info) ? 1 : 0;
    cases += testcase(r, case_info,
                      i < evaluation.failure_notes.size() ? evaluation.failure_notes[i] : "");
  }
  const std::string totals = counts(results.size(), failures, errors, skipped);
  // The same totals go on both elements; mergeJunitReports expects that layout.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + totals + ">\n  <testsuite" +
         attribute("name", suite_name) + totals + ">\n" + cases + "  </testsuite>\n</testsuites>\n";
}

std::string mergeJunitReports(const std::vector<MergeInput>& inputs) {
  std::vector<JunitDocument> documents;
  for (const MergeInput& input : inputs) documents.push_back(parseJunit(input.text, input.source));
  // front() is read, so the merge requires at least one input.
  const JunitDocument& first = documents.front();
  const auto [first_properties, first_header] = splitProperties(first.header);
  std::vector<std::int64_t> totals;
  // The first header without its properties block and with its numbers removed is the shape every
  // input must match; `totals` takes one slot per count attribute and is zeroed.
  const std::string first_shape = replaceCounts(first_header, {}, totals, first.source);
  std::fill(totals.begin(), totals.end(), 0);
  std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases;
  for (const JunitDocument& document : documents) {
    const auto [own_properties, header] = splitProperties(document.header);
    std::vector<std::int64_t> counts;
    if (replaceCounts(header, {}, counts, document.source) != first_shape ||
        document.trailer != first.trailer || own_properties.empty() != first_properties.empty()) {
      refuse(MergeProblem::kMismatch, first.source + " and " + document.source +
                                          " come from different runs: their test suites differ");
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
      totals[i] = summedCount(totals[i], counts[i], document.source);
    }
    // Each case keeps its source, which orders cases with equal names and names the file in error
    // messages.
    for (const auto& test_case : document.cases) cases.emplace_back(test_case, document.source);
  }
  // The sort key is the case's name, then its source file.
  sortIntoCorpusOrder(cases, [](const auto& test_case) {
    return std::pair<std::string, std::string>(test_case.first.first, test_case.second);
  });
  std::vector<FileScore> scores;
  std::string body;
  for (const auto& test_case : cases) {
    // Only scored cases add a score, but every block goes into the body in the sorted order.
    if (std::optional<FileScore> score = scoreOfCase(test_case.first.second, test_case.second)) {
      scores.push_back(std::move(*score));
    }
    body += test_case.first.second;
  }
  if (first_properties.empty()) {
    std::vector<std::int64_t> unused;
    return replaceCounts(first.header, totals, unused, first.source) + body + first.trailer;
  }
  // The counts around the properties block are replaced, in order, and the block by the merged
  // one: a count attribute inside the block (a damaged or crafted file) is no count of the suite.
  const std::size_t at = first.header.find(first_properties);
  std::vector<std::int64_t> before;
  const std::string head = replaceCounts(first.header.substr(0, at), totals, before, first.source);
  const std::vector<std::int64_t> rest(
      totals.begin() + static_cast<std::ptrdiff_t>(std::min(before.size(), totals.size())),
      totals.end());
  std::vector<std::int64_t> unused;
  const std::string tail =
      replaceCounts(first.header.substr(at + first_properties.size()), rest, unused, first.source);
  // The metrics are recomputed by corpusMetrics over all merged scores; they are not combined from
  // the inputs' own properties.
  return head + properties(junitMetricProperties(corpusMetrics(scores)), "    ") + tail + body +
         first.trailer;
}

}  // namespace tv
