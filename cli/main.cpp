// tv-replay: checks and replays WAV recordings from the command line (see `tv-replay --help`).
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "cli/check_command.h"
#include "cli/check_detector_command.h"
#include "cli/clips_command.h"
#include "cli/common.h"
#include "cli/demo_corpus.h"
#include "cli/diff_command.h"
#include "cli/html_command.h"
#include "cli/interrupt.h"
#include "cli/merge_command.h"
#include "cli/mix_command.h"
#include "cli/options.h"
#include "cli/plugin_host.h"
#include "cli/run_command.h"
#include "cli/status.h"

namespace {

int dispatch(const tv::cli::CommandLine& line) {
  switch (line.command) {
    case tv::cli::Command::check:
      tv::cli::watchInterrupts();
      return tv::cli::runCheck(line.check);
    case tv::cli::Command::run:
      tv::cli::watchInterrupts();
      return tv::cli::runReplayCommand(line.run);
    case tv::cli::Command::demo:
      return tv::cli::runDemo(line.demo);
    case tv::cli::Command::diff:
      return tv::cli::runDiff(line.diff);
    case tv::cli::Command::merge:
      return tv::cli::runMerge(line.merge);
    case tv::cli::Command::html:
      return tv::cli::runHtmlCommand(line.html);
    case tv::cli::Command::check_detector:
      return tv::cli::runCheckDetector(line.check_detector);
    case tv::cli::Command::mix:
      tv::cli::watchInterrupts();
      return tv::cli::runMix(line.mix);
    case tv::cli::Command::clips:
      return tv::cli::runClipsCommand(line.clips);
    case tv::cli::Command::none:
      break;
  }
  std::cout << line.output;
  std::cerr << line.error;
  return line.exit_status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == tv::cli::kPluginHostCommand) {
    return tv::cli::runPluginHost(argc, argv);  // --isolate's host process, not a user's command
  }
  // Each line reaches a pipe or file as it is printed, so a killed run still shows what it did.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  try {
    return dispatch(tv::cli::parseCommandLine(argc, argv));
  } catch (const std::exception& e) {
    // The library's exceptions (a path a report cannot hold).
    return tv::cli::fail(tv::cli::kExitIoOrLibraryError, e.what());
  }
}
