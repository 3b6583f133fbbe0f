/*
 * Turns the --extensions list into a file predicate, checks that a single entry is one extension,
 * and merges the walk's files with the entries it could not take into one list ordered by path.
 */
#include "run/corpus_walk.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace tv {
namespace fs = std::filesystem;
namespace {

// Makes sure an extension starts with a dot: "wav" becomes ".wav", ".wav" stays as it is, and ""
// becomes ".".
std::string dotted(const std::string& extension) {
  return !extension.empty() && extension.front() == '.' ? extension : "." + extension;
}

}  // namespace

FilePredicate extensionFilter(const std::vector<std::string>& extensions) {
  std::set<std::string> wanted;
  for (const std::string& extension : extensions) {
    if (extension == kAudioExtensionSet) {
      for (const std::string& audio : kAudioExtensions) wanted.insert(dotted(audio));
    } else {
      wanted.insert(dotted(extension));
    }
  }
  // path::extension() gives only the last part with its dot, so "x.tar.gz" yields ".gz", and the
  // match is case-sensitive.
  return [wanted = std::move(wanted)](const fs::path& file) {
    return wanted.count(file.extension().string()) != 0;
  };
}

std::string extensionProblem(const std::string& extension) {
  // Both "" and "." leave an empty name. A name holding a dot or a slash, like "tar.gz", is more
  // than one extension.
  const std::string name = dotted(extension).substr(1);
  if (name.empty()) return "an extension cannot be empty";
  if (name.find_first_of("./") != std::string::npos) {
    return "\"" + extension + "\" is not one extension (a name's last part after a dot)";
  }
  return {};
}

std::vector<WalkedEntry> walkCorpus(const fs::path& corpus_dir,
                                    const std::vector<std::string>& extensions) {
  const CorpusListing listing = collectFiles(corpus_dir, extensionFilter(extensions));
  std::vector<WalkedEntry> files;
  std::vector<WalkedEntry> problems;
  for (const fs::path& file : listing.files) files.push_back({file, std::nullopt});
  for (const CorpusProblem& problem : listing.problems) {
    problems.push_back({problem.path, problem.reason});
  }
  std::vector<WalkedEntry> entries;
  entries.reserve(files.size() + problems.size());
  // std::merge needs both lists already in path order. When a file and a problem share a path, the
  // file comes first.
  std::merge(files.begin(), files.end(), problems.begin(), problems.end(),
             std::back_inserter(entries),
             [](const WalkedEntry& a, const WalkedEntry& b) { return a.path < b.path; });
  return entries;
}

}  // namespace tv
