#include "run/file_record.h"

namespace tv {

bool failedToReplay(const FileRecord& record) {
  return record.outcome == FileOutcome::kLoadFailed ||
         record.outcome == FileOutcome::kDetectorFailed;
}

bool refusedByLoader(const FileRecord& record) {
  return record.outcome == FileOutcome::kLoadFailed && !record.planned.walk_error;
}

}  // namespace tv
