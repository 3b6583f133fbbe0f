// The last step of a file's replay before it is delivered: judged against its annotation and
// condensed into what the reports need.
#pragma once

#include "run/file_record.h"
#include "run/run_settings.h"

namespace tv {

// Judges a record whose file was replayed (or failed) and condenses its per-block data into what
// the reports need, as runFiles does with every file before delivering it.
void finishRecord(FileRecord& record, const RunSettings& settings);

}  // namespace tv
