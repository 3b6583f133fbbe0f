// The command line of tv-replay: one record per command, and the parser that fills them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/reference_detector.h"
#include "replay/records.h"

namespace tv::cli {

enum class Command { none, check, run, demo, html };

// `tv-replay check PATH...`: load-only replay of files and of the ".wav" files under directories.
struct CheckOptions {
  std::vector<std::filesystem::path> paths;
  std::filesystem::path report;  // empty: no report
  ReplayConfig cfg;              // target_rate, max_duration_s, quiet, verbose
};

// `tv-replay run PATH`: detection replay of a corpus directory or of one file.
struct RunOptions {
  std::filesystem::path path;
  std::filesystem::path manifest;  // empty: no manifest
  std::optional<std::int32_t> expect;
  std::int32_t tolerance = 0;
  std::filesystem::path report;  // empty: no report
  std::filesystem::path junit;   // empty: no JUnit file
  bool carry_state = false;      // keep the components' state from one file to the next
  ReplayConfig cfg;              // also config_path and profile_path, echoed into the report
  EnergySettings energy;
  TriggerSettings trigger;
};

// `tv-replay demo DIR`.
struct DemoOptions {
  std::filesystem::path dir;
  // The tool as it was started (argv[0]), so that the command demo suggests runs as printed.
  std::string program = "tv-replay";
};

// `tv-replay html EVAL_REPORT -o FILE`: the HTML page of a saved evaluation report.
struct HtmlCommandOptions {
  std::filesystem::path report;
  std::filesystem::path output;
};

// What the command line asks for. With Command::none the tool only writes `output` (help or
// version, on stdout) or `error` (a usage error, on stderr) and exits with `exit_status`.
struct CommandLine {
  Command command = Command::none;
  CheckOptions check;
  RunOptions run;
  DemoOptions demo;
  HtmlCommandOptions html;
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
