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

#include <CLI/CLI.hpp>
#include <climits>

#include "cli/common.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/report_file.h"
#include "cli/status.h"
#include "replay/wav_writer.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMixFooter =
    "Each output file takes a background (or a stretch of --length of one) and as many of the\n"
    "clips, shuffled by --seed, as fit (at most --per-file), at random times at least --min-gap\n"
    "apart and --edge from the ends. Every --snr level gets its own folder (OUT/10/, OUT/clean/)\n"
    "with the same files, backgrounds and placements: only the clips' gain differs. A clip's\n"
    "label is its folder under --clips. OUT/manifest.json holds every file's events (the clips'\n"
    "active spans: samples within 50 dB of the clip's peak) and tags (snr, clips, background,\n"
    "offset, room responses, clipping fix), and the settings under \"mix\".\n"
    "The SNR is the clip's RMS over its active span against the background's RMS over the same\n"
    "samples (--snr-rule peak-frame: the clip's loudest 20 ms frame instead). A file that would\n"
    "clip is scaled down whole and tagged (--no-clip-fix: refused). Output: 16-bit mono WAV.\n"
    "The same inputs, options and seed give the same bytes for any --jobs.\n"
    "\n"
    "Exit status: 0 written; 64 bad usage; 66 an input refused (the message names the file);\n"
    "74 OUT is not a new or empty directory or cannot be written; 130/143 interrupted.\n"
    "Nothing is left in OUT unless everything was written.";

// Numbers from `low` to `high` (the option's own conversion then checks the type).
CLI::Validator between(double low, double high) { return CLI::Range(low, high).description(""); }

// The staging directory beside `out`, to be renamed to it at the end.
std::optional<fs::path> makeStaging(const fs::path& out, std::string& reason) {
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
    if (fs::is_directory(out, ec)) fs::remove(out, ec);
    fs::rename(dir_, out, ec);
    if (ec) return ec.message();
    dir_.clear();
    return std::nullopt;
  }

 private:
  fs::path dir_;
};

bool isNewOrEmpty(const fs::path& dir) {
  std::error_code ec;
  if (fs::symlink_status(dir, ec).type() == fs::file_type::not_found) return true;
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

int failProblem(const MixProblem& problem) {
  return fail(kExitBadInput, problem.file.string() + ": " + problem.message);
}

// What one worker produced for one planned file.
struct FileOutcome {
  std::vector<MixedFile> mixed;  // samples dropped once written
  std::optional<MixProblem> problem;
  std::string write_error;
};

// Renders and writes `file` at every level into `root`.
FileOutcome renderAndWrite(const MixSettings& settings, const MixInputs& inputs,
                           const MixFilePlan& file, const fs::path& root) {
  FileOutcome outcome;
  outcome.problem = renderMixFile(settings, inputs, file, outcome.mixed);
  if (outcome.problem) return outcome;
  for (std::size_t k = 0; k < outcome.mixed.size(); ++k) {
    const SnrLevel& level = file.negative ? SnrLevel{} : settings.levels[k];
    const fs::path path = root / mixKey(file, level);
    if (!writeWav(path, WavLayout{1, 1, file.rate, 16}, pcm16Bytes(outcome.mixed[k].samples))) {
      outcome.write_error = "cannot write " + path.string();
      return outcome;
    }
    outcome.mixed[k].samples = {};
  }
  return outcome;
}

// Renders every file on `jobs` workers, in plan order per worker; stops early after a failure or
// an interruption (the outcomes of files never started stay empty).
std::vector<FileOutcome> renderAll(const MixSettings& settings, const MixInputs& inputs,
                                   const std::vector<MixFilePlan>& plan, const fs::path& root,
                                   std::size_t jobs) {
  std::vector<FileOutcome> outcomes(plan.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  const auto work = [&] {
    for (std::size_t i = next++; i < plan.size() && !stop; i = next++) {
      outcomes[i] = renderAndWrite(settings, inputs, plan[i], root);
      if (outcomes[i].problem || !outcomes[i].write_error.empty() || interruptSignal() != 0) {
        stop = true;
      }
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t j = 1; j < jobs && j < plan.size(); ++j) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  return outcomes;
}

std::size_t jobsOf(const MixOptions& options) {
  if (options.jobs) return *options.jobs;
  return std::max(1u, std::thread::hardware_concurrency());
}

// The folders of the output: one per level, and "negatives" when there are negative files.
std::optional<std::string> makeFolders(const fs::path& root, const MixSettings& settings) {
  std::vector<std::string> folders;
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
                         const std::vector<FileOutcome>& outcomes) {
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
              std::to_string(tags["clip_fix_db"].get<double>()) + " dB so it does not clip\n";
    }
  }
  for (const SnrLevel& level : settings.levels) {
    text += "wrote " + (out / level.text).string() + "/  " + std::to_string(mixed_files) +
            " files, " + std::to_string(placed) + " clips\n";
  }
  if (mixed_files < plan.size()) {
    text += "wrote " + (out / "negatives").string() + "/  " +
            std::to_string(plan.size() - mixed_files) + " files without clips\n";
  }
  text += "wrote " + (out / "manifest.json").string() + "\n";
  std::cout << text;
}

}  // namespace

