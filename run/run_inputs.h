// What a run reads besides its recordings to score and group them: the annotations (a manifest's
// own events or an events table beside it), the match window with its overrides, and the tags that
// group the files. Every front end reads them here, so that a run scores and groups its files the
// same way whichever front end started it.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "eval/annotations.h"
#include "eval/groups.h"
#include "run/plan.h"

namespace tv {

// A manifest and an events table that both give events: a run takes its events from one of them.
class AnnotationConflict : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The annotations of a run: the events of `manifest` (empty: no manifest) when it gives any, else
// those of the events table `events` (empty: none) with the manifest's match window and tags.
// nullopt when neither gives events. Throws AnnotationError for a malformed manifest or table,
// and AnnotationConflict (naming both files) when both give events.
std::optional<PlanAnnotations> readPlanAnnotations(const std::filesystem::path& manifest,
                                                   const std::filesystem::path& events);

// The window of `annotations` with `early_s` and `late_s` put in where they are given.
MatchWindow matchWindowOf(const Annotations& annotations, const std::optional<double>& early_s,
                          const std::optional<double>& late_s);

// The tags of a run's files: those of its annotations' manifest (none without annotations), each
// file's overridden tag by tag by the tags table `tags_table` (empty: none). Throws
// AnnotationError for a malformed table.
TagsByKey runTags(const std::optional<PlanAnnotations>& annotations,
                  const std::filesystem::path& tags_table);

// Gives each planned file its group: its tags (findTags by its key) under `grouping`. Nothing when
// `grouping` is empty.
void groupPlan(const TagsByKey& tags, const std::vector<GroupingKey>& grouping,
               std::vector<PlannedFile>& files);

}  // namespace tv
