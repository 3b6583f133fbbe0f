/*
 * Chooses where a run's journal lives, opens it fresh or reopens one to resume, appends each
 * finished file's record, and deletes it at the end. openRunJournal must run first: it sets
 * RunJournal's writer and, when resuming, its resumed records. appendToJournal uses the count of
 * resumed records to skip indexes already written. A failed append drops the writer, so the run
 * carries on without a journal.
 */
#include "cli/run_journal.h"

#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "cli/common.h"
#include "cli/status.h"

namespace tv::cli {
namespace fs = std::filesystem;

namespace {

// A journal goes beside a report written to a file; a report sent to a device or a pipe
// (/dev/stdout) has no folder of its own to keep one in.
bool isFileReport(const fs::path& report) {
  if (report.empty()) return false;
  std::error_code error;
  // Status errors are ignored; a report path that does not exist yet still counts, since the
  // report will be created there as a file.
  const fs::file_status status = fs::status(report, error);
  return !fs::exists(status) || fs::is_regular_file(status);
}

}  // namespace

fs::path journalPathFor(const RunOptions& options) {
  // Precedence: the --resume path, then --journal, then beside the report, then beside the
  // evaluation report, e.g. "out.json" gives "out.json.journal".
  if (!options.resume.empty()) return options.resume;
  if (!options.journal.empty()) return options.journal;
  for (const fs::path& report : {options.report, options.evaluation.eval_report}) {
    if (isFileReport(report)) return fs::path(report.string() + ".journal");
  }
  return {};
}

namespace {

int resumeJournal(const RunOptions& options, const nlohmann::json& identity, std::size_t file_count,
                  RunJournal& journal) {
  const std::string cannot = "cannot resume from " + options.resume.string() + ": ";
  if (options.carry_state) {
    return failUsage(Command::run, cannot +
                                       "--carry-state carries the detector's state from one file "
                                       "to the next, which a journal does not hold");
  }
  JournalContents contents;
  try {
    contents = readJournal(options.resume);
  } catch (const JournalError& e) {
    return fail(kExitBadInput, cannot + e.what());
  }
  // A journal with a null identity is accepted without comparing it to this run.
  if (!contents.identity.is_null()) {
    if (const std::optional<std::string> difference =
            identityDifference(contents.identity, identity)) {
      return failUsage(Command::run,
                       cannot + "it was written by another run (" + *difference + ")");
    }
  }
  // A journal with more records than the run has files cannot belong to this run.
  if (contents.records.size() > file_count) {
    return fail(kExitBadInput, cannot + "it holds more records than the run has files");
  }
  // The writer is built from contents before its records are moved into journal.resumed.
  journal.writer = std::make_unique<JournalWriter>(options.resume, contents, identity);
  journal.resumed = std::move(contents.records);
  std::cerr << "tv-replay: resuming from " << options.resume.string() << ": "
            << journal.resumed.size() << " of " << file_count << " files already done\n";
  return kExitOk;
}

}  // namespace

int openRunJournal(const RunOptions& options, const nlohmann::json& identity,
                   std::size_t file_count, RunJournal& journal) {
  try {
    if (!options.resume.empty()) return resumeJournal(options, identity, file_count, journal);
    const fs::path path = journalPathFor(options);
    // An empty path means no journal: the writer stays null and appends do nothing.
    if (!path.empty()) journal.writer = std::make_unique<JournalWriter>(path, identity);
  } catch (const JournalError& e) {
    return fail(kExitIoOrLibraryError, e.what());
  }
  return kExitOk;
}

void appendToJournal(RunJournal& journal, std::size_t index, const FileRecord& record) {
  // With 3 resumed records, indexes 0 to 2 are already in the journal and only index 3 onward is
  // written.
  if (!journal.writer || index < journal.resumed.size()) return;
  try {
    journal.writer->append(index, record);
  } catch (const JournalError& e) {
    writeLocked(std::cerr, std::string("tv-replay: warning: ") + e.what() +
                               "; the run goes on without its journal\n");
    journal.writer.reset();
  }
}

void removeJournal(RunJournal& journal) {
  if (!journal.writer) return;
  // The path is copied out before the writer that holds it is reset.
  const fs::path path = journal.writer->path();
  journal.writer.reset();
  std::error_code ignored;
  // Remove errors are ignored, so a journal that cannot be deleted does not change the run's
  // outcome.
  fs::remove(path, ignored);
}

}  // namespace tv::cli
