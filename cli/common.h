// Steps that the check and run commands share: error lines, the input check before anything is
// replayed, and the guarded writing of output files.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/report_file.h"

namespace tv::cli {

// Writes "tv-replay: <message>\n" on std::cerr and returns `status`.
int fail(int status, const std::string& message);

// Writes the usage error of `command` (usageError) on std::cerr and returns kExitUsage.
int failUsage(Command command, const std::string& message);

// kExitBadInput, with a message naming it and the reason, for the first of `paths` that does not
// exist or cannot be read (examineInput); else 0.
int checkInputsReadable(const std::vector<std::filesystem::path>& paths);

// checkInputsReadable for inputs that are read whole (reports, tables of events): anything but a
// regular file (a FIFO, a device, a directory) is refused, never waited on.
int checkFilesReadable(const std::vector<std::filesystem::path>& paths);

// kExitBadInput after "tv-replay: no recordings found under <dirs>" (comma-separated): a run
// that tests nothing must not pass.
int failEmptyCorpus(const std::vector<std::filesystem::path>& dirs);

// After SIGINT or SIGTERM: stops the registered child processes and says on std::cerr how far the
// run came ("tv-replay: interrupted by SIGTERM after 35 of 200 files; reports are marked
// incomplete").
void noteInterruption(std::size_t done, std::size_t total);

// noteInterruption's line, for a run that cannot stop its children in order (one abandoned with
// files in flight).
std::string interruptionLine(std::size_t done, std::size_t total);

// Writes `text` on `stream` in one piece, one writer at a time: while workers replay, the run's
// ordered lines and a detector process's stderr lines (which arrive from the workers' threads)
// share the console this way. Nothing is written for "".
void writeLocked(std::ostream& stream, const std::string& text);

// Runs `write` holding writeLocked's lock: for console output that is not one piece of text (the
// progress line's redraw).
void withConsoleLock(const std::function<void()>& write);

// An output file named on the command line; an empty path means none was asked for.
struct OutputFile {
  const char* option;
  std::filesystem::path path;
};

// A usage error of `command` (kExitUsage) when an output would replace one of `inputs` or two
// outputs name the same file; kExitIoOrLibraryError, after "tv-replay: cannot write <option>
// <path>: <OS reason>", when one cannot be written (probeDestination); else 0. Called before
// anything is replayed, so a run never ends in a report it cannot write.
int checkOutputs(Command command, const std::vector<OutputFile>& outputs,
                 const std::vector<std::filesystem::path>& inputs);

// Writes `output` through replaceFile: 0, or kExitIoOrLibraryError after the line
// "tv-replay: cannot write <option> <path>: <reason>". Nothing is done for an empty path.
int saveOutput(const OutputFile& output, const FileWriter& write);

}  // namespace tv::cli
