/*
 * Runs the mix command from start to end. runMix parses the SNR list, requires OUT to be new or
 * empty, and gathers the clip, background and optional room-response sources. It loads and plans
 * every output file before touching the disk. It then renders into a hidden staging directory
 * beside OUT, where renderAll shares the plan among threads through an atomic counter. Outcomes
 * are checked in plan order, the manifest is written, and Staging::publish renames the directory
 * to OUT; on any earlier return, Staging's destructor removes it.
 */
#include "cli/mix_command.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/common.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/report_file.h"
#include "cli/status.h"
#include "mix/manifest.h"
#include "mix/plan.h"
#include "mix/render.h"
#include "mix/sources.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

// The staging directory beside `out`, to be renamed to it at the end.
std::optional<fs::path> makeStaging(const fs::path& out, std::string& reason) {
  // Normalising first lets an OUT with a trailing slash such as "a/mix/" still give parent "a" and
  // name "mix", instead of an empty name.
  const fs::path absolute = fs::absolute(out).lexically_normal();
  const fs::path parent =
      absolute.has_filename() ? absolute.parent_path() : absolute.parent_path().parent_path();
  const std::string name = absolute.has_filename() ? absolute.filename().string()
                                                   : absolute.parent_path().filename().string();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) {
    reason = "cannot create " + parent.string() + ": " + ec.message();
    return std::nullopt;
  }
  // The staging directory sits in OUT's parent, so the final rename stays in the same directory.
  // For example, OUT /data/mix gives /data/.mix.mix-XXXXXX, and mkdtemp replaces the Xs in the
  // string in place.
  std::string pattern = (parent / ("." + name + ".mix-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    reason = "cannot create a directory beside " + out.string() + ": " +
             std::generic_category().message(errno);
    return std::nullopt;
  }
  // mkdtemp's 0700 would become OUT's mode: give it the usual one (0777 less the umask).
  const mode_t mask = umask(0);
  umask(mask);
  fs::permissions(pattern, static_cast<fs::perms>(0777 & ~mask), ec);
  return fs::path(pattern);
}

// Removes the staging directory when the mix does not finish.
class Staging {
 public:
  explicit Staging(fs::path dir) : dir_(std::move(dir)) {}
  // Runs on every return from runMix once staging exists, unless publish has cleared dir_. A
  // failed or interrupted mix therefore leaves no directory behind.
  ~Staging() {
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const fs::path& dir() const { return dir_; }
  // Renames the staging directory to `out` (an empty `out` is replaced); the reason on failure.
  std::optional<std::string> publish(const fs::path& out) {
    std::error_code ec;
    // fs::remove deletes only an empty directory. A non-empty OUT stays, and the rename then fails
    // with its own error.
    if (fs::is_directory(out, ec)) fs::remove(out, ec);
    fs::rename(dir_, out, ec);
    if (ec) return ec.message();
    // Cleared so the destructor does not delete the published output.
    dir_.clear();
    return std::nullopt;
  }

 private:
  fs::path dir_;
};

bool isNewOrEmpty(const fs::path& dir) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at OUT counts as existing and is
  // refused rather than treated as new.
  if (fs::symlink_status(dir, ec).type() == fs::file_type::not_found) return true;
  // Any error during these checks makes the answer false.
  return fs::is_directory(dir, ec) && fs::is_empty(dir, ec) && !ec;
}

// Every ".wav" file below `dir` for `option`; kExitBadInput after naming the problem when the
// directory cannot be walked or holds none and `required`.
int findSources(const char* option, const fs::path& dir, std::vector<MixSource>& sources) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return fail(kExitBadInput, std::string(option) + " " + dir.string() + " is not a directory");
  }
  try {
    sources = findMixSources(dir);
  } catch (const fs::filesystem_error& e) {
    return fail(kExitBadInput, std::string("cannot read ") + option + " " + dir.string() + ": " +
                                   e.code().message());
  }
  if (sources.empty()) {
    return fail(kExitBadInput, std::string("no .wav files under ") + option + " " + dir.string());
  }
  return kExitOk;
}

// Puts the refused file first in the message, followed by the problem's text.
int failProblem(const MixProblem& problem) {
  return fail(kExitBadInput, problem.file.string() + ": " + problem.message);
}

// What one worker produced for one planned file.
struct MixOutcome {
  std::vector<MixedFile> mixed;  // events and scale of each level, without the samples
  std::optional<MixProblem> problem;
  std::string write_error;
};

