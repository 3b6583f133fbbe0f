// tv-replay: checks and replays WAV recordings from the command line (see `tv-replay --help`).
#include <exception>
#include <iostream>

#include "cli/check_command.h"
#include "cli/common.h"
#include "cli/demo_corpus.h"
#include "cli/html_command.h"
#include "cli/options.h"
#include "cli/run_command.h"
#include "cli/status.h"

namespace {

int dispatch(const tv::cli::CommandLine& line) {
  switch (line.command) {
    case tv::cli::Command::check:
      return tv::cli::runCheck(line.check);
    case tv::cli::Command::run:
      return tv::cli::runReplayCommand(line.run);
    case tv::cli::Command::demo:
      return tv::cli::runDemo(line.demo);
    case tv::cli::Command::html:
      return tv::cli::runHtmlCommand(line.html);
    case tv::cli::Command::none:
      break;
  }
  std::cout << line.output;
  std::cerr << line.error;
  return line.exit_status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return dispatch(tv::cli::parseCommandLine(argc, argv));
  } catch (const std::exception& e) {
    // The library's exceptions (a directory the walk cannot enter, a path a report cannot hold).
    return tv::cli::fail(tv::cli::kExitIoOrLibraryError, e.what());
  }
}
