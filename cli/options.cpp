#include "cli/options.h"

#include <cstdlib>
#include <iomanip>
#include <sstream>

#include <CLI/CLI.hpp>
#include <climits>

#include "cli/status.h"
#include "replay/version.h"

namespace tv::cli {
namespace {

constexpr const char* kToolDescription =
    "tv-replay: replays WAV recordings through the tv_replay library. It checks that they load,\n"
    "and counts the triggers of a reference detector against a manifest of expected counts.";

constexpr const char* kExitStatusFooter =
    "Exit status (when several apply, the largest wins):\n"
    "  0   every file loaded and passed\n"
    "  1   an expectation was missed\n"
    "  2   a file failed to load\n"
    "  64  bad usage\n"
    "  66  a PATH or the manifest cannot be found, read or parsed\n"
    "  74  a report cannot be written, or the library raised an exception\n"
    "\n"
    "Try it on a generated corpus:\n"
    "  tv-replay demo demo-corpus\n"
    "  tv-replay run demo-corpus --manifest demo-corpus/manifest.json";

constexpr const char* kCheckFooter =
    "Each line shows the source format as the decoder reads it (container, rate, channels,\n"
    "bits), the duration, and the frames after conversion to --target-rate; --verbose adds\n"
    "the format tag and the decoder's frame count.";

constexpr const char* kRunFooter =
    "A directory is replayed as a corpus: every .wav file below it, in path order, judged\n"
    "against --manifest. A single file is judged against --expect and --tolerance.\n"
    "\n"
    "Reference detector: each block of 480 frames gets a confidence from its RMS level in\n"
    "dBFS (0 dB is a full-scale square wave), mapped linearly from --floor-db (0) to\n"
    "--ceiling-db (1). The trigger state machine is idle until the confidence has stayed at\n"
    "or above --on-threshold for --min-above ms; then it is triggered (state 3, one trigger)\n"
    "until the confidence has stayed below the threshold for --release ms.\n"
    "Times follow the replay's block clock: each block counts as its duration in whole\n"
    "milliseconds, truncated (10 ms per block at 48000 Hz, and also at 44100 Hz, where a\n"
    "block really lasts 10.88 ms); --min-above and --release are reached in those steps.\n"
    "Both are reset before each file, so one recording never changes another's verdict;\n"
    "--carry-state keeps their state from one file to the next instead.";

// Numbers from `low` to `high`; the option's own conversion then checks the type. The message
// names the range in plain digits, and the help shows no validator text.
CLI::Validator within(double low, double high) {
  std::ostringstream range;
  range << std::setprecision(10) << low << " to " << high;
  return CLI::Validator(
      [low, high, range_text = range.str()](std::string& input) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(input.c_str(), &end);
        if (end == input.c_str() || *end != '\0' || !(value >= low && value <= high)) {
          return "value " + input + " is not a number from " + range_text;
        }
        return {};
      },
      "");
}

void addSharedOptions(CLI::App& command, ReplayConfig& cfg, const std::string& verbose_help) {
  command.add_option("--target-rate", cfg.target_rate, "Rate of the prepared mono stream, Hz")
      ->check(within(1, 384000))
      ->type_name("HZ")
      ->capture_default_str();
  command
      .add_option("--max-duration", cfg.max_duration_s,
                  "Refuse recordings longer than this many seconds")
      ->check(within(1, INT32_MAX))
      ->type_name("S")
      ->capture_default_str();
  command.add_flag("-q,--quiet", cfg.quiet,
                   "Print no per-file lines and no summary; errors and warnings still appear");
  command.add_flag("-v,--verbose", cfg.verbose, verbose_help);
}

CLI::App* addCheck(CLI::App& app, CheckOptions& check) {
  CLI::App* command = app.add_subcommand(
      "check", "Load the files (and the .wav files under directories) and list what each became");
  command->add_option("PATH", check.paths, "WAV files and directories")->required()->type_name("");
  command->add_option("--report", check.report, "Write a JSON report (list form)")
      ->type_name("FILE");
  addSharedOptions(*command, check.cfg, "Add the format tag and the decoder's frame count");
  command->footer(kCheckFooter);
  return command;
}

void addDetectorOptions(CLI::App& command, RunOptions& run) {
  const std::string group = "Reference detector";
  command.add_option("--floor-db", run.energy.floor_db, "Block level that maps to confidence 0")
      ->type_name("DB")
      ->capture_default_str()
      ->group(group);
  command
      .add_option("--ceiling-db", run.energy.ceiling_db, "Block level that maps to confidence 1")
      ->type_name("DB")
      ->capture_default_str()
      ->group(group);
  command
      .add_option("--on-threshold", run.trigger.on_threshold, "Confidence that counts as a sound")
      ->check(within(0, 1))
      ->type_name("C")
      ->capture_default_str()
      ->group(group);
  command
      .add_option("--min-above", run.trigger.min_above_ms,
                  "Time at or above the threshold before a trigger, ms")
      ->check(within(0, INT32_MAX))
      ->type_name("MS")
      ->capture_default_str()
      ->group(group);
  command
      .add_option("--release", run.trigger.release_ms,
                  "Time below the threshold before the next trigger can start, ms")
      ->check(within(0, INT32_MAX))
      ->type_name("MS")
      ->capture_default_str()
      ->group(group);
  command
      .add_flag("--carry-state", run.carry_state,
                "Keep detector and state machine state from one file to the next")
      ->group(group);
}

CLI::App* addRun(CLI::App& app, RunOptions& run) {
  CLI::App* command = app.add_subcommand(
      "run", "Replay a corpus directory (or one file) through the reference detector");
  command->add_option("PATH", run.path, "Corpus directory, or one WAV file")
      ->required()
      ->type_name("");
  command
      ->add_option("--manifest", run.manifest,
                   "Expected trigger counts for a corpus directory (JSON)")
      ->type_name("FILE");
  CLI::Option* expect =
      command->add_option("--expect", run.expect, "Expected trigger count for a single file")
          ->check(within(0, INT32_MAX))
          ->type_name("N");
  command->add_option("--tolerance", run.tolerance, "Accepted difference from --expect")
      ->check(within(0, INT32_MAX))
      ->type_name("T")
      ->needs(expect);
  command->add_option("--report", run.report, "Write a JSON report")->type_name("FILE");
  command->add_option("--junit", run.junit, "Write JUnit XML, one testcase per file")
      ->type_name("FILE");
  command->add_option("--config", run.cfg.config_path, "Configuration path echoed into the report")
      ->type_name("FILE");
  command->add_option("--profile", run.cfg.profile_path, "Profile path echoed into the report")
      ->type_name("FILE");
  addSharedOptions(*command, run.cfg, "Print a TRIGGER line for each trigger");
  addDetectorOptions(*command, run);
  command->footer(kRunFooter);
  return command;
}

CLI::App* addDemo(CLI::App& app, DemoOptions& demo) {
  CLI::App* command = app.add_subcommand(
      "demo", "Write a small corpus of tone bursts in noise, with its manifest.json");
  command->add_option("DIR", demo.dir, "A new or empty directory")->required()->type_name("");
  return command;
}

CLI::App* addHtml(CLI::App& app, HtmlCommandOptions& html) {
  CLI::App* command = app.add_subcommand(
      "html", "Write the HTML page (tables, timelines, DET curve) of a saved evaluation report");
  command->add_option("EVAL_REPORT", html.report, "An evaluation report (JSON)")
      ->required()
      ->type_name("");
  command->add_option("-o,--output", html.output, "The page to write")
      ->required()
      ->type_name("FILE");
  return command;
}

// A first word that is neither an option nor one of the commands of `app`; the parser would only
// say that a command is required.
std::optional<std::string> unknownCommand(const CLI::App& app, int argc, const char* const* argv) {
  if (argc < 2 || argv[1][0] == '-') return std::nullopt;
  const std::string word = argv[1];
  const auto named = [&](const CLI::App* command) { return command->get_name() == word; };
  if (!app.get_subcommands(named).empty()) return std::nullopt;
  return "unknown command: " + word;
}

// Checks that need more than one option at a time.
std::optional<std::string> crossCheck(const CommandLine& line) {
  if (line.command == Command::run && !(line.run.energy.floor_db < line.run.energy.ceiling_db)) {
    std::ostringstream message;
    message << "--floor-db " << line.run.energy.floor_db << " must lie below --ceiling-db "
            << line.run.energy.ceiling_db;
    return message.str();
  }
  return std::nullopt;
}

}  // namespace

