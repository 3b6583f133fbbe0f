// The command line of tv-replay: one record per command, and the parser that fills them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/check_detector_options.h"
#include "cli/evaluation_options.h"
#include "cli/mix_options.h"
#include "detectors/reference.h"
#include "replay/records.h"
#include "run/corpus_walk.h"
#include "run/segments.h"

namespace tv::cli {

enum class Command { none, check, run, demo, diff, merge, html, mix, clips, check_detector };

// `tv-replay check PATH...`: load-only replay of files and of the ".wav" files under directories.
struct CheckOptions {
  std::vector<std::filesystem::path> paths;
  std::filesystem::path report;  // empty: no report
  bool allow_empty = false;      // no recordings at all is a success rather than kExitBadInput
  ReplayConfig cfg;              // target_rate, max_duration_s, quiet, verbose
  std::vector<std::string> extensions = kDefaultExtensions;  // of the files taken under directories
  double stop_grace_s = 10.0;  // --stop-grace: how long the file in flight gets after a signal
};

// How `run` takes a corpus and judges its manifest, and what its JUnit file shows.
struct CorpusInputs {
  std::vector<std::string> extensions = kDefaultExtensions;  // of the files taken under PATH
  bool strict = false;       // manifest warnings, unmatched entries, unjudged files fail the run
  bool junit_times = false;  // a time attribute per testcase (off: the same file every run)
};

// Where a run's confidences come from: the reference detector unless a plug-in or a command is
// named (at most one of them).
struct DetectorSourceOptions {
  std::optional<std::filesystem::path> plugin;  // --detector-plugin: a shared library
  std::string plugin_args;                      // --detector-args, handed to its create functions
  std::optional<std::string> command;           // --detector-cmd: a detector process
  double timeout_s = 10.0;  // --detector-timeout: longest wait for one block's answer
  bool isolate = false;     // --isolate: the plug-in runs in a host process (cli/plugin_host.h)
  std::string sweep_arg;    // --sweep-arg NAME=VALUES; empty: none
  // --detector NAME=SPEC, each time given: the detectors a run compares, in the order given.
  std::vector<std::string> compared;
};

// `tv-replay run PATH`: detection replay of a corpus directory or of one file.
struct RunOptions {
  std::filesystem::path path;
  std::filesystem::path manifest;  // empty: no manifest
  std::optional<std::int32_t> expect;
  std::int32_t tolerance = 0;
  std::filesystem::path report;     // empty: no report
  std::filesystem::path junit;      // empty: no JUnit file
  bool carry_state = false;         // keep the components' state from one file to the next
  std::optional<std::size_t> jobs;  // --jobs: files replayed at once; none: the number of cores
  double stop_grace_s = 10.0;  // --stop-grace: how long files in flight get after the first signal
  bool read_to_end = false;    // an unfinalised WAV header is read to the end of the file
  bool allow_empty = false;    // a corpus without recordings is a success rather than kExitBadInput
  std::string shard;           // --shard as given (cli/shard.h); empty: the whole corpus
  std::filesystem::path journal;  // --journal; empty: beside --report or --eval-report, if any
  std::filesystem::path resume;   // --resume: the journal of the run this one finishes
  ReplayConfig cfg;               // also config_path and profile_path, echoed into the report
  EnergySettings energy;
  TriggerSettings trigger;
  EvaluationOptions evaluation;  // annotations, scoring, sweeps, evaluation outputs
  DetectorSourceOptions detector_source;
  CorpusInputs inputs;
  bool timing = false;            // --timing: the detector's time per hour of audio on stderr
  std::optional<double> max_rtf;  // --max-rtf: the run fails above this real-time factor
  SegmentSettings segments;       // --segment, --warmup: long files cut into segments
  bool segment_check = false;     // --segment-check: name every seam whose states differ
};

// `tv-replay demo DIR`.
struct DemoOptions {
  std::filesystem::path dir;
  // The tool as it was started (argv[0]), so that the command demo suggests runs as printed.
  std::string program = "tv-replay";
};

// `tv-replay merge OUT REPORTS...`: shard reports joined (cli/merge_command.h).
struct MergeOptions {
  std::filesystem::path out;
  std::vector<std::filesystem::path> reports;
  std::optional<std::size_t> shards;  // --shards N: exactly N reports must be given
};

// `tv-replay html EVAL_REPORT -o FILE [--baseline BASE]`: the HTML page of a saved evaluation
// report.
struct HtmlCommandOptions {
  std::filesystem::path report;
  std::filesystem::path output;
  std::filesystem::path baseline;  // changes against an earlier report; empty: none
  double latency_slack_ms = 20.0;
  std::filesystem::path corpus;  // the recordings, to embed clips; empty: no clips
  double clip_context_s = 1.0;
};

// `tv-replay clips EVAL_REPORT --corpus DIR --out DIR`: the clips of a saved evaluation report,
// cut from the recordings under the corpus folder.
struct ClipsCommandOptions {
  std::filesystem::path report;
  std::filesystem::path corpus;
  std::filesystem::path out;
  double context_s = 1.0;
  bool hits = false;
};

// What the command line asks for. With Command::none the tool only writes `output` (help or
// version, on stdout) or `error` (a usage error, on stderr) and exits with `exit_status`.
struct CommandLine {
  Command command = Command::none;
  CheckOptions check;
  RunOptions run;
  DemoOptions demo;
  DiffCommandOptions diff;
  MergeOptions merge;
  HtmlCommandOptions html;
  CheckDetectorOptions check_detector;
  MixOptions mix;
  ClipsCommandOptions clips;
  int exit_status = 0;
  std::string output;
  std::string error;
};

CommandLine parseCommandLine(int argc, const char* const* argv);

// The one-line usage hint of a command, ending in a line feed.
std::string usageHint(Command command);

// "tv-replay: <message>" and the usage hint of `command`, as written for a usage error.
std::string usageError(Command command, const std::string& message);

}  // namespace tv::cli
