/*
 * Lays out what a run replays. planCorpus walks the corpus once and pairs each file with its
 * manifest expectation; planSingleFile plans a lone file. annotatePlan then attaches events to the
 * planned files and decides which count expectations survive, so it must run after planning,
 * because it reads and resets them. unplannedAnnotations reports the table entries that no planned
 * file's key picks up.
 */
#include "run/plan.h"

#include <set>
#include <utility>

namespace tv {
namespace fs = std::filesystem;

CorpusPlan planCorpus(const Manifest& manifest, const fs::path& corpus_dir,
                      const std::vector<std::string>& extensions) {
  CorpusPlan plan;
  // Manifest keys that some file matched, held in a set so that a key matched twice still counts
  // once when unmatched_keys is built.
  std::set<std::string> matched;
  for (WalkedEntry& entry : walkCorpus(corpus_dir, extensions)) {
    fs::path& wav = entry.path;
    // Example: corpus_dir "/c" and file "/c/a/b.wav" give the key "a/b.wav".
    std::string key = wav.lexically_relative(corpus_dir).generic_string();
    std::optional<ExpectationMatch> match;
    if (!manifest.expectations.empty() && !entry.walk_error) {
      match = findWalkedExpectation(manifest.expectations, corpus_dir, wav);
    }
    if (match) matched.insert(match->key);
    plan.files.push_back({std::move(wav),
                          std::move(key),
                          match ? std::optional(match->expectation) : std::nullopt,
                          std::nullopt,
                          std::move(entry.walk_error),
                          {}});
  }
  for (const std::string& key : manifest.keys) {
    if (matched.count(key) == 0) plan.unmatched_keys.push_back(key);
  }
  return plan;
}

PlannedFile planSingleFile(const fs::path& wav, const std::optional<Expectation>& expectation) {
  // Example: "/x/y/take.wav" gets the key "take.wav".
  return {wav, wav.filename().generic_string(), expectation, std::nullopt, std::nullopt, {}};
}

void annotatePlan(const PlanAnnotations& annotations, std::vector<PlannedFile>& files) {
  for (PlannedFile& file : files) {
    const FileAnnotation* found = findAnnotation(annotations.annotations, file.key);
    if (!found) continue;
    file.annotation = *found;
    if (annotations.from_events_table) {
      // With an events table, the flag follows whether the manifest or the single file gave an
      // expectation, not what the table says.
      file.annotation->has_expected_triggers = file.expectation.has_value();
    } else if (!found->has_expected_triggers) {
      file.expectation.reset();  // the manifest reader's default count of 0 was never asked for
    }
  }
}

std::vector<std::string> unplannedAnnotations(const Annotations& annotations,
                                              const std::vector<PlannedFile>& files) {
  std::set<std::string> names;  // what findAnnotation looks a planned file up by
  for (const PlannedFile& file : files) {
    names.insert(file.key);
    // Example: the key "a/b.wav" covers table entries named "a/b.wav" and "b.wav".
    names.insert(fs::path(file.key).filename().string());
  }
  std::vector<std::string> unplanned;
  for (const auto& [key, annotation] : annotations.files) {
    if (names.count(key) == 0) unplanned.push_back(key);
  }
  return unplanned;
}

}  // namespace tv