std::string usageHint(Command command) {
  switch (command) {
    case Command::check:
      return "usage: tv-replay check [OPTIONS] PATH...  (more: tv-replay check --help)\n";
    case Command::run:
      return "usage: tv-replay run [OPTIONS] PATH  (more: tv-replay run --help)\n";
    case Command::demo:
      return "usage: tv-replay demo DIR  (more: tv-replay demo --help)\n";
    case Command::html:
      return "usage: tv-replay html EVAL_REPORT -o FILE  (more: tv-replay html --help)\n";
    case Command::none:
      break;
  }
  return "usage: tv-replay check|run|demo ...  (more: tv-replay --help)\n";
}

std::string usageError(Command command, const std::string& message) {
  return "tv-replay: " + message + "\n" + usageHint(command);
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  if (argc > 0) line.demo.program = argv[0];
  CLI::App app(kToolDescription, "tv-replay");
  app.set_version_flag("--version", std::string("tv-replay ") + kVersion);
  app.require_subcommand(1);
  app.footer(kExitStatusFooter);
  app.get_formatter()->label("REQUIRED", "");
  const CLI::App* check = addCheck(app, line.check);
  const CLI::App* run = addRun(app, line.run);
  const CLI::App* demo = addDemo(app, line.demo);
  const CLI::App* html = addHtml(app, line.html);

  const auto chosen = [&] {
    if (check->parsed()) return Command::check;
    if (run->parsed()) return Command::run;
    if (demo->parsed()) return Command::demo;
    if (html->parsed()) return Command::html;
    return Command::none;
  };
  if (const std::optional<std::string> problem = unknownCommand(app, argc, argv)) {
    line.error = usageError(Command::none, *problem);
    line.exit_status = kExitUsage;
    return line;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    line.exit_status = e.get_exit_code() == 0 ? kExitOk : kExitUsage;
    if (line.exit_status == kExitOk) {
      std::ostringstream out;
      std::ostringstream err;
      app.exit(e, out, err);
      line.output = out.str();
    } else {
      line.error = usageError(chosen(), e.what());
    }
    return line;
  }
  line.command = chosen();
  if (const std::optional<std::string> problem = crossCheck(line)) {
    line.error = usageError(line.command, *problem);
    line.exit_status = kExitUsage;
    line.command = Command::none;
  }
  return line;
}

}  // namespace tv::cli