// Renders and writes `file` at every level into `root`, its samples in `buffers` (reused from file
// to file, so that a worker takes fresh memory once rather than for every file).
MixOutcome renderAndWrite(const MixSettings& settings, const MixInputs& inputs,
                          const MixFilePlan& file, const fs::path& root,
                          std::vector<MixedFile>& buffers) {
  MixOutcome outcome;
  // A problem is returned before any file is written. Otherwise the buffers hold one rendered
  // result per written level.
  outcome.problem = renderMixFile(settings, inputs, file, buffers);
  if (outcome.problem) return outcome;
  for (std::size_t k = 0; k < buffers.size(); ++k) {
    // A negative file has no SNR of its own, so it is written with a default SnrLevel; entriesOf
    // reads only its first outcome.
    const SnrLevel& level = file.negative ? SnrLevel{} : settings.levels[k];
    const fs::path path = root / mixKey(file, level);
    if (!writeMixedWav(path, file.rate, buffers[k].pcm)) {
      outcome.write_error = "cannot write " + path.string();
      return outcome;
    }
    // Only events and scale are kept; the audio stays in the reused buffers and is overwritten by
    // the next file.
    outcome.mixed.push_back({{}, buffers[k].events, buffers[k].scale});
  }
  return outcome;
}

// Renders every file on `jobs` workers, in plan order per worker; stops early after a failure or
// an interruption (the outcomes of files never started stay empty).
std::vector<MixOutcome> renderAll(const MixSettings& settings, const MixInputs& inputs,
                                  const std::vector<MixFilePlan>& plan, const fs::path& root,
                                  std::size_t jobs) {
  // Sized up front, and each index is handed to exactly one worker, so workers write their own
  // slots without a lock.
  std::vector<MixOutcome> outcomes(plan.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  const auto work = [&] {
    std::vector<MixedFile> buffers;
    // next++ hands out indexes in rising order. Once stop is set, each worker ends after its
    // current file, so files later in the plan may have empty outcomes.
    for (std::size_t i = next++; i < plan.size() && !stop; i = next++) {
      outcomes[i] = renderAndWrite(settings, inputs, plan[i], root, buffers);
      if (outcomes[i].problem || !outcomes[i].write_error.empty() || interruptSignal() != 0) {
        stop = true;
      }
    }
  };
  std::vector<std::thread> workers;
  // The calling thread is itself a worker, so --jobs 4 with 10 files starts 3 threads, and --jobs
  // 4 with 2 files starts 1.
  for (std::size_t j = 1; j < jobs && j < plan.size(); ++j) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  return outcomes;
}

std::size_t jobsOf(const MixOptions& options) {
  if (options.jobs) return *options.jobs;
  // hardware_concurrency may return 0, so at least one worker is used.
  return std::max(1u, std::thread::hardware_concurrency());
}

// The folders of the output: one per level, and "negatives" when there are negative files.
std::optional<std::string> makeFolders(const fs::path& root, const MixSettings& settings) {
  std::vector<std::string> folders;
  // Folder names are the levels' own text, such as "10" or "clean", and mixKey's paths fall inside
  // them.
  for (const SnrLevel& level : settings.levels) folders.push_back(level.text);
  if (settings.negatives_h > 0) folders.push_back("negatives");
  for (const std::string& folder : folders) {
    std::error_code ec;
    fs::create_directory(root / folder, ec);
    if (ec) return "cannot create " + (root / folder).string() + ": " + ec.message();
  }
  return std::nullopt;
}

// The manifest's entries: every mixed file level by level, then the negative files.
nlohmann::json entriesOf(const MixSettings& settings, const MixInputs& inputs,
                         const std::vector<MixFilePlan>& plan,
                         const std::vector<MixOutcome>& outcomes) {
  // Entries are ordered level by level. For levels 10 and clean and files A and B, with B
  // negative, the list is A at 10, A at clean, then B. mixed[k] lines up with levels[k] because
  // renderAndWrite pushed one result per level in that order.
  nlohmann::json entries = nlohmann::json::array();
  for (std::size_t k = 0; k < settings.levels.size(); ++k) {
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (plan[i].negative) continue;
      entries.push_back(mixEntry(inputs, plan[i], settings.levels[k], outcomes[i].mixed[k]));
    }
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].negative) entries.push_back(mixEntry(inputs, plan[i], {}, outcomes[i].mixed[0]));
  }
  return entries;
}

