// Clips of false accepts, misses (and hits) cut from the recordings: `tv-replay clips` for a saved
// evaluation report, and `run --export-clips` for the run just made.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "eval/clips.h"
#include "eval/html_clips.h"
#include "run/run.h"

namespace tv::cli {

// The recording a corpus key names.
using RecordingOf = std::function<std::filesystem::path(const std::string& key)>;

// Creates `dir` (with its parents) unless it is a folder already: 0, or kExitIoOrLibraryError
// after "tv-replay: cannot write <option> <dir>: <reason>". Called before a run replays anything.
int prepareClipFolder(const char* option, const std::filesystem::path& dir);

// Writes each of `clips` into `dir` as a WAV file cut from its recording at the recording's own
// rate and channels (readSourceSpan), then "index.csv" and "index.json" listing the clips written.
// A recording that cannot be read is named on stderr with the reason and its clips are left out;
// the others are still written. Returns 0, kExitBadInput (a recording could not be read) or
// kExitIoOrLibraryError (a file could not be written, named on stderr); `written` gets the clips
// whose files were written.
int exportClips(const char* option, const std::filesystem::path& dir,
                const std::vector<ClipSpan>& clips, const RecordingOf& recording_of,
                std::vector<ClipSpan>* written = nullptr);

// The clips of a run (--export-clips; nothing when it is empty) cut from the recordings its
// records read: exportClips with the run's tags (manifest and tags table).
// With --html, `page` gets the page's clips: linked to the exported files, or else embedded.
int exportRunClips(const EvaluationOptions& options, const EvalReport& report,
                   const std::vector<FileRecord>& runs, const TagsByKey& tags,
                   std::optional<PageClips>& page);

// The page's clips of the false accepts and misses of `report`, each previewed at kPageClipRate
// from its recording, in report order while they fit within kPageClipBudgetBytes; the others
// (and those whose recording cannot be read) are counted as left out.
PageClips embeddedPageClips(const EvalReport& report, double context_s,
                            const RecordingOf& recording_of);

// `clips`, or nothing when there is none to show (no control, none left out): a page without
// clips stays as it was.
std::optional<PageClips> shownClips(PageClips clips);

// Reads the report and writes its clips from the recordings under --corpus into --out. Returns 0,
// kExitBadInput (the report or a recording cannot be read) or kExitIoOrLibraryError.
int runClipsCommand(const ClipsCommandOptions& options);

}  // namespace tv::cli
