// `tv-replay merge OUT REPORTS...`: joins the reports of shard runs (`run --shard K/N`) into
// exactly what one run over the whole corpus writes. Each input's kind (JSON report, JUnit XML,
// evaluation report) is read from its content; all inputs must be of one kind.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/options.h"

namespace tv::cli {

// Why a merge cannot be made, with the exit status it calls for (cli/status.h): kExitBadInput for
// an input that is not one of our reports, kExitUsage for inputs that do not belong together.
class MergeError : public std::runtime_error {
 public:
  MergeError(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// One report to merge: its text, and the name messages give it.
struct MergeInput {
  std::string source;
  std::string text;
};

// The merged report as text. Files come back in corpus order (path order, element by element,
// of the JSON report's "wav", the JUnit testcase's name, the evaluation report's "key"); counts
// are summed, corpus metrics and sweep rows are recomputed from the per-file rows. Members the
// merge does not know are carried: a boolean is true when it is true in any input (an interrupted
// shard leaves the merge marked so), another value is taken from the first input that has it.
// The run's identity (config and profile paths; the evaluation's tool version, settings, corpus
// root, rate, match window and sweep thresholds; JUnit's suite) must agree. A file found in two
// inputs is refused. Throws MergeError.
std::string mergeReports(const std::vector<MergeInput>& inputs);

// Reads the reports, merges them and writes OUT atomically; with --shards N, exactly N reports
// must be named (a shard that died before writing its report is not merged over). Returns the exit
// status: 0, or kExitBadInput / kExitUsage / kExitIoOrLibraryError after a message naming the file.
int runMerge(const MergeOptions& options);

}  // namespace tv::cli
