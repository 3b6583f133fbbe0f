/*
 * Reads what a run needs besides its recordings to score and group them: the annotations, the
 * match window with the caller's overrides, and each file's tags and group. Annotations come from
 * a manifest's own events or from an events table, and the manifest's window and tags still apply
 * to the table. The annotations read here feed runTags, whose tags then feed groupPlan.
 */
#include "run/run_inputs.h"

#include <utility>

namespace tv {
namespace fs = std::filesystem;

std::optional<PlanAnnotations> readPlanAnnotations(const fs::path& manifest,
                                                   const fs::path& events) {
  std::optional<Annotations> from_manifest;
  if (!manifest.empty()) from_manifest = readManifestAnnotations(manifest);
  // A manifest counts as giving events only when it lists at least one file, so a manifest with
  // none can still lend its window and tags to an events table.
  const bool manifest_has_events = from_manifest && !from_manifest->files.empty();
  if (events.empty()) {
    if (!manifest_has_events) return std::nullopt;
    return PlanAnnotations{std::move(*from_manifest), false};
  }
  if (manifest_has_events) {
    throw AnnotationConflict("the events table " + events.string() + " and the manifest " +
                             manifest.string() + " both give events; use one of them");
  }
  Annotations table = readEventsTable(events);
  // A manifest read without events still supplies the window and tags, replacing whatever the
  // table's own parse held.
  if (from_manifest) {
    table.match = from_manifest->match;
    table.tags = from_manifest->tags;
  }
  return PlanAnnotations{std::move(table), true};
}

MatchWindow matchWindowOf(const Annotations& annotations, const std::optional<double>& early_s,
                          const std::optional<double>& late_s) {
  MatchWindow window = annotations.match;
  if (early_s) window.early_s = *early_s;
  if (late_s) window.late_s = *late_s;
  return window;
}

TagsByKey runTags(const std::optional<PlanAnnotations>& annotations, const fs::path& tags_table) {
  TagsByKey tags;
  if (annotations) tags = annotations->annotations.tags;
  if (tags_table.empty()) return tags;
  for (auto& [key, file_tags] : readTagsTable(tags_table)) {
    // Overrides tag by tag: a manifest tag the table does not name is kept, and a key found only
    // in the table gets a new entry.
    for (auto& [name, value] : file_tags) tags[key][name] = value;
  }
  return tags;
}

void groupPlan(const TagsByKey& tags, const std::vector<GroupingKey>& grouping,
               std::vector<PlannedFile>& files) {
  // With no grouping keys, each file keeps the group it already had.
  if (grouping.empty()) return;
  for (PlannedFile& file : files)
    file.group = groupOf(file.key, findTags(tags, file.key), grouping);
}

}  // namespace tv
