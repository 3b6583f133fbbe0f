#include "cli/check_command.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "cli/common.h"
#include "cli/hints.h"
#include "cli/interrupt.h"
#include "cli/json_report.h"
#include "cli/progress.h"
#include "cli/status.h"
#include "cli/stop_grace.h"
#include "cli/verdict.h"
#include "eval/names.h"
#include "replay/audio_source.h"
#include "replay/corpus.h"
#include "replay/loading.h"
#include "run/corpus_walk.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

// The failed result of an entry the walk could not take, with the loader's line
// "error: <path>: <reason>" on std::cerr: it counts as a load error.
ReplayResult walkErrorResult(const WalkedEntry& entry) {
  return makeErrorResult(entry.path, kExitLoadFailed, entry.walk_error.value_or(""));
}

// Files as given, and in place of each directory its files with one of `extensions` and the
// entries the walk could not take, in corpus order.
std::vector<WalkedEntry> expandPaths(const std::vector<fs::path>& paths,
                                     const std::vector<std::string>& extensions) {
  std::vector<WalkedEntry> files;
  for (const fs::path& path : paths) {
    if (!fs::is_directory(path)) {
      files.push_back({path, std::nullopt});
      continue;
    }
    const std::vector<WalkedEntry> walked = walkCorpus(path, extensions);
    files.insert(files.end(), walked.begin(), walked.end());
  }
  return files;
}

std::vector<fs::path> pathsOf(const std::vector<WalkedEntry>& entries) {
  std::vector<fs::path> paths;
  for (const WalkedEntry& entry : entries) paths.push_back(entry.path);
  return paths;
}

std::string sourceText(const std::optional<WavSourceInfo>& source, bool verbose) {
  if (!source) return "unknown format";
  std::ostringstream text;
  text << containerName(source->container);
  // The WAV decoder's containers hold plain samples; the others name their codec, and a lossy one
  // has no bit depth.
  if (source->codec != SourceCodec::pcm) text << "/" << codecName(source->codec);
  text << ", " << source->sample_rate << " Hz, " << source->channels << " ch";
  if (source->bits_per_sample != 0) text << ", " << source->bits_per_sample << "-bit";
  if (verbose) {
    text << " (format tag " << source->format_tag << ", " << source->frames << " frames)";
  }
  return text.str();
}

std::string checkLine(const ReplayResult& r, const std::optional<WavSourceInfo>& source,
                      bool verbose) {
  std::ostringstream line;
  line << r.wav.string() << "  ";
  if (failedToLoad(r)) {
    line << "error: " << *r.error;
  } else {
    line << sourceText(source, verbose) << ", " << r.duration_s << " s -> " << r.frames_out
         << " frames";
  }
  line << "\n";
  return line.str();
}

std::size_t loadFailures(const std::vector<ReplayResult>& results) {
  return static_cast<std::size_t>(std::count_if(results.begin(), results.end(), failedToLoad));
}

std::string summaryLine(const std::vector<ReplayResult>& results) {
  const std::size_t failed = loadFailures(results);
  return "Summary: files=" + std::to_string(results.size()) +
         " loaded=" + std::to_string(results.size() - failed) +
         " load_errors=" + std::to_string(failed) + "\n";
}

// The loader's settings for `cfg`: --max-duration 0 (no limit) becomes the largest limit it takes.
ReplayConfig loaderConfig(ReplayConfig cfg) {
  if (cfg.max_duration_s == 0) cfg.max_duration_s = std::numeric_limits<std::int32_t>::max();
  return cfg;
}

// "tv-replay: not finished within --stop-grace 10 s, left out: x.wav".
std::string abandonedLine(double grace_s, const fs::path& file) {
  std::ostringstream text;
  text << "tv-replay: not finished within --stop-grace " << grace_s
       << " s, left out: " << file.string() << "\n";
  return text.str();
}

// Loads `files` in order, printing a line for each; after SIGINT or SIGTERM it stops once the
// file in flight is done. A load error already has the loader's line on stderr: when stdout and
// stderr are the same terminal, the listing leaves it out rather than show it twice. A refusal
// gets a hint line, a file whose header disagrees with its size a note. Hands the results to
// `conclude` and returns its status; when the file in flight has not finished within --stop-grace
// of the first signal, `conclude` gets the files done on a watcher thread, and the process ends
// with its status (cli/stop_grace.h).
int loadAll(const std::vector<WalkedEntry>& files, const CheckOptions& options,
            const std::function<int(const std::vector<ReplayResult>&)>& conclude) {
  const ReplayConfig& cfg = options.cfg;
  RunProgress progress(files.size(), wantsProgress(stderrIsTerminal(), cfg.quiet, files.size()));
  const bool one_terminal = outputsShareTerminal();
  std::mutex mutex;  // the results and the output, shared with the watcher
  std::vector<ReplayResult> results;
  StopGrace grace(std::chrono::duration<double>(options.stop_grace_s), [&] {
    std::vector<ReplayResult> done;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      done = results;
    }
    if (done.size() < files.size()) {
      std::cerr << abandonedLine(options.stop_grace_s, files[done.size()].path);
    }
    std::cerr << interruptionLine(done.size(), files.size());
    return conclude(done);
  });
  for (const WalkedEntry& file : files) {
    if (interruptSignal() != 0) break;
    ReplayResult result;
    std::vector<float> samples;
    std::optional<WavSourceInfo> source;
    if (file.walk_error) {
      result = walkErrorResult(file);
    } else if (!loadAndPrepareAudio(file.path, loaderConfig(cfg), result, samples, source)) {
      printRefusalHint(file.path);
    } else {
      printSizeNote(file.path);
    }
    const std::lock_guard<std::mutex> lock(mutex);
    if (!cfg.quiet && !(one_terminal && failedToLoad(result))) {
      std::cout << checkLine(result, source, cfg.verbose);
    }
    results.push_back(std::move(result));
    progress.fileDone();
  }
  grace.claimConclusion();
  if (interruptSignal() != 0) noteInterruption(results.size(), files.size());
  return conclude(results);
}

std::vector<fs::path> directoriesAmong(const std::vector<fs::path>& paths) {
  std::vector<fs::path> dirs;
  std::copy_if(paths.begin(), paths.end(), std::back_inserter(dirs),
               [](const fs::path& path) { return fs::is_directory(path); });
  return dirs;
}

}  // namespace

int runCheck(const CheckOptions& options) {
  if (const int status = checkInputsReadable(options.paths)) return status;
  const std::vector<WalkedEntry> files = expandPaths(options.paths, options.extensions);
  if (files.empty() && !options.allow_empty) {
    return failEmptyCorpus(directoriesAmong(options.paths));
  }
  const OutputFile report{"--report", options.report};
  if (const int status = checkOutputs(Command::check, {report}, pathsOf(files))) return status;
  std::cerr << nonUtf8NameWarnings(pathsOf(files));

  return loadAll(files, options, [&](const std::vector<ReplayResult>& results) {
    if (!options.cfg.quiet) std::cout << summaryLine(results);
    const int interrupted_by = interruptSignal();
    const int saved = saveOutput(report, [&](const fs::path& path) {
      return writeCheckReport(path, results, interrupted_by);
    });
    if (interrupted_by != 0) return interruptedStatus(interrupted_by);
    return std::max(worstStatus(results), saved);
  });
}

}  // namespace tv::cli
