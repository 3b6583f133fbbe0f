/*
 * Command-line plumbing shared by the commands. It prints error lines on stderr with a fixed
 * prefix and checks that inputs are readable. It checks that outputs neither overwrite an input
 * nor clash with each other, and can be written at all. It also serializes console writes with one
 * mutex, prints the interruption notice, and writes outputs through replaceFile. checkOutputs runs
 * before work starts and saveOutput after, and both use the same "cannot write" wording through
 * fail.
 */
#include "cli/common.h"

#include <iostream>
#include <mutex>
#include <optional>

#include "cli/inputs.h"
#include "cli/interrupt.h"
#include "cli/status.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

// Made absolute first: of a relative path none of whose elements exists, weakly_canonical keeps
// the relative form, so "r.json" and "./r.json" would differ.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  // weakly_canonical resolves the existing prefix and normalizes the rest, so an output that does
  // not exist yet can still be compared.
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  return canonical;
}

bool sameTarget(const fs::path& a, const fs::path& b) {
  const std::optional<fs::path> resolved_a = resolved(a);
  // A path that cannot be resolved never matches anything, not even itself, because the check
  // fails when resolved(a) is empty.
  return resolved_a && resolved_a == resolved(b);
}

std::string cannotWrite(const OutputFile& output, const std::string& reason) {
  return std::string("cannot write ") + output.option + " " + output.path.string() + ": " + reason;
}

// kExitIoOrLibraryError, naming the first output that cannot be written and why; else 0.
int checkDestinations(const std::vector<OutputFile>& outputs) {
  for (const OutputFile& output : outputs) {
    if (output.path.empty()) continue;
    // Only the first output that cannot be written is reported; the outputs after it are not
    // probed.
    if (const std::optional<std::string> reason = probeDestination(output.path)) {
      return fail(kExitIoOrLibraryError, cannotWrite(output, *reason));
    }
  }
  return kExitOk;
}

}  // namespace

int fail(int status, const std::string& message) {
  // The line is built as one string and sent in a single insertion.
  std::cerr << "tv-replay: " + message + "\n";
  return status;
}

int failUsage(Command command, const std::string& message) {
  std::cerr << usageError(command, message);
  return kExitUsage;
}

namespace {

int checkReadable(const std::vector<fs::path>& paths, bool regular_files_only) {
  for (const fs::path& path : paths) {
    // Any state other than missing or unreadable counts as readable.
    const InputCheck input = examineInput(path, regular_files_only);
    if (input.state == InputState::missing) {
      return fail(kExitBadInput, "no such file or directory: " + path.string());
    }
    if (input.state == InputState::unreadable) {
      return fail(kExitBadInput, "cannot read " + path.string() + ": " + input.reason);
    }
  }
  return kExitOk;
}

}  // namespace

int checkInputsReadable(const std::vector<fs::path>& paths) { return checkReadable(paths, false); }

int checkFilesReadable(const std::vector<fs::path>& paths) { return checkReadable(paths, true); }

int failEmptyCorpus(const std::vector<fs::path>& dirs) {
  std::string names;
  // The names are joined with a comma between them, for example {a, b} gives "a, b".
  for (const fs::path& dir : dirs) names += (names.empty() ? "" : ", ") + dir.string();
  return fail(kExitBadInput,
              "no recordings found under " + names + " (--allow-empty accepts an empty corpus)");
}

void withConsoleLock(const std::function<void()>& write) {
  // This function-local static is the one lock shared by every caller of withConsoleLock and
  // writeLocked.
  static std::mutex console;
  const std::lock_guard<std::mutex> lock(console);
  write();
}

void writeLocked(std::ostream& stream, const std::string& text) {
  // Empty text returns without taking the lock.
  if (!text.empty()) withConsoleLock([&] { stream << text; });
}

std::string interruptionLine(std::size_t done, std::size_t total) {
  return "tv-replay: interrupted by " + signalName(interruptSignal()) + " after " +
         std::to_string(done) + " of " + std::to_string(total) +
         " files; reports are marked incomplete\n";
}

void noteInterruption(std::size_t done, std::size_t total) {
  // Children are stopped before the line is printed.
  stopRegisteredChildren();
  std::cerr << interruptionLine(done, total);
}

int checkOutputs(Command command, const std::vector<OutputFile>& outputs,
                 const std::vector<fs::path>& inputs) {
  // Each output is checked first against the inputs, then against every earlier output, so each
  // pair is compared once and the later output's option is the one named. Only when all pass does
  // checkDestinations probe writability.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const OutputFile& output = outputs[i];
    if (output.path.empty()) continue;
    if (const std::optional<fs::path> input = overwrittenInput(output.path, inputs)) {
      return failUsage(command, std::string(output.option) + " " + output.path.string() +
                                    " would overwrite the input " + input->string());
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (!outputs[j].path.empty() && sameTarget(outputs[j].path, output.path)) {
        return failUsage(command, std::string(output.option) + " names the same file as " +
                                      outputs[j].option + ": " + output.path.string());
      }
    }
  }
  return checkDestinations(outputs);
}

int saveOutput(const OutputFile& output, const FileWriter& write) {
  // An output that was not asked for succeeds without writing anything.
  if (output.path.empty()) return kExitOk;
  const std::optional<std::string> failure = replaceFile(output.path, write);
  if (!failure) return kExitOk;
  return fail(kExitIoOrLibraryError, cannotWrite(output, *failure));
}

}  // namespace tv::cli
