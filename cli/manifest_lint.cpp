/*
 * Checks a manifest's JSON text for entries the reader would take in a way their author likely did
 * not mean, and reports them for a corpus run. lintManifest parses the text under the reader's
 * depth limit and flattens it into EntryRef records with entriesOf. It then runs lintEntry on each
 * record in entry order, gathering warnings and only the first type error into one ManifestLint. A
 * key-to-first-index map, shared by all entries of one lint, finds repeated keys. Once a
 * CorpusPlan exists, reportManifestProblems adds bareNameWarnings, prints everything, and under
 * --strict turns any problem into a failing status.
 */
#include "cli/manifest_lint.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/common.h"
#include "cli/status.h"
#include "replay/json_text.h"

namespace tv::cli {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

// The reader's own limit; deeper texts are its error, not the lint's.
constexpr int kMaxDepth = 64;

// Members the reader (wav, expected_triggers, tolerance) and the evaluation annotations read.
const std::set<std::string> kKnownMembers = {
    "wav",   "expected_triggers", "tolerance",         "events",
    "match", "max_misses",        "max_false_accepts", "tags"};
// The members lintCount checks; within one entry their warnings appear in this order.
const char* const kCounts[] = {"expected_triggers", "tolerance"};

// One entry as the reader walks it: its index, and the name it is listed under in an object.
struct EntryRef {
  std::size_t index;
  // A reference into the parsed document, so an EntryRef must not outlive the json it was taken
  // from.
  const json& entry;
  std::optional<std::string> member_name;
};

// Accepts an array of entries, an object of named entries, or an object whose "files" member holds
// either. An object without "files" and a null list yield no entries. Any other scalar becomes one
// entry at index 0, which lintEntry then refuses as not an object. Indexes are entries.size()
// before each push, so they run 0, 1, 2, and so on.
std::vector<EntryRef> entriesOf(const json& doc) {
  std::vector<EntryRef> entries;
  const json* list = &doc;
  if (doc.is_object()) {
    const auto files = doc.find("files");
    if (files == doc.end()) return entries;
    list = &*files;
  }
  if (list->is_object()) {
    for (const auto& [name, entry] : list->items()) {
      // The default json type keeps object members sorted by name, so named entries are indexed in
      // name order, not in the order the text lists them.
      entries.push_back({entries.size(), entry, name});
    }
  } else if (list->is_array()) {
    for (const json& entry : *list) entries.push_back({entries.size(), entry, std::nullopt});
  } else if (!list->is_null()) {
    entries.push_back({0, *list, std::nullopt});
  }
  return entries;
}

// Gives the "wav" string when there is one, else the name the entry is listed under; an array
// entry without "wav" gives "", which label leaves out.
std::string keyOf(const EntryRef& ref) {
  if (ref.entry.is_object()) {
    const auto wav = ref.entry.find("wav");
    if (wav != ref.entry.end() && wav->is_string()) return wav->get<std::string>();
  }
  return ref.member_name.value_or("");
}

std::string label(const EntryRef& ref) {
  const std::string key = keyOf(ref);
  // For example, index 3 with key "a/x.wav" gives `entry 3 ("a/x.wav"): `, and an empty key gives
  // `entry 3: `.
  return "entry " + std::to_string(ref.index) + (key.empty() ? "" : " (\"" + key + "\")") + ": ";
}

// A boolean is accepted but warned about because it reads as 1 or 0. A non-number sets type_error
// only when none is set yet, so the first refusal is kept. A number can draw two warnings: -2.5 is
// negative, and it is also read as -2, because trunc rounds toward zero.
void lintCount(const EntryRef& ref, const char* name, ManifestLint& lint) {
  const auto member = ref.entry.find(name);
  if (member == ref.entry.end()) return;
  const std::string quoted = std::string("\"") + name + "\" " + member->dump();
  if (member->is_boolean()) {
    lint.warnings.push_back(label(ref) + quoted + " is read as " +
                            (member->get<bool>() ? "1" : "0"));
  } else if (!member->is_number()) {
    if (!lint.type_error) {
      lint.type_error = label(ref) + "\"" + name + "\" must be a number";
    }
  } else {
    const double value = member->get<double>();
    if (value < 0) lint.warnings.push_back(label(ref) + quoted + " is negative");
    if (value != std::trunc(value)) {
      lint.warnings.push_back(label(ref) + quoted + " is not a whole number; it is read as " +
                              std::to_string(static_cast<long long>(std::trunc(value))));
    }
  }
}

void lintEntry(const EntryRef& ref, std::map<std::string, std::size_t>& first_index,
               ManifestLint& lint) {
  // A non-object entry cannot be checked further. It is still a type error, so no warning about a
  // missing "wav" follows for it.
  if (!ref.entry.is_object()) {
    if (!lint.type_error) lint.type_error = label(ref) + "an entry must be an object";
    return;
  }
  for (const auto& [name, value] : ref.entry.items()) {
    if (kKnownMembers.count(name) == 0) {
      lint.warnings.push_back(label(ref) + "unknown member \"" + name + "\"" +
                              (name == "file" ? " (the file is named by \"wav\")" : ""));
    }
  }
  // Counts are checked before "wav". When an entry has both a bad count and a non-string "wav",
  // the count's type error is the one kept.
  for (const char* name : kCounts) lintCount(ref, name, lint);
  const auto wav = ref.entry.find("wav");
  if (wav != ref.entry.end() && !wav->is_string() && !lint.type_error) {
    lint.type_error = label(ref) + "\"wav\" must be a string";
  }
  // A non-string "wav" counts as no key here, so besides the type error it also gets the "skipped"
  // warning.
  const std::string key = wav != ref.entry.end() && wav->is_string() ? wav->get<std::string>() : "";
  if (key.empty()) {
    lint.warnings.push_back(
        label(ref) + "no \"wav\" key, so the entry is skipped" +
        (ref.member_name ? " (the name it is listed under is not read as its key)" : ""));
    return;
  }
  // emplace keeps the first index for a key. Every later repeat therefore names that first entry
  // rather than the previous repeat. Entries skipped for having no key never enter the map.
  const auto [found, is_new] = first_index.emplace(key, ref.index);
  if (!is_new) {
    lint.warnings.push_back(label(ref) + "repeats the key of entry " +
                            std::to_string(found->second) + ", which it replaces");
  }
}

}  // namespace

