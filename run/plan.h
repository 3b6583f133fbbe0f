// What a run replays, laid out before anything is replayed: the files in corpus order, each with
// its key, the expectation that judges its trigger count and the events that score it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "eval/annotations.h"
#include "eval/groups.h"
#include "replay/corpus.h"
#include "replay/records.h"
#include "run/corpus_walk.h"

namespace tv {

// One file to replay.
struct PlannedFile {
  std::filesystem::path wav;
  std::string key;  // the path below the corpus directory with '/' separators; the file name alone
                    // for a single file
  std::optional<Expectation> expectation;    // none: the count alone never fails the file
  std::optional<FileAnnotation> annotation;  // annotated files are scored against their events
  std::optional<std::string> walk_error;  // set for an entry the walk could not take (a link loop,
                                          // an unreadable directory): a load error, never replayed
  GroupValues group;                      // its condition (tag -> value) when the run is grouped
};

// A corpus run's files, and what of its manifest matched none of them.
struct CorpusPlan {
  std::vector<PlannedFile> files;           // path order, with the entries the walk could not take
  std::vector<std::string> unmatched_keys;  // keys of the manifest no file matched, in its order
};

// Walks `corpus_dir` once (walkCorpus, the files with one of `extensions`) and looks each file up
// once in `manifest`, as findExpectation would; an empty manifest needs no lookup, and an entry the
// walk could not take none either. Throws std::filesystem::filesystem_error as findExpectation
// does.
CorpusPlan planCorpus(const Manifest& manifest, const std::filesystem::path& corpus_dir,
                      const std::vector<std::string>& extensions = kDefaultExtensions);

// One file replayed on its own: its key is its file name.
PlannedFile planSingleFile(const std::filesystem::path& wav,
                           const std::optional<Expectation>& expectation);

// Where a run's events come from: the manifest's own, or a table of events beside it.
struct PlanAnnotations {
  Annotations annotations;
  bool from_events_table = false;
};

// Gives each planned file its annotation (findAnnotation by its key). A count expectation is kept
// where the manifest entry gives "expected_triggers"; with an events table, where the manifest (or
// the single file's expectation) gave one.
void annotatePlan(const PlanAnnotations& annotations, std::vector<PlannedFile>& files);

// The files an events table names that no planned file has as its key, each once, in the table's
// order: their events would otherwise be dropped without a word, and the planned files score as
// negatives.
std::vector<std::string> unplannedAnnotations(const Annotations& annotations,
                                              const std::vector<PlannedFile>& files);

}  // namespace tv