CLI::App* addMixCommand(CLI::App& app, MixOptions& mix) {
  MixSettings& settings = mix.settings;
  CLI::App* command = app.add_subcommand(
      "mix", "Place keyword clips into background recordings at set SNRs, with a manifest");
  command->add_option("--clips", mix.clips, "Keyword clips (.wav); a clip's label is its folder")
      ->required()
      ->type_name("DIR");
  command->add_option("--backgrounds", mix.backgrounds, "Background recordings (.wav)")
      ->required()
      ->type_name("DIR");
  command->add_option("--out", mix.out, "A new or empty directory for the mix")
      ->required()
      ->type_name("DIR");
  command->add_option("--snr", mix.snr, "SNR levels in dB, comma-separated; clean: no background")
      ->required()
      ->type_name("LIST");
  command->add_option("--seed", settings.seed, "Seed of every random choice")
      ->required()
      ->type_name("N");
  command->add_option("--min-gap", settings.min_gap_s, "Shortest time between two clips, s")
      ->check(between(0, 1e6))
      ->type_name("S")
      ->capture_default_str();
  command->add_option("--edge", settings.edge_s, "Shortest time from a clip to a file's ends, s")
      ->check(between(0, 1e6))
      ->type_name("S")
      ->capture_default_str();
  command
      ->add_option("--length", settings.length_s,
                   "Length of each output file, s (a stretch of its background); 0: the whole "
                   "background")
      ->check(between(0, 1e6))
      ->type_name("S")
      ->capture_default_str();
  command->add_option("--per-file", settings.per_file, "Most clips in one file")
      ->check(between(1, INT32_MAX))
      ->type_name("N")
      ->capture_default_str();
  command->add_option("--repeat", settings.repeat, "Times each clip is placed")
      ->check(between(1, 1e6))
      ->type_name("N")
      ->capture_default_str();
  command->add_option("--rate", settings.rate, "Output rate, Hz (default: each background's own)")
      ->check(between(1, 384000))
      ->type_name("HZ");
  command
      ->add_option("--snr-rule", settings.rule,
                   "How the clip's level is taken: active-rms, or peak-frame (its loudest 20 ms)")
      ->transform(CLI::CheckedTransformer(std::map<std::string, SnrRule>{
          {"active-rms", SnrRule::active_rms}, {"peak-frame", SnrRule::peak_frame}}))
      ->type_name("RULE")
      ->default_str("active-rms");
  command->add_flag("--no-clip-fix{false}", settings.clip_fix,
                    "Refuse a file that would clip instead of scaling it down");
  command
      ->add_option("--rir", mix.rirs,
                   "Room impulse responses (.wav): each clip is convolved with one of them")
      ->type_name("DIR");
  command
      ->add_option("--negatives", settings.negatives_h,
                   "Hours of background without clips, under OUT/negatives/")
      ->check(between(0, 1e4))
      ->type_name("H")
      ->capture_default_str();
  command
      ->add_option("-j,--jobs", mix.jobs,
                   "Files rendered at once; the output is the same for any number (default: the "
                   "number of cores)")
      ->check(between(1, 4096))
      ->type_name("N");
  command->footer(kMixFooter);
  return command;
}

int runMix(const MixOptions& options) {
  MixSettings settings = options.settings;
  try {
    settings.levels = parseSnrList(options.snr);
  } catch (const std::invalid_argument& e) {
    return failUsage(Command::mix, e.what());
  }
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
  const std::vector<FileOutcome> outcomes =
      renderAll(settings, inputs, plan, staging.dir(), jobsOf(options));
  if (const int signal = interruptSignal()) {
    std::cerr << "tv-replay: interrupted by " + signalName(signal) + "; nothing was written\n";
    return interruptedStatus(signal);
  }
  // The first failure in plan order, whichever worker met it first.
  for (const FileOutcome& outcome : outcomes) {
    if (outcome.problem) return failProblem(*outcome.problem);
    if (!outcome.write_error.empty()) return fail(kExitIoOrLibraryError, outcome.write_error);
  }
  const nlohmann::json entries = entriesOf(settings, inputs, plan, outcomes);
  const fs::path manifest = staging.dir() / "manifest.json";
  if (!writeTextFile(manifest, mixManifest(settings, entries).dump(2) + "\n")) {
    return fail(kExitIoOrLibraryError, "cannot write " + manifest.string());
  }
  if (const auto failure = staging.publish(options.out)) {
    return fail(kExitIoOrLibraryError, "cannot rename " + staging.dir().string() + " to " +
                                           options.out.string() + ": " + *failure);
  }
  printSummary(options.out, settings, plan, entries);
  return kExitOk;
}

}  // namespace tv::cli
