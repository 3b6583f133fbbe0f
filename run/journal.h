// A run's journal: one line per finished file, appended and flushed as the file is delivered, so
// that a run that was stopped (killed, preempted, interrupted) can be resumed and replay only the
// files not in it. The first line names the run the journal belongs to (its identity); each
// further line holds one FileRecord, written so that the record read back equals the one written
// (every field, strings that are not UTF-8 byte for byte, doubles and floats exactly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "detectors/description.h"
#include "eval/eval_report.h"
#include "run/run.h"

namespace tv {

// A journal that cannot be read, written or followed; the text names the journal and the reason.
class JournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What makes a journal's records those of a run: a resumed run whose identity differs refuses the
// journal. Members, in the order they are compared: "detector" (the detector's description, the
// state machine, carry_state and the duration limit: runSettingsJson), "settings" (the rest of
// `settings` that shapes a record: rate, reading to the end, match window, timelines, sweep,
// segments, fault limit, the config and profile paths echoed into reports), "corpus" (as the user
// named it), "shard" (null for the whole corpus) and "files" (how many are planned and a digest of
// every planned file: keys, paths, expectations, annotations, groups).
nlohmann::json journalIdentity(const RunSettings& settings, const DetectorDescription& detector,
                               const std::string& corpus, const std::optional<ShardPart>& shard,
                               const std::vector<PlannedFile>& files);

// The first member of journalIdentity in which `journal` (read from a journal) and `run` differ,
// as "detector: {...} in the journal, {...} in this run"; nullopt when they agree.
std::optional<std::string> identityDifference(const nlohmann::json& journal,
                                              const nlohmann::json& run);

// One record as a journal line (JSON on one line, without the '\n'), with its index in the run's
// files; and back. journalRecord throws JournalError when the line is not such a record.
std::string journalLine(std::size_t index, const FileRecord& record);
FileRecord journalRecord(const std::string& line, std::size_t& index);

// What a journal holds.
struct JournalContents {
  nlohmann::json identity;          // null for a journal whose first line never got written whole
  std::vector<FileRecord> records;  // records[i] is the run's file i, in the order written
  std::uint64_t whole_bytes = 0;    // the length of the whole lines read: where appending resumes
  bool torn = false;  // a last line cut short (a kill while it was written) was dropped
};

// Reads the journal at `path`. A last line without its '\n' is dropped (torn = true). Throws
// JournalError naming the path (and the line) when the file cannot be read, or an earlier line is
// not a record, or the records' indexes do not run 0, 1, 2, ...
JournalContents readJournal(const std::filesystem::path& path);

// Appends a run's records to its journal, each line written with one write and flushed to the
// file system before append returns, so that a killed run keeps every record it appended.
class JournalWriter {
 public:
  // Creates (or truncates) `path` and writes the identity line. Throws JournalError.
  JournalWriter(const std::filesystem::path& path, const nlohmann::json& identity);
  // Continues the journal at `path` read by readJournal: cuts it to `contents.whole_bytes` (or
  // starts it afresh with `identity` when it held no whole identity line). Throws JournalError.
  JournalWriter(const std::filesystem::path& path, const JournalContents& contents,
                const nlohmann::json& identity);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Appends record `index`. Throws JournalError naming the journal and the OS reason.
  void append(std::size_t index, const FileRecord& record);

  const std::filesystem::path& path() const { return path_; }

 private:
  void writeLine(const std::string& line);

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace tv