// A text that fails to parse, or whose top level is a scalar, gives an empty lint; the reader
// reports those itself.
ManifestLint lintManifest(const std::string& text) {
  ManifestLint lint;
  json doc;
  try {
    doc = detail::parseJsonWithDepthLimit(text, kMaxDepth, "manifest");
  } catch (const std::exception&) {
    return lint;
  }
  if (!doc.is_array() && !doc.is_object()) return lint;
  std::map<std::string, std::size_t> first_index;
  for (const EntryRef& ref : entriesOf(doc)) lintEntry(ref, first_index, lint);
  return lint;
}

std::vector<std::string> bareNameWarnings(const Manifest& manifest,
                                          const std::vector<PlannedFile>& files) {
  // Counts the planned files by last path component. For example, a/x.wav and b/x.wav give x.wav →
  // 2, so the key "x.wav" warns, while "a/x.wav" is passed over because it contains a '/'.
  std::map<std::string, std::size_t> by_name;
  for (const PlannedFile& file : files) ++by_name[file.wav.filename().string()];
  std::vector<std::string> warnings;
  for (const std::string& key : manifest.keys) {
    if (key.find('/') != std::string::npos) continue;
    const auto found = by_name.find(key);
    if (found == by_name.end() || found->second < 2) continue;
    warnings.push_back("key \"" + key + "\" is a bare file name that names " +
                       std::to_string(found->second) +
                       " files; give each its path below the corpus");
  }
  return warnings;
}

std::optional<std::string> unreadableReason(const fs::path& manifest_path) {
  std::error_code error;
  // Tested before opening, because opening a directory for reading need not fail.
  if (fs::is_directory(manifest_path, error)) return std::string(std::strerror(EISDIR));
  // errno is cleared so that a stale value is not reported. When the stream fails without setting
  // errno, EIO's text is used instead.
  errno = 0;
  std::ifstream in(manifest_path);
  if (!in) return std::string(std::strerror(errno != 0 ? errno : EIO));
  return std::nullopt;
}

std::optional<std::string> manifestText(const fs::path& manifest_path) {
  // Binary mode keeps the bytes unchanged for the parser.
  std::ifstream in(manifest_path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int reportManifestProblems(const RunOptions& options, const Manifest& manifest,
                           const ManifestLint& lint, const CorpusPlan& plan) {
  std::vector<std::string> warnings = lint.warnings;
  for (std::string& warning : bareNameWarnings(manifest, plan.files)) {
    warnings.push_back(std::move(warning));
  }
  // Warnings are printed whether or not --strict is given; without --strict the status is kExitOk
  // even after warnings.
  for (const std::string& warning : warnings) std::cerr << "warning: manifest " + warning + "\n";
  if (!options.inputs.strict) return kExitOk;
  std::size_t unjudged = 0;
  for (const PlannedFile& file : plan.files) {
    // A file with a walk error already counts as a load error, so it is not counted again as
    // unjudged.
    if (file.expectation || file.walk_error) continue;
    std::cerr << "warning: no expectation for " + file.wav.string() + "\n";
    ++unjudged;
  }
  // For example, 2 warnings, 1 manifest entry matching no file and 3 files without an expectation
  // make 6 problems.
  const std::size_t problems = warnings.size() + plan.unmatched_keys.size() + unjudged;
  if (problems == 0) return kExitOk;
  return fail(kExitBadInput,
              "--strict: " + std::to_string(problems) + " manifest problems; nothing replayed");
}

}  // namespace tv::cli
