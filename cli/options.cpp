/*
 * Builds the whole tv-replay command line with CLI11. parseCommandLine registers each subcommand
 * through its add function, binding every option straight into a member of one CommandLine, then
 * parses argv. Before parsing it catches a first word that names no command. After parsing it
 * records the chosen subcommand and applies crossCheck for combinations that needs and excludes
 * cannot express. Help and version come back as output with kExitOk; other errors come back as a
 * message with the command's usage line and kExitUsage.
 */
#include "cli/options.h"

#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include <CLI/CLI.hpp>
#include <climits>

#include "cli/status.h"
#include "eval/groups.h"
#include "eval/scoring.h"
#include "replay/version.h"

namespace tv::cli {
namespace {

constexpr const char* kToolDescription =
    "tv-replay: replays WAV recordings through the tv_replay library. It checks that they load,\n"
    "and counts the triggers of a reference detector against a manifest of expected counts.";

// Shown by the tool's help and by the help of check and run.
constexpr const char* kExitStatusText =
    "Exit status (when several apply, the largest wins):\n"
    "  0   every file loaded and passed\n"
    "  1   an expectation was missed\n"
    "  2   a file failed to load\n"
    "  64  bad usage\n"
    "  66  a PATH or the manifest cannot be found, read or parsed, or no recordings were found\n"
    "      (unless --allow-empty); checked before anything runs\n"
    "      (run --strict: also a manifest warning, an entry that matches no file or a file\n"
    "      without an expectation, found before anything is replayed)\n"
    "  74  an output cannot be written (each is tried before anything runs), or the library\n"
    "      raised an exception\n"
    "  130 stopped by SIGINT, 143 by SIGTERM: the file in flight is finished and the reports\n"
    "      hold the files done, the JSON report with \"incomplete\": true and \"interrupted_by\"\n"
    "      (a file in flight that has not finished within --stop-grace is left out)\n";

constexpr const char* kTryItText =
    "Try it on a generated corpus:\n"
    "  tv-replay demo demo-corpus\n"
    "  tv-replay run demo-corpus --manifest demo-corpus/manifest.json";

constexpr const char* kCheckFooter =
    "Each line shows the source format as the decoder reads it (container, with its codec\n"
    "when compressed, rate, channels, bits), the duration, and the frames after conversion to\n"
    "--target-rate; --verbose adds the format tag and the decoder's frame count.";

constexpr const char* kRunFooter =
    "A directory is replayed as a corpus: every file below it with one of --extensions (.wav\n"
    "by default), in path order, judged against --manifest. An entry the walk cannot take (a\n"
    "link loop, a directory it cannot read) counts as a load error; the rest is replayed.\n"
    "A single file is judged against --expect and --tolerance. Manifest entries read in a\n"
    "way their author likely did not mean (no \"wav\", unknown members, negative or fractional\n"
    "counts, repeated keys, a bare name that names several files) are warnings on stderr.\n"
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
    "--carry-state keeps their state from one file to the next instead.\n"
    "\n"
    "A file name that is not UTF-8 appears in the reports with U+FFFD for each byte that is not\n"
    "UTF-8; the JSON report adds its exact bytes as \"wav_bytes\" (\\xHH escapes, \\\\ for a\n"
    "backslash), and a warning names the file.";

constexpr const char* kEvaluationFooter =
    "Evaluation in time: a manifest entry with \"events\" (or a file named by --events) is\n"
    "scored: each trigger matches at most one event when start - early <= t <= end + late.\n"
    "Such a file fails on misses or false accepts beyond its \"max_misses\" and\n"
    "\"max_false_accepts\" (default 0), and on its count only where it gives\n"
    "\"expected_triggers\". Trigger times are block start times (one block: 480 frames, 10 ms\n"
    "at 48000 Hz). The gates, a worse --baseline and those verdicts exit with status 1.";

constexpr const char* kDiffFooter =
    "A regression (status 1): an event missed now that the base report caught, a false accept\n"
    "with no base false accept within the latency slack, a higher miss rate or false accepts\n"
    "per hour, or a latency p90 higher by more than the slack. Files added or removed are\n"
    "listed, not judged. With --alpha A, misses and false accepts regress only through a\n"
    "one-sided exact test with p <= A (McNemar on the events both reports scored, the\n"
    "conditional Poisson test on their false accepts given the hours, per group as well when\n"
    "both reports are grouped). Status 66 when a report cannot be read.";

constexpr const char* kHtmlFooter =
    "The same page as `run --html` for the run that saved EVAL_REPORT (with the same\n"
    "--baseline). SOURCE_DATE_EPOCH (seconds since 1970) fixes the time the page shows as\n"
    "rendered, for both commands, so the same report gives the same bytes. Status 64 for bad\n"
    "usage, 66 when a report cannot be read, 74 when the page cannot be written.";

// Numbers from `low` to `high`; the option's own conversion then checks the type. The message
// names the range in plain digits, and the help shows no validator text.
CLI::Validator within(double low, double high) {
  // setprecision(10) prints the largest 32-bit bound as 2147483647, where the default precision of
  // 6 would show 2.14748e+09.
  std::ostringstream range;
  range << std::setprecision(10) << low << " to " << high;
  return CLI::Validator(
      [low, high, range_text = range.str()](std::string& input) -> std::string {
        char* end = nullptr;
        // strtod must consume the whole text: "5x" stops at the x and "" leaves end at the start,
        // so both are refused. The !(… && …) form also refuses NaN, because every comparison with
        // NaN is false.
        const double value = std::strtod(input.c_str(), &end);
        if (end == input.c_str() || *end != '\0' || !(value >= low && value <= high)) {
          return "value " + input + " is not a number from " + range_text;
        }
        // An empty string tells CLI11 that the value passed.
        return {};
      },
      "");
}

void addAllowEmptyFlag(CLI::App& command, bool& allow_empty) {
  command.add_flag("--allow-empty", allow_empty,
                   "Succeed when no recordings are found (by default that exits 66)");
}

// Options that check and run share; only the help text of --verbose differs between them.
void addSharedOptions(CLI::App& command, ReplayConfig& cfg, const std::string& verbose_help) {
  command.add_option("--target-rate", cfg.target_rate, "Rate of the prepared mono stream, Hz")
      ->check(within(1, 384000))
      ->type_name("HZ")
      ->capture_default_str();
  command
      .add_option("--max-duration", cfg.max_duration_s,
                  "Refuse recordings longer than this many seconds; 0: no limit")
      ->check(within(0, INT32_MAX))
      ->type_name("S")
      ->capture_default_str();
  command.add_flag("-q,--quiet", cfg.quiet,
                   "Print no per-file lines and no summary; errors and warnings still appear");
  // The same flag means different things per command, which is why its help is passed in.
  command.add_flag("-v,--verbose", cfg.verbose, verbose_help);
}

// Extensions listed once each, none empty.
CLI::Validator listableExtension() {
  // CLI11 runs the check on each item after the comma split, so each extension gets
  // extensionProblem's verdict on its own.
  return CLI::Validator([](std::string& input) { return extensionProblem(input); }, "");
}

void addExtensionsOption(CLI::App& command, std::vector<std::string>& extensions) {
  command
      .add_option("--extensions", extensions,
                  "File name extensions taken under directories, comma-separated and "
                  "case-sensitive (e.g. wav,WAV,aif,aiff,aifc,w64,flac,ogg,opus,mp3); \"audio\" "
                  "takes wav,wave,aif,aiff,aifc,w64,flac,ogg,oga,opus,mp3. A file's format is "
                  "told by its content, not its name")
      ->delimiter(',')
      ->check(listableExtension())
      ->type_name("LIST")
      ->default_str("wav");
}

void addCorpusInputOptions(CLI::App& command, CorpusInputs& inputs) {
  addExtensionsOption(command, inputs.extensions);
  command.add_flag("--strict", inputs.strict,
                   "Fail on manifest warnings, manifest entries that match no file and files "
                   "without an expectation");
  command.add_flag("--junit-times", inputs.junit_times,
                   "Give each JUnit testcase its replay time (the file then differs per run)");
}

void addStopGraceOption(CLI::App& command, double& grace_s) {
  command
      .add_option("--stop-grace", grace_s,
                  "After the first SIGINT or SIGTERM, how long the files in flight get to finish "
                  "before the reports are written without them")
      ->check(within(0, 86400))
      ->type_name("S")
      ->capture_default_str();
}

// Binds check's options into CheckOptions; its help ends with the column description and the exit
// statuses.
CLI::App* addCheck(CLI::App& app, CheckOptions& check) {
  CLI::App* command = app.add_subcommand(
      "check", "Load the files (and the .wav files under directories) and list what each became");
  command
      ->add_option("PATH", check.paths, "Audio files (WAV, AIFF, FLAC, Ogg, MP3) and directories")
      ->required()
      ->type_name("");
  command->add_option("--report", check.report, "Write a JSON report (list form)")
      ->type_name("FILE");
  addSharedOptions(*command, check.cfg, "Add the format tag and the decoder's frame count");
  addAllowEmptyFlag(*command, check.allow_empty);
  addExtensionsOption(*command, check.extensions);
  addStopGraceOption(*command, check.stop_grace_s);
  command->footer(std::string(kCheckFooter) + "\n\n" + kExitStatusText);
  return command;
}

// The level bounds have no range check here. crossCheck requires floor below ceiling once both are
// known.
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

void addSegmentOptions(CLI::App& command, RunOptions& run) {
  const std::string group = "Long files";
  // Kept so --warmup and --segment-check can require it.
  CLI::Option* segment =
      command
          .add_option("--segment", run.segments.segment_s,
                      "Replay files longer than S seconds as segments of S seconds, spread over "
                      "the workers and joined into one result per file")
          ->check(within(0.01, 1e9))
          ->type_name("S")
          ->group(group);
  command
      .add_option("--warmup", run.segments.warmup_s,
                  "Seconds replayed before each segment, their triggers dropped (default: 5, "
                  "exact for the reference detector; see docs/segments.md)")
      ->check(within(0, 1e6))
      ->type_name("W")
      ->needs(segment)
      ->group(group);
  command
      .add_flag("--segment-check", run.segment_check,
                "Compare the state machine's state at each seam, name every seam where the two "
                "segments disagree, and exit 1 if any does")
      ->needs(segment)
      ->group(group);
}

// A threshold list for --sweep, checked as the library will read it.
CLI::Validator thresholdList() {
  // Parses and discards the result, so a list that the later reader would refuse fails while the
  // command line is parsed, with the same message.
  return CLI::Validator(
      [](std::string& input) -> std::string {
        try {
          parseThresholds(input);
        } catch (const std::invalid_argument& e) {
          return e.what();
        }
        return {};
      },
      "");
}

// A --group-by list, checked as the library will read it.
CLI::Validator groupingList() {
  return CLI::Validator(
      [](std::string& input) -> std::string {
        try {
          parseGroupBy(input);
        } catch (const std::invalid_argument& e) {
          return e.what();
        }
        return {};
      },
      "");
}

// --alpha: the significance level a regression must reach to fail.
CLI::Option* addAlpha(CLI::App& command, std::optional<double>& alpha) {
  // Returns the option so run can make it need --baseline; diff uses it as it stands.
  return command
      .add_option("--alpha", alpha,
                  "Fail on new misses, new false accepts and higher rates only when a one-sided "
                  "exact test gives p <= A")
      ->check(within(1e-12, 1))
      ->type_name("A");
}

// --export-clips DIR, --context S and --export-hits (run), or --out DIR and the same two (clips).
void addClipOptions(CLI::App& command, std::filesystem::path& dir, double& context_s, bool& hits,
                    const std::string& group, const std::string& name = "--export-clips") {
  // run names it --export-clips inside the evaluation group; clips passes "--out" and then makes
  // it required.
  CLI::Option* out =
      command.add_option(name, dir, "Write a WAV clip of each false accept and miss, and an index")
          ->type_name("DIR")
          ->group(group);
  command.add_option("--context", context_s, "Seconds kept before and after each clip")
      ->check(within(0, 3600))
      ->type_name("S")
      ->capture_default_str()
      ->needs(out)
      ->group(group);
  // --context and --export-hits mean nothing without a clip directory, so both need it.
  command.add_flag("--export-hits", hits, "Clip the hits too")->needs(out)->group(group);
}

void addEvaluationOptions(CLI::App& command, EvaluationOptions& evaluation) {
  const std::string group = "Evaluation in time";
  command
      .add_option("--events", evaluation.events,
                  "Annotated events (CSV/TSV file,start,end[,label]); a file it does not name is a "
                  "negative recording")
      ->type_name("FILE")
      ->group(group);
  command
      .add_option("--early", evaluation.early_s,
                  "A trigger this long before an event's start still matches it, s")
      ->check(within(0, 1e6))
      ->type_name("S")
      ->group(group);
  command
      .add_option("--late", evaluation.late_s,
                  "A trigger this long after an event's end still matches it, s")
      ->check(within(0, 1e6))
      ->type_name("S")
      ->group(group);
  command
      .add_option("--max-miss-rate", evaluation.gates.max_miss_rate,
                  "Fail (status 1) when the miss rate exceeds R")
      ->check(within(0, 1))
      ->type_name("R")
      ->group(group);
  command
      .add_option("--max-fa-per-hour", evaluation.gates.max_false_accepts_per_hour,
                  "Fail (status 1) when false accepts per hour of audio exceed X")
      ->check(within(0, 1e12))
      ->type_name("X")
      ->group(group);
  command
      .add_option("--max-latency-p90", evaluation.gates.max_latency_p90_ms,
                  "Fail (status 1) when the 90th percentile latency from event end exceeds MS")
      ->check(within(-1e9, 1e9))
      ->type_name("MS")
      ->group(group);
  command
      .add_option("--sweep", evaluation.sweep,
                  "Score each threshold of FROM:TO:STEP (TO included) or a comma list")
      ->check(thresholdList())
      ->type_name("LIST")
      ->group(group);
  command
      .add_option("--target-fa-per-hour", evaluation.target_false_accepts_per_hour,
                  "Name the sweep's operating point: lowest miss rate at FA/h <= X")
      ->check(within(0, 1e12))
      ->type_name("X")
      ->group(group);
  CLI::Option* eval_report =
      command.add_option("--eval-report", evaluation.eval_report, "Write the evaluation report")
          ->type_name("FILE")
          ->group(group);
  // The timeline goes only into the evaluation report, so it needs one.
  command
      .add_flag("--timeline", evaluation.timeline,
                "Add each file's level and confidence timeline to the evaluation report")
      ->needs(eval_report)
      ->group(group);
  command
      .add_option("--html", evaluation.html,
                  "Write the evaluation as an HTML page (implies --timeline)")
      ->type_name("FILE")
      ->group(group);
  command.add_option("--csv", evaluation.csv, "Write the per-file table as CSV")
      ->type_name("FILE")
      ->group(group);
  addClipOptions(command, evaluation.export_clips, evaluation.clip_context_s,
                 evaluation.export_hits, group);
  CLI::Option* baseline =
      command
          .add_option("--baseline", evaluation.baseline,
                      "Compare with an earlier evaluation report; status 1 on a regression")
          ->type_name("FILE")
          ->group(group);
  // The comparison exists only against a baseline, so --markdown, --latency-slack and --alpha all
  // need --baseline.
  command.add_option("--markdown", evaluation.markdown, "Write the comparison as Markdown")
      ->type_name("FILE")
      ->needs(baseline)
      ->group(group);
  command
      .add_option("--latency-slack", evaluation.latency_slack_ms,
                  "Latency shift the comparison tolerates, ms")
      ->check(within(0, 1e9))
      ->type_name("MS")
      ->capture_default_str()
      ->needs(baseline)
      ->group(group);
  addAlpha(command, evaluation.alpha)->needs(baseline)->group(group);
  // The bounds keep the level strictly between 0 and 1, as an exact interval needs.
  command
      .add_option("--confidence", evaluation.confidence,
                  "Level of the exact two-sided intervals on every figure, 0 < C < 1")
      ->check(within(1e-6, 1 - 1e-9))
      ->type_name("C")
      ->capture_default_str()
      ->group(group);
  command
      .add_option("--tags", evaluation.tags,
                  "Conditions per file (CSV/TSV with a header: file, then one column per tag)")
      ->type_name("FILE")
      ->group(group);
  command
      .add_option("--group-by", evaluation.group_by,
                  "Metrics per group of tag values (snr,room) or of leading folders (dir:N)")
      ->check(groupingList())
      ->type_name("KEYS")
      ->group(group);
}

// Another detector instead of the reference one; the reference level mapping means nothing to it,
// while the reference state machine still follows a detector that brings none of its own.
void addDetectorSourceOptions(CLI::App& command, RunOptions& run) {
  const std::string group = "Other detectors (docs/detectors.md)";
  DetectorSourceOptions& source = run.detector_source;
  // Kept so other options can need or exclude it.
  CLI::Option* plugin =
      command
          .add_option("--detector-plugin", source.plugin,
                      "Replay through this shared-library plug-in (runs inside tv-replay)")
          ->type_name("PATH.so")
          ->group(group);
  command
      .add_option("--detector-args", source.plugin_args,
                  "Argument string handed to the plug-in's create functions")
      ->type_name("STRING")
      ->needs(plugin)
      ->group(group);
  // Cannot be combined with --detector-plugin; one replay uses one detector source.
  CLI::Option* process =
      command
          .add_option("--detector-cmd", source.command,
                      "Replay through a detector process started from this command (no shell)")
          ->type_name("COMMAND")
          ->excludes(plugin)
          ->group(group);
  // Has no needs here: it is valid with --detector-cmd or with --isolate, an either-or that needs
  // cannot express, so crossCheck enforces it.
  command
      .add_option("--detector-timeout", source.timeout_s,
                  "Longest wait for the detector process's (or isolated plug-in's) answer to one "
                  "block, s")
      ->check(within(0.001, 86400))
      ->type_name("S")
      ->capture_default_str()
      ->group(group);
  command
      .add_flag("--isolate", source.isolate,
                "Run the plug-in in a host process of its own: its crash, exit or hang (see "
                "--detector-timeout) fails one file instead of the run")
      ->needs(plugin)
      ->group(group);
  command
      .add_option("--sweep-arg", source.sweep_arg,
                  "Sweep a detector setting: {NAME} in --detector-args or --detector-cmd takes "
                  "each value (V1,V2,... or FROM:TO:STEP or log:FROM:TO:N), one detector per "
                  "value fed from one decode of each file")
      ->type_name("NAME=VALUES")
      ->group(group);
  CLI::Option* compared =
      command
          .add_option("--detector", source.compared,
                      "Compare detectors: give NAME=SPEC once per detector (SPEC: builtin[:ARGS], "
                      "plugin:PATH[:ARGS] or cmd:COMMAND); each file is decoded once and fed to "
                      "every one")
          ->type_name("NAME=SPEC")
          ->expected(1)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
          ->excludes(plugin)
          ->excludes(process)
          ->excludes("--sweep-arg")
          ->group(group);
  // get_option throws when a name is missing, so addRun must add the reference detector options
  // before calling this.
  for (const char* reference_only : {"--floor-db", "--ceiling-db"}) {
    // The level mapping belongs to the reference detector alone, so it cannot be combined with any
    // other detector source.
    command.get_option(reference_only)->excludes(plugin)->excludes(process)->excludes(compared);
  }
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
  // Kept so --tolerance can require it.
  CLI::Option* expect =
      command->add_option("--expect", run.expect, "Expected trigger count for a single file")
          ->check(within(0, INT32_MAX))
          ->type_name("N");
  // --tolerance needs --expect; corpus directories take their tolerances from the manifest
  // instead.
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
  // Kept as text; "K/N", "auto" and "auto/N" are told apart later.
  command
      ->add_option("--shard", run.shard,
                   "Replay only shard K of N of a corpus (balanced by duration); auto: from a "
                   "Slurm job array; auto/N: from JOB_COMPLETION_INDEX or PARALLEL_SEQ")
      ->type_name("K/N");
  addSharedOptions(*command, run.cfg, "Print a TRIGGER line for each trigger");
  command
      ->add_option("-j,--jobs", run.jobs,
                   "Files replayed at once, each worker with its own detector; the output is "
                   "the same for any number (default: the number of cores)")
      ->check(within(1, 4096))
      ->type_name("N");
  addStopGraceOption(*command, run.stop_grace_s);
  CLI::Option* journal =
      command
          ->add_option("--journal", run.journal,
                       "Append each finished file's record to this journal, removed once the run "
                       "is complete (default: the --report, else the --eval-report, with "
                       "\".journal\" added)")
          ->type_name("FILE");
  // --resume cannot be combined with --journal, since the journal to finish is the one it names.
  command
      ->add_option("--resume", run.resume,
                   "Finish the run that wrote this journal (same command line): replay only the "
                   "files not in it, then write the reports of the whole run")
      ->type_name("JOURNAL")
      ->excludes(journal);
  command->add_flag("--read-to-end", run.read_to_end,
                    "Read a WAV header whose data size was never finalised (0 or 0xFFFFFFFF, as "
                    "written to a pipe) to the end of the file, with a note");
  addAllowEmptyFlag(*command, run.allow_empty);
  command->add_flag("--timing", run.timing,
                    "Print the detector's time per hour of audio (and real-time factor) on stderr");
  command
      ->add_option("--max-rtf", run.max_rtf,
                   "Fail (status 1) when the detector's time over the audio's exceeds this")
      ->check(within(0.0, 1e9))
      ->type_name("X");
  addCorpusInputOptions(*command, run.inputs);
  addDetectorOptions(*command, run);
  addSegmentOptions(*command, run);
  addEvaluationOptions(*command, run.evaluation);
  // Must come after addDetectorOptions, because it looks up --floor-db and --ceiling-db by name.
  addDetectorSourceOptions(*command, run);
  // The run help chains three texts: corpus and detector rules, evaluation rules, then the exit
  // statuses.
  command->footer(std::string(kRunFooter) + "\n\n" + kEvaluationFooter + "\n\n" + kExitStatusText);
  return command;
}

CLI::App* addDiff(CLI::App& app, DiffCommandOptions& diff) {
  CLI::App* command = app.add_subcommand(
      "diff", "Compare two evaluation reports; status 1 when the new one regressed");
  command->add_option("BASE", diff.base, "The accepted report")->required()->type_name("");
  command->add_option("NEW", diff.candidate, "The report to judge")->required()->type_name("");
  command
      ->add_option("--latency-slack", diff.latency_slack_ms,
                   "Latency shift tolerated per event and for the p90, ms")
      ->check(within(0, 1e9))
      ->type_name("MS")
      ->capture_default_str();
  command->add_option("--markdown", diff.markdown, "Write the comparison as Markdown")
      ->type_name("FILE");
  // Here --alpha needs no --baseline, since BASE is always given.
  addAlpha(*command, diff.alpha);
  command->footer(kDiffFooter);
  return command;
}

CLI::App* addDemo(CLI::App& app, DemoOptions& demo) {
  CLI::App* command = app.add_subcommand(
      "demo", "Write a small corpus of tone bursts in noise, with its manifest.json");
  command->add_option("DIR", demo.dir, "A new or empty directory")->required()->type_name("");
  return command;
}

CLI::App* addMerge(CLI::App& app, MergeOptions& merge) {
  CLI::App* command = app.add_subcommand(
      "merge", "Join the reports of shard runs (run --shard) into the report of the whole corpus");
  command->add_option("OUT", merge.out, "The merged report")->required()->type_name("");
  command
      ->add_option("REPORTS", merge.reports,
                   "Reports of one kind: JSON reports, JUnit files or evaluation reports")
      ->required()
      ->type_name("");
  // Optional; runMerge compares it with the number of reports when it is present.
  command
      ->add_option("--shards", merge.shards,
                   "The number of shards: refuse to merge when a shard's report is missing")
      ->check(within(1, INT32_MAX))
      ->type_name("N");
  return command;
}

CLI::App* addClips(CLI::App& app, ClipsCommandOptions& clips) {
  CLI::App* command = app.add_subcommand(
      "clips", "Write a WAV clip of each false accept and miss of a saved evaluation report");
  command->add_option("EVAL_REPORT", clips.report, "An evaluation report (JSON)")
      ->required()
      ->type_name("");
  command->add_option("--corpus", clips.corpus, "The corpus folder the report's run read")
      ->required()
      ->type_name("DIR");
  addClipOptions(*command, clips.out, clips.context_s, clips.hits, "Options", "--out");
  // --out comes from addClipOptions, where it is optional; for clips it is required.
  command->get_option("--out")->required();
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
  CLI::Option* baseline =
      command
          ->add_option("--baseline", html.baseline,
                       "Highlight the changes against an earlier evaluation report")
          ->type_name("FILE");
  // As in run, the slack matters only with a baseline.
  command
      ->add_option("--latency-slack", html.latency_slack_ms,
                   "Latency shift the comparison tolerates, ms")
      ->check(within(0, 1e9))
      ->type_name("MS")
      ->capture_default_str()
      ->needs(baseline);
  CLI::Option* corpus =
      command
          ->add_option("--corpus", html.corpus,
                       "Embed a clip of each false accept and miss, cut from this corpus")
          ->type_name("DIR");
  // Clips are cut only when --corpus is given, so --context needs it.
  command->add_option("--context", html.clip_context_s, "Seconds kept before and after each clip")
      ->check(within(0, 3600))
      ->type_name("S")
      ->capture_default_str()
      ->needs(corpus);
  command->footer(kHtmlFooter);
  return command;
}

CLI::App* addCheckDetector(CLI::App& app, CheckDetectorOptions& options) {
  CLI::App* command = app.add_subcommand(
      "check-detector",
      "Check a detector before trusting a run: a reset gives a fresh state, results do not depend "
      "on --jobs, confidences are finite, the rate is honoured, and what it costs");
  // Takes one spec of the same forms as run's --detector, but without the NAME= part.
  command->add_option("SPEC", options.spec, "builtin[:ARGS], plugin:PATH[:ARGS] or cmd:COMMAND")
      ->required()
      ->type_name("");
  command->add_option("PATH", options.paths, "Files and corpus directories (none: the demo corpus)")
      ->type_name("");
  command->add_option("--target-rate", options.target_rate, "Rate of the prepared mono stream, Hz")
      ->check(within(1, 384000))
      ->type_name("HZ")
      ->capture_default_str();
  command->add_option("-j,--jobs", options.jobs, "Workers of the run compared with fresh detectors")
      ->check(within(1, 4096))
      ->type_name("N")
      ->capture_default_str();
  command
      ->add_option("--max-rtf", options.max_rtf, "Fail the cost check above this real-time factor")
      ->check(within(0.0, 1e9))
      ->type_name("X");
  command
      ->add_option("--on-threshold", options.trigger.on_threshold,
                   "Confidence that counts as a sound (the reference state machine)")
      ->check(within(0.0, 1.0))
      ->type_name("C")
      ->capture_default_str();
  command
      ->add_option("--detector-timeout", options.timeout_s,
                   "Longest wait for a detector process's answer to one block, s")
      ->check(within(0.001, 86400))
      ->type_name("S")
      ->capture_default_str();
  command->footer(kExitStatusText);
  return command;
}

// A first word that is neither an option nor one of the commands of `app`; the parser would only
// say that a command is required.
std::optional<std::string> unknownCommand(const CLI::App& app, int argc, const char* const* argv) {
  // A first word that starts with '-', such as --help or --version, is left to the parser. For
  // example, `tv-replay rum x` gives "unknown command: rum" instead of CLI11's message that a
  // command is required.
  if (argc < 2 || argv[1][0] == '-') return std::nullopt;
  const std::string word = argv[1];
  const auto named = [&](const CLI::App* command) { return command->get_name() == word; };
  // A non-empty list of subcommands with that name means the word is a known command.
  if (!app.get_subcommands(named).empty()) return std::nullopt;
  return "unknown command: " + word;
}

// Checks that need more than one option at a time.
std::optional<std::string> crossCheck(const CommandLine& line, const CLI::App& run) {
  const DetectorSourceOptions& source = line.run.detector_source;
  // count() tells whether --detector-timeout was actually given; its value cannot, since a default
  // was captured. Each check applies to run alone, and the first one that fails is returned.
  if (line.command == Command::run && !source.command && !source.isolate &&
      source.compared.empty() && run.get_option("--detector-timeout")->count() > 0) {
    return "--detector-timeout requires --detector-cmd or --isolate";
  }
  // More than one --detector replays files whole, which does not fit segment-wise replay.
  if (line.command == Command::run && source.compared.size() > 1 &&
      line.run.segments.segment_s > 0.0) {
    return "--detector given more than once replays each file whole for every detector; it "
           "cannot be combined with --segment";
  }
  if (line.command == Command::run && line.run.carry_state && !line.run.evaluation.sweep.empty()) {
    return "--sweep replays each file with a fresh state machine; it cannot be combined with "
           "--carry-state";
  }
  if (line.command == Command::run && !line.run.detector_source.sweep_arg.empty() &&
      line.run.segments.segment_s > 0.0) {
    return "--sweep-arg replays each file whole for every value; it cannot be combined with "
           "--segment";
  }
  if (line.command == Command::run && line.run.evaluation.target_false_accepts_per_hour &&
      line.run.evaluation.sweep.empty() && line.run.detector_source.sweep_arg.empty()) {
    return "--target-fa-per-hour requires --sweep or --sweep-arg";
  }
  if (line.command == Command::run && line.run.carry_state && line.run.segments.segment_s > 0.0) {
    return "--segment replays each segment from a reset state; it cannot be combined with "
           "--carry-state";
  }
  // Written as !(floor < ceiling) so that equal levels are refused too. For example, --floor-db
  // -20 --ceiling-db -60 gives "--floor-db -20 must lie below --ceiling-db -60".
  if (line.command == Command::run && !(line.run.energy.floor_db < line.run.energy.ceiling_db)) {
    std::ostringstream message;
    message << "--floor-db " << line.run.energy.floor_db << " must lie below --ceiling-db "
            << line.run.energy.ceiling_db;
    return message.str();
  }
  return std::nullopt;
}

}  // namespace

// A one-line usage for each command, appended to every usage error.
std::string usageHint(Command command) {
  switch (command) {
    case Command::check:
      return "usage: tv-replay check [OPTIONS] PATH...  (more: tv-replay check --help)\n";
    case Command::run:
      return "usage: tv-replay run [OPTIONS] PATH  (more: tv-replay run --help)\n";
    case Command::demo:
      return "usage: tv-replay demo DIR  (more: tv-replay demo --help)\n";
    case Command::diff:
      return "usage: tv-replay diff [OPTIONS] BASE NEW  (more: tv-replay diff --help)\n";
    case Command::merge:
      return "usage: tv-replay merge [--shards N] OUT REPORTS...  (more: tv-replay merge --help)\n";
    case Command::html:
      return "usage: tv-replay html EVAL_REPORT -o FILE [--baseline BASE]  "
             "(more: tv-replay html --help)\n";
    case Command::check_detector:
      return "usage: tv-replay check-detector [OPTIONS] SPEC [PATH...]  "
             "(more: tv-replay check-detector --help)\n";
    case Command::mix:
      return "usage: tv-replay mix --clips DIR --backgrounds DIR --out DIR --snr LIST --seed N "
             "[OPTIONS]  (more: tv-replay mix --help)\n";
    case Command::clips:
      return "usage: tv-replay clips EVAL_REPORT --corpus DIR --out DIR  "
             "(more: tv-replay clips --help)\n";
    // No command chosen: fall through to the line listing every command.
    case Command::none:
      break;
  }
  return "usage: tv-replay check|run|demo|diff|merge|html|mix|clips ...  (more: tv-replay "
         "--help)\n";
}

// For example, "tv-replay: unknown command: rum", then the general usage line.
std::string usageError(Command command, const std::string& message) {
  return "tv-replay: " + message + "\n" + usageHint(command);
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  // The program path is kept for demo.
  if (argc > 0) line.demo.program = argv[0];
  CLI::App app(kToolDescription, "tv-replay");
  app.set_version_flag("--version", std::string("tv-replay ") + kVersion);
  // Exactly one subcommand must be given; none, or a second one, is a parse error.
  app.require_subcommand(1);
  app.footer(std::string(kExitStatusText) + "\n" + kTryItText);
  // Hides CLI11's REQUIRED marker in the help text.
  app.get_formatter()->label("REQUIRED", "");
  const CLI::App* check = addCheck(app, line.check);
  const CLI::App* run = addRun(app, line.run);
  const CLI::App* demo = addDemo(app, line.demo);
  const CLI::App* diff = addDiff(app, line.diff);
  const CLI::App* merge = addMerge(app, line.merge);
  const CLI::App* html = addHtml(app, line.html);
  const CLI::App* check_detector = addCheckDetector(app, line.check_detector);
  const CLI::App* mix = addMixCommand(app, line.mix);
  const CLI::App* clips = addClips(app, line.clips);

  // Called after parsing, or inside the catch, where a subcommand whose options failed may already
  // count as parsed. Its usage line is then shown; otherwise the general one is.
  const auto chosen = [&] {
    if (check->parsed()) return Command::check;
    if (run->parsed()) return Command::run;
    if (demo->parsed()) return Command::demo;
    if (diff->parsed()) return Command::diff;
    if (merge->parsed()) return Command::merge;
    if (html->parsed()) return Command::html;
    if (check_detector->parsed()) return Command::check_detector;
    if (mix->parsed()) return Command::mix;
    if (clips->parsed()) return Command::clips;
    return Command::none;
  };
  // Checked before parsing, because CLI11 would only say that a subcommand is required.
  if (const std::optional<std::string> problem = unknownCommand(app, argc, argv)) {
    line.error = usageError(Command::none, *problem);
    line.exit_status = kExitUsage;
    return line;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 signals help and version as ParseErrors with exit code 0; app.exit writes their text
    // to `out`, which is returned as output instead of printed here.
    line.exit_status = e.get_exit_code() == 0 ? kExitOk : kExitUsage;
    if (line.exit_status == kExitOk) {
      std::ostringstream out;
      std::ostringstream err;
      app.exit(e, out, err);
      line.output = out.str();
    } else {
      // Any other parse error returns the message without printing it, leaving the caller to show
      // it.
      line.error = usageError(chosen(), e.what());
    }
    return line;
  }
  // Read only after a successful parse, so it reflects the subcommand that was given.
  line.command = chosen();
  if (const std::optional<std::string> problem = crossCheck(line, *run)) {
    line.error = usageError(line.command, *problem);
    line.exit_status = kExitUsage;
    // Reset so the caller runs nothing; the error and status carry the refusal.
    line.command = Command::none;
  }
  return line;
}

}  // namespace tv::cli
