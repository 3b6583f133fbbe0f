#include "replay/corpus.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "replay/json_text.h"

namespace tv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A manifest needs three levels (object, "files", entry). Deeper documents are refused while they
// are parsed, before anything can walk them recursively and run out of stack.
constexpr int kMaxManifestDepth = 64;

// The entries: the document itself when it is an array, else its "files" member (a single value
// there iterates as one entry, null as none), none without one.
const json& entryList(const json& doc) {
  static const json no_entries = json::array();
  if (doc.is_array()) return doc;
  if (!doc.is_object()) {
    throw std::invalid_argument(std::string("manifest top level is ") + doc.type_name() +
                                ", expected an array or an object");
  }
  const auto files = doc.find("files");
  return files == doc.end() ? no_entries : *files;
}

// The library's own conversion wraps integers beyond 32 bits silently and converts out-of-range
// floating-point values with undefined behaviour, so those values are refused first.
bool fitsInt32(const json& number) {
  constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
  switch (number.type()) {
    case json::value_t::number_integer: {
      const auto value = number.get<std::int64_t>();
      return value >= lowest && value <= highest;
    }
    case json::value_t::number_unsigned:
      return number.get<std::uint64_t>() <= static_cast<std::uint64_t>(highest);
    case json::value_t::number_float: {
      // Truncation toward zero lands in range exactly for values strictly between these two.
      const auto value = number.get<double>();
      return value > static_cast<double>(lowest) - 1.0 &&
             value < static_cast<double>(highest) + 1.0;
    }
    default:  // booleans are 0 or 1; other types fail in the conversion with the library's message
      return true;
  }
}

std::int32_t readCount(const json& entry, const char* key) {
  const auto member = entry.find(key);
  if (member == entry.end()) return 0;
  if (!fitsInt32(*member)) {
    throw std::out_of_range(std::string("\"") + key + "\" value " + member->dump() +
                            " is outside the 32-bit signed range");
  }
  return member->get<std::int32_t>();
}

// All three members are read, and can fail, before an entry without a key is skipped.
void readEntry(const json& entry, Manifest& manifest) {
  const std::string wav = entry.value("wav", std::string());
  const std::int32_t expected_triggers = readCount(entry, "expected_triggers");
  const std::int32_t tolerance = readCount(entry, "tolerance");
  if (wav.empty()) return;
  const bool new_key = manifest.expectations.count(wav) == 0;
  manifest.expectations[wav] = Expectation{expected_triggers, tolerance};
  if (new_key) manifest.keys.push_back(wav);
}

bool hasWavExtension(const fs::path& path) { return path.extension().native() == ".wav"; }

// A failure the walk met, kept with its error code and operation so that the callers that throw
// raise it as the file system would have.
struct WalkProblem {
  fs::path path;
  std::error_code error;
  const char* operation;
};

struct CorpusWalk {
  std::vector<fs::directory_entry> entries;  // the files taken; each remembers whether it is a link
  std::vector<WalkProblem> problems;
};

// The error a missing path gives: no problem, just nothing there (a dangling link, say).
bool isNotFound(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// Takes an entry other than a directory when it is, or links to, a regular file that is wanted;
// one whose target's type cannot be read (a link loop) is a problem.
void takeEntry(const fs::directory_entry& entry, const FilePredicate& wanted, CorpusWalk& walk) {
  std::error_code error;
  const fs::file_status status = entry.status(error);
  if (error && !isNotFound(error)) {
    walk.problems.push_back({entry.path(), error, "status"});
  } else if (fs::is_regular_file(status) && wanted(entry.path())) {
    walk.entries.push_back(entry);
  }
}

// Takes the wanted files of `dir` and walks its real subdirectories, never links to directories.
// A directory that cannot be opened or read to its end is a problem; the walk goes on elsewhere.
void walkDirectory(const fs::path& dir, const FilePredicate& wanted, CorpusWalk& walk) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) {
    walk.problems.push_back({dir, error, "cannot open directory"});
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    std::error_code type_error;
    if (it->symlink_status(type_error).type() == fs::file_type::directory) {
      walkDirectory(it->path(), wanted, walk);
    } else {
      takeEntry(*it, wanted, walk);
    }
  }
  if (error) walk.problems.push_back({dir, error, "cannot read directory"});
}

// The wanted files under `corpus_dir` and the problems, both in path order.
CorpusWalk walkCorpus(const fs::path& corpus_dir, const FilePredicate& wanted) {
  CorpusWalk walk;
  std::error_code error;
  const bool is_directory = fs::is_directory(corpus_dir, error);
  if (error && !isNotFound(error)) walk.problems.push_back({corpus_dir, error, "status"});
  if (is_directory) walkDirectory(corpus_dir, wanted, walk);
  std::sort(walk.entries.begin(), walk.entries.end());  // entries compare by path
  std::sort(walk.problems.begin(), walk.problems.end(),
            [](const WalkProblem& a, const WalkProblem& b) { return a.path < b.path; });
  return walk;
}

