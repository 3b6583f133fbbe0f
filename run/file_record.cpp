#include "run/file_record.h"

#include <cstdint>

#include "replay/loading.h"

namespace tv {
namespace {

// The exit code the loader gives a file it could not read; a failed detector's file gets it too.
constexpr std::int32_t kLoadFailedExitCode = 2;

}  // namespace

FileRecord failedRecord(const PlannedFile& file, const std::string& reason,
                        DetectorOutcome detector) {
  FileRecord record;
  record.planned = file;
  record.result = failedResult(file.wav, kLoadFailedExitCode, reason);
  record.detector = detector;
  return record;
}

bool failedToReplay(const FileRecord& record) {
  return record.outcome == FileOutcome::kLoadFailed ||
         record.outcome == FileOutcome::kDetectorFailed;
}

bool refusedByLoader(const FileRecord& record) {
  return record.outcome == FileOutcome::kLoadFailed && !record.planned.walk_error;
}

}  // namespace tv
