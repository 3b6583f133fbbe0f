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

int exportClips(const char* option, const fs::path& dir, const std::vector<ClipSpan>& clips,
                const RecordingOf& recording_of, std::vector<ClipSpan>* written) {
  if (const int status = prepareClipFolder(option, dir)) return status;
  int status = kExitOk;
  std::map<std::string, std::string> unreadable;  // key -> why, named once per recording
  std::vector<ClipSpan> done;
  for (const ClipSpan& clip : clips) {
    if (unreadable.count(clip.key) != 0) continue;
    const fs::path recording = recording_of(clip.key);
    const std::optional<WavSourceInfo> format = probeAudio(recording);
    SourceSpan span;
    std::optional<std::string> why;
    if (!format || format->sample_rate == 0) {
      why = "not a recording the loader reads";
    } else {
      const auto [first, frames] = clipFrames(clip, format->sample_rate);
      why = readSourceSpan(recording, first, frames, span);
    }
    if (why) {
      unreadable.emplace(clip.key, *why);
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
    done.push_back(clip);
  }
  status = std::max(status, saveOutput({option, dir / "index.csv"}, [&](const fs::path& path) {
                      return writeTextFile(path, clipIndexCsv(done));
                    }));
  status = std::max(status, saveOutput({option, dir / "index.json"}, [&](const fs::path& path) {
                      return writeTextFile(path, clipIndexJson(done));
                    }));
  if (written) *written = std::move(done);
  return status;
}

int exportRunClips(const EvaluationOptions& options, const EvalReport& report,
                   const std::vector<FileRecord>& runs, const TagsByKey& tags) {
  if (options.export_clips.empty()) return kExitOk;
  std::map<std::string, fs::path> recordings;
  for (const FileRecord& run : runs) recordings.emplace(run.planned.key, run.planned.wav);
  ClipSettings settings;
  settings.context_s = options.clip_context_s;
  settings.hits = options.export_hits;
  return exportClips("--export-clips", options.export_clips, clipSpans(report, settings, tags),
                     [&](const std::string& key) { return recordings.at(key); });
}

int runClipsCommand(const ClipsCommandOptions& options) {
  if (const int status = checkFilesReadable({options.report})) return status;
  if (const int status = checkInputsReadable({options.corpus})) return status;
  EvalReport report;
  if (const int status = readReportFile(options.report, report)) return status;
  ClipSettings settings;
  settings.context_s = options.context_s;
  settings.hits = options.hits;
  const bool single_file = !fs::is_directory(options.corpus);
  return exportClips("--out", options.out, clipSpans(report, settings),
                     [&](const std::string& key) {
                       return single_file ? options.corpus : options.corpus / fs::path(key);
                     });
}

}  // namespace tv::cli
