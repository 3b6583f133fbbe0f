// Everything a run of tv-replay learns about its files. Each file's outcome is kept in one record,
// and every output (console lines, the JSON report, JUnit, evaluation reports) is a view of them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "replay/annotations.h"
#include "replay/detection.h"
#include "replay/eval_report.h"
#include "replay/records.h"
#include "replay/scoring.h"
#include "replay/trace.h"
#include "replay/wav_source.h"

namespace tv::cli {

// One file to replay, with the expectation that judges it (none: the file passes once loaded).
struct PlannedFile {
  std::filesystem::path wav;
  std::string key;  // the path below the corpus directory with '/' separators; the file name alone
                    // for a single file
  std::optional<Expectation> expectation;
  std::optional<FileAnnotation> annotation;  // annotated files are scored against their events
  std::optional<std::string> walk_error;  // set for an entry the walk could not take (a link loop,
                                          // an unreadable directory): a load error, never replayed
};

// The event evaluation of an annotated file.
struct FileEvaluation {
  FileScore score;
  FileVerdict verdict;
  bool count_pass = true;  // the count verdict alone, before the events judged the file
};

// What replaying one planned file gave.
struct FileRun {
  PlannedFile planned;
  ReplayResult result;
  std::optional<WavSourceInfo> source;       // the format the loader saw, when it opened the file
  ReplayTrace trace;                         // triggers; per-block data only when asked for
  std::optional<FileEvaluation> evaluation;  // annotated files only
  double replay_s = 0.0;                     // wall-clock time its replay took, seconds
  std::optional<std::string> note;  // why the file was read in an unusual way, e.g. to its end
  // Taken from the trace's per-block data while the file is at hand (the data is then dropped):
  std::optional<Timeline> timeline;  // with --timeline or --html, for a file that loaded
  std::optional<SweptFile> sweep;    // with --sweep, for an annotated file
};

// The JSON report's view of a run: every result in order, with the pass and fail counts.
ReplaySummary summaryOf(const std::vector<FileRun>& runs);

// The tool's reference components as one factory: a fresh BlockEnergyDetector and
// ThresholdTrigger with the run's settings on each call.
ComponentFactory referenceComponents(const RunOptions& options);

}  // namespace tv::cli
