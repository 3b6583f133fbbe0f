/*
 * Runs the merge command. It first checks that OUT can be written and every report can be read,
 * then compares the --shards count with the number of reports given. Each report is read whole and
 * handed, with the joined split-file data, to mergeReports, and the merged text is saved to OUT.
 * Read failures and merge refusals both arrive as MergeError and become exit statuses.
 */
#include "cli/merge_command.h"

#include <fstream>
#include <sstream>

#include "cli/common.h"
#include "cli/status.h"
#include "eval/merge.h"
#include "run/split_files.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Checked after reading: a directory can open as a stream, so is_directory is tested too.
  if (!in.is_open() || in.bad() || fs::is_directory(path)) {
    throw MergeError(MergeProblem::kBadInput, "cannot read " + path.string());
  }
  return text.str();
}

}  // namespace

int runMerge(const MergeOptions& options) {
  if (const int status = checkOutputs(Command::merge, {{"OUT", options.out}}, options.reports)) {
    return status;
  }
  if (const int status = checkFilesReadable(options.reports)) return status;
  if (options.shards && *options.shards != options.reports.size()) {
    return failUsage(Command::merge, std::to_string(options.reports.size()) +
                                         " reports given for --shards " +
                                         std::to_string(*options.shards) +
                                         ": a shard's report is missing or extra");
  }
  std::string merged;
  try {
    std::vector<MergeInput> inputs;
    for (const fs::path& report : options.reports) {
      inputs.push_back({report.string(), readWhole(report)});
    }
    merged = mergeReports(inputs, joinSplitFiles(inputs));
  } catch (const MergeError& e) {
    // A mismatch between reports is a usage problem; any other refusal means an input is not a
    // report.
    return e.problem() == MergeProblem::kMismatch ? failUsage(Command::merge, e.what())
                                                  : fail(kExitBadInput, e.what());
  }
  return saveOutput({"OUT", options.out},
                    [&](const fs::path& path) { return writeTextFile(path, merged); });
}

}  // namespace tv::cli