void printSummary(const fs::path& out, const MixSettings& settings,
                  const std::vector<MixFilePlan>& plan, const nlohmann::json& entries) {
  std::size_t mixed_files = 0;
  std::size_t placed = 0;
  // Files in the plan that are not negative are the mixed ones. Each level folder holds all of
  // them, so the file and clip counts are the same for every level.
  for (const MixFilePlan& file : plan) {
    if (file.negative) continue;
    ++mixed_files;
    placed += file.placements.size();
  }
  std::string text;
  for (const nlohmann::json& entry : entries) {
    const nlohmann::json& tags = entry["tags"];
    if (tags.contains("clip_fix_db")) {
      text += "note: " + entry["wav"].get<std::string>() + " scaled by " +
              tags["clip_fix_db"].get<std::string>() + " dB so it does not clip\n";
    }
  }
  for (const SnrLevel& level : settings.levels) {
    text += "wrote " + (out / level.text).string() + "/  " + std::to_string(mixed_files) +
            " files, " + std::to_string(placed) + " clips\n";
  }
  // Whatever is not mixed is a negative file.
  if (mixed_files < plan.size()) {
    text += "wrote " + (out / "negatives").string() + "/  " +
            std::to_string(plan.size() - mixed_files) + " files without clips\n";
  }
  text += "wrote " + (out / "manifest.json").string() + "\n";
  std::cout << text;
}

}  // namespace

int runMix(const MixOptions& options) {
  // A copy, so the parsed levels can be filled in without changing the options.
  MixSettings settings = options.settings;
  try {
    settings.levels = parseSnrList(options.snr);
  } catch (const std::invalid_argument& e) {
    return failUsage(Command::mix, e.what());
  }
  // Checked before any input is read, so a taken OUT fails at once.
  if (!isNewOrEmpty(options.out)) {
    return fail(kExitIoOrLibraryError,
                options.out.string() +
                    " is not an empty directory; mix writes only into a new or empty one");
  }
  MixInputs inputs;
  if (const int status = findSources("--clips", options.clips, inputs.clip_sources)) return status;
  if (const int status =
          findSources("--backgrounds", options.backgrounds, inputs.background_sources)) {
    return status;
  }
  if (!options.rirs.empty()) {
    if (const int status = findSources("--rir", options.rirs, inputs.rir_sources)) return status;
  }
  // Loading and planning come before any directory is made, so an input problem leaves nothing on
  // disk.
  if (const auto problem = loadMixInputs(settings, inputs)) return failProblem(*problem);
  std::vector<MixFilePlan> plan;
  if (const auto problem = planMix(settings, inputs, plan)) return failProblem(*problem);

  std::string reason;
  const std::optional<fs::path> staging_dir = makeStaging(options.out, reason);
  if (!staging_dir) return fail(kExitIoOrLibraryError, reason);
  Staging staging(*staging_dir);
  if (const auto failure = makeFolders(staging.dir(), settings)) {
    return fail(kExitIoOrLibraryError, *failure);
  }
  const std::vector<MixOutcome> outcomes =
      renderAll(settings, inputs, plan, staging.dir(), jobsOf(options));
  // Checked before the outcomes, so an interruption is reported even when a worker also failed;
  // the staging directory goes with the return.
  if (const int signal = interruptSignal()) {
    std::cerr << "tv-replay: interrupted by " + signalName(signal) + "; nothing was written\n";
    return interruptedStatus(signal);
  }
  // The first failure in plan order, whichever worker met it first.
  for (const MixOutcome& outcome : outcomes) {
    if (outcome.problem) return failProblem(*outcome.problem);
    if (!outcome.write_error.empty()) return fail(kExitIoOrLibraryError, outcome.write_error);
  }
  const nlohmann::json entries = entriesOf(settings, inputs, plan, outcomes);
  const fs::path manifest = staging.dir() / "manifest.json";
  // The manifest is written last into staging, so OUT holds a manifest only when every WAV was
  // written.
  if (!writeTextFile(manifest, mixManifest(settings, entries).dump(2) + "\n")) {
    return fail(kExitIoOrLibraryError, "cannot write " + manifest.string());
  }
  // After a failed publish, staging still names the directory; the message uses it, and the
  // destructor then removes it.
  if (const auto failure = staging.publish(options.out)) {
    return fail(kExitIoOrLibraryError, "cannot rename " + staging.dir().string() + " to " +
                                           options.out.string() + ": " + *failure);
  }
  // Printed only after the rename, so the paths it names under OUT exist.
  printSummary(options.out, settings, plan, entries);
  return kExitOk;
}

}  // namespace tv::cli
