// The journal of a run (--journal, --resume): each finished file's record appended as it is
// delivered, so that a run stopped half-way (killed, preempted by a cluster) can be finished by
// `tv-replay run ... --resume JOURNAL`, which replays only the files not in it and writes the
// reports of the whole run. The journal is removed once a run is complete (run/journal.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/options.h"
#include "run/journal.h"
#include "run/run.h"

namespace tv::cli {

// A run's open journal, and the records a resumed run read back from it.
struct RunJournal {
  std::unique_ptr<JournalWriter> writer;  // null: the run keeps none
  std::vector<FileRecord> resumed;        // the journal's records: the run's files 0 .. n-1
};

// The journal `options` ask for: --resume's, --journal, or beside --report (else --eval-report)
// with ".journal" added (a report written to a device or pipe, such as /dev/stdout, gets none
// beside it); empty: none.
std::filesystem::path journalPathFor(const RunOptions& options);

// Opens the run's journal before its first file, for a run of `file_count` files whose identity is
// `identity` (journalIdentity). With --resume the journal is read back first and continued (a torn
// last line is cut off). Returns 0, or after a line naming the journal: kExitUsage when it
// belongs to another run (the line gives the first difference) or with --carry-state, whose state
// a journal cannot restore; kExitBadInput when it cannot be read or is damaged;
// kExitIoOrLibraryError when it cannot be written.
int openRunJournal(const RunOptions& options, const nlohmann::json& identity,
                   std::size_t file_count, RunJournal& journal);

// Appends file `index`'s record unless the journal already held it. When the journal cannot be
// written, says so once and keeps no journal from then on: the run itself goes on.
void appendToJournal(RunJournal& journal, std::size_t index, const FileRecord& record);

// Removes the journal of a run that is complete (every report written).
void removeJournal(RunJournal& journal);

}  // namespace tv::cli