// The walk's ".wav" entries in path order, or the first problem raised as
// std::filesystem::filesystem_error.
std::vector<fs::directory_entry> wavEntries(const fs::path& corpus_dir) {
  CorpusWalk walk = walkCorpus(corpus_dir, hasWavExtension);
  if (!walk.problems.empty()) {
    const WalkProblem& first = walk.problems.front();
    throw fs::filesystem_error(first.operation, first.path, first.error);
  }
  return std::move(walk.entries);
}

std::string canonicalRelative(const fs::path& wav, const fs::path& canonical_dir) {
  return fs::canonical(wav).lexically_relative(canonical_dir).string();
}

const ExpectationTable::value_type* findKey(const ExpectationTable& expectations,
                                            const std::string& key) {
  const auto found = expectations.find(key);
  return found == expectations.end() ? nullptr : &*found;
}

// By the relative path `rel` first, then by the file name of `wav`.
std::optional<ExpectationMatch> lookUp(const ExpectationTable& expectations, const std::string& rel,
                                       const fs::path& wav) {
  const std::string basename = wav.filename().string();
  for (const std::string* key : {&rel, &basename}) {
    if (const auto* entry = findKey(expectations, *key)) {
      return ExpectationMatch{entry->first, entry->second};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string corpusSummaryLine(const ReplaySummary& summary) {
  return "Replay corpus: " + std::to_string(summary.passed) + "/" + std::to_string(summary.total) +
         " passed\n";
}

Manifest readManifest(std::istream& in) {
  Manifest manifest;
  try {
    const json doc =
        detail::parseJsonWithDepthLimit(detail::readAll(in), kMaxManifestDepth, "manifest");
    for (const json& entry : entryList(doc)) readEntry(entry, manifest);
  } catch (const std::exception& e) {
    manifest.error = e.what();
  }
  return manifest;
}

Manifest readManifest(const fs::path& manifest_path) {
  if (manifest_path.empty() || !fs::exists(manifest_path)) return {};
  std::ifstream in(manifest_path);
  return readManifest(in);
}

std::vector<fs::path> collectWavFiles(const fs::path& corpus_dir) {
  std::vector<fs::path> wavs;
  for (const fs::directory_entry& entry : wavEntries(corpus_dir)) wavs.push_back(entry.path());
  return wavs;
}

CorpusListing collectFiles(const fs::path& corpus_dir, const FilePredicate& wanted) {
  const CorpusWalk walk = walkCorpus(corpus_dir, wanted);
  CorpusListing listing;
  for (const fs::directory_entry& entry : walk.entries) listing.files.push_back(entry.path());
  for (const WalkProblem& problem : walk.problems) {
    listing.problems.push_back({problem.path, problem.error.message()});
  }
  return listing;
}

std::optional<ExpectationMatch> findExpectation(const ExpectationTable& expectations,
                                                const fs::path& corpus_dir, const fs::path& wav) {
  return lookUp(expectations, canonicalRelative(wav, fs::canonical(corpus_dir)), wav);
}

std::optional<ExpectationMatch> findWalkedExpectation(const ExpectationTable& expectations,
                                                      const fs::path& corpus_dir,
                                                      const fs::path& wav) {
  if (fs::is_symlink(wav)) return findExpectation(expectations, corpus_dir, wav);
  return lookUp(expectations, wav.lexically_relative(corpus_dir).string(), wav);
}

ReplaySummary replayCorpus(const fs::path& corpus_dir, const ReplayConfig& cfg,
                           DetectorPipeline& detector, TriggerStateMachine& state_machine,
                           const ExpectationTable& expectations, const CorpusObserver& observer) {
  const std::vector<fs::directory_entry> entries = wavEntries(corpus_dir);
  ReplaySummary summary;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const fs::path& wav = entries[index].path();
    if (observer.before_file) observer.before_file(index, entries.size(), wav);
    const std::optional<ExpectationMatch> match =
        findWalkedExpectation(expectations, corpus_dir, wav);
    ReplayResult result =
        match ? replayFile(wav, cfg, detector, state_machine, match->expectation.expected_triggers,
                           match->expectation.tolerance)
              : replayFile(wav, cfg, detector, state_machine, std::nullopt, 0);
    countResult(summary, result);
    if (observer.after_file) observer.after_file(result);
    summary.results.push_back(std::move(result));
  }
  if (!cfg.quiet) std::cout << corpusSummaryLine(summary);
  return summary;
}

ReplaySummary replayCorpus(const fs::path& corpus_dir, const ReplayConfig& cfg,
                           DetectorPipeline& detector, TriggerStateMachine& state_machine,
                           const fs::path& manifest_path) {
  const Manifest manifest = readManifest(manifest_path);
  if (manifest.error) std::cerr << "manifest parse failed: " + *manifest.error + "\n";
  return replayCorpus(corpus_dir, cfg, detector, state_machine, manifest.expectations);
}

}  // namespace tv
