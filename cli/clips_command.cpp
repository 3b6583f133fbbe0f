/*
 * Cuts clips of report events out of their recordings and either writes them to a folder as WAV
 * files with CSV and JSON indexes, or turns them into previews embedded in an HTML page.
 * exportClips is the shared writer: it prepares the folder, cuts each clip through cutClip, writes
 * it, and then writes both indexes listing only the clips that succeeded. exportRunClips maps each
 * run record's key to its recording. It exports and links the page to the exported files when an
 * export folder is given, and embeds previews otherwise. runClipsCommand does the same export for
 * a saved report, resolving keys against a corpus folder or a single file. Statuses from several
 * failures are merged by keeping the largest.
 */
#include "cli/clips_command.h"

#include <iostream>
#include <map>
#include <system_error>

#include "cli/common.h"
#include "cli/diff_command.h"
#include "cli/report_file.h"
#include "cli/status.h"
#include "eval/eval_report.h"
#include "replay/audio_source.h"
#include "replay/source_span.h"
#include "replay/wav_writer.h"

namespace tv::cli {
namespace fs = std::filesystem;

// An existing directory is accepted as is. An error from the is_directory probe is not reported
// itself; it falls through to create_directories, whose error is the one named.
int prepareClipFolder(const char* option, const fs::path& dir) {
  std::error_code error;
  if (fs::is_directory(dir, error)) return kExitOk;
  fs::create_directories(dir, error);
  if (error) {
    return fail(kExitIoOrLibraryError, std::string("cannot write ") + option + " " + dir.string() +
                                           ": " + error.message());
  }
  return kExitOk;
}

namespace {

// Reads `clip`'s span of `recording`; why it cannot, or nothing.
std::optional<std::string> cutClip(const fs::path& recording, const ClipSpan& clip,
                                   SourceSpan& span) {
  // The probed rate is what clipFrames needs to turn the clip's span into a first frame and a
  // frame count. A zero rate is treated as unreadable before clipFrames ever sees it.
  const std::optional<WavSourceInfo> format = probeAudio(recording);
  if (!format || format->sample_rate == 0) return std::string("not a recording the loader reads");
  const auto [first, frames] = clipFrames(clip, format->sample_rate);
  // readSourceSpan's reason, or nothing on success, is passed on unchanged, so callers treat any
  // value as a failure.
  return readSourceSpan(recording, first, frames, span);
}

// The clips `written` into `dir`, linked from a page at `page`.
PageClips linkedPageClips(const std::vector<ClipSpan>& written, const fs::path& dir,
                          const fs::path& page) {
  std::error_code error;
  // Both paths are made absolute so that lexically_relative works when either was given relative.
  // For example, page out/report.html and dir out/clips give links "clips/<name>".
  const fs::path page_dir = fs::absolute(page, error).parent_path();
  const fs::path relative = fs::absolute(dir, error).lexically_relative(page_dir);
  PageClips clips;
  // Each entry carries a URL and no audio bytes, the reverse of embeddedPageClips, whose entries
  // carry bytes and an empty URL.
  clips.linked = true;
  for (const ClipSpan& span : written) {
    clips.clips.push_back({span, urlPath((relative / span.name).generic_string()), {}});
  }
  return clips;
}

}  // namespace

int exportClips(const char* option, const fs::path& dir, const std::vector<ClipSpan>& clips,
                const RecordingOf& recording_of, std::vector<ClipSpan>* written) {
  if (const int status = prepareClipFolder(option, dir)) return status;
  int status = kExitOk;
  std::map<std::string, std::string> unreadable;  // key -> why, named once per recording
  std::vector<ClipSpan> done;
  for (const ClipSpan& clip : clips) {
    // Once a recording has failed, its key is skipped without probing again, so its reason is
    // printed once and all its later clips are dropped.
    if (unreadable.count(clip.key) != 0) continue;
    const fs::path recording = recording_of(clip.key);
    SourceSpan span;
    if (const std::optional<std::string> why = cutClip(recording, clip, span)) {
      unreadable.emplace(clip.key, *why);
      // fail prints the line and returns its status; std::max keeps the largest status seen across
      // all clips.
      status = std::max(
          status, fail(kExitBadInput, "cannot cut clips from " + recording.string() + ": " + *why));
      continue;
    }
    const fs::path path = dir / clip.name;
    if (!writeWav(path, span.layout, span.data)) {
      status = std::max(status, fail(kExitIoOrLibraryError,
                                     std::string("cannot write ") + option + " " + path.string()));
      continue;
    }
    // Only clips whose WAV file was written reach `done`, so the indexes never list a file that is
    // absent.
    done.push_back(clip);
  }
  // Both indexes are written even when some clips failed, and when none succeeded they list
  // nothing.
  status = std::max(status, saveOutput({option, dir / "index.csv"}, [&](const fs::path& path) {
                      return writeTextFile(path, clipIndexCsv(done));
                    }));
  status = std::max(status, saveOutput({option, dir / "index.json"}, [&](const fs::path& path) {
                      return writeTextFile(path, clipIndexJson(done));
                    }));
  if (written) *written = std::move(done);
  return status;
}

PageClips embeddedPageClips(const EvalReport& report, double context_s,
                            const RecordingOf& recording_of) {
  ClipSettings settings;
  settings.context_s = context_s;
  PageClips clips;
  std::size_t bytes = 0;
  for (const ClipSpan& clip : clipSpans(report, settings)) {
    SourceSpan span;
    std::vector<std::uint8_t> wav;
    // cutClip returns nothing on success, so a preview is made only then. On failure `wav` stays
    // empty and the clip counts as left out below.
    if (!cutClip(recording_of(clip.key), clip, span)) wav = previewWav(span, kPageClipRate);
    // A clip that would push the total past the budget is skipped, but later, smaller ones can
    // still fit. For example, with a budget of 1000 and 800 used, a 300-byte clip is left out and
    // a following 150-byte one is kept.
    if (wav.empty() || bytes + wav.size() > clips.budget_bytes) {
      ++clips.left_out;
      continue;
    }
    bytes += wav.size();
    clips.clips.push_back({clip, "", std::move(wav)});
  }
  return clips;
}

int exportRunClips(const EvaluationOptions& options, const EvalReport& report,
                   const std::vector<FileRecord>& runs, const TagsByKey& tags,
                   std::optional<PageClips>& page) {
  std::map<std::string, fs::path> recordings;
  for (const FileRecord& run : runs) recordings.emplace(run.planned.key, run.planned.wav);
  // at() throws std::out_of_range for a key no run record has. The map is captured by reference,
  // so recording_of is only valid during this call.
  const RecordingOf recording_of = [&](const std::string& key) { return recordings.at(key); };
  // Without --export-clips nothing is written to disk; the page, if asked for, gets embedded
  // previews instead.
  if (options.export_clips.empty()) {
    if (!options.html.empty()) {
      page = shownClips(embeddedPageClips(report, options.clip_context_s, recording_of));
    }
    return kExitOk;
  }
  ClipSettings settings;
  settings.context_s = options.clip_context_s;
  settings.hits = options.export_hits;
  std::vector<ClipSpan> written;
  const int status = exportClips("--export-clips", options.export_clips,
                                 clipSpans(report, settings, tags), recording_of, &written);
  if (!options.html.empty()) {
    std::vector<ClipSpan> played;  // the page plays false accepts and misses
    for (const ClipSpan& clip : written) {
      if (clip.kind != ClipKind::hit) played.push_back(clip);
    }
    // The links point only at files exportClips actually wrote.
    page = shownClips(linkedPageClips(played, options.export_clips, options.html));
  }
  return status;
}

std::optional<PageClips> shownClips(PageClips clips) {
  // A page with no clips and none left out gets nothing, so it is left unchanged.
  if (clips.clips.empty() && clips.left_out == 0) return std::nullopt;
  return clips;
}

int runClipsCommand(const ClipsCommandOptions& options) {
  // The report must be a regular file, while the corpus may be a directory or one recording.
  if (const int status = checkFilesReadable({options.report})) return status;
  if (const int status = checkInputsReadable({options.corpus})) return status;
  EvalReport report;
  if (const int status = readReportFile(options.report, report)) return status;
  ClipSettings settings;
  settings.context_s = options.context_s;
  settings.hits = options.hits;
  // When the corpus is not a directory, every key maps to that one file; otherwise each key is a
  // path below it.
  const bool single_file = !fs::is_directory(options.corpus);
  return exportClips("--out", options.out, clipSpans(report, settings),
                     [&](const std::string& key) {
                       return single_file ? options.corpus : options.corpus / fs::path(key);
                     });
}

}  // namespace tv::cli
