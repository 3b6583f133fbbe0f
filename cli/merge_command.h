// `tv-replay merge OUT REPORTS...`: joins the reports of shard runs (`run --shard K/N`) into
// exactly what one run over the whole corpus writes (the merge itself is eval/merge.h).
#pragma once

#include "cli/options.h"

namespace tv::cli {

// Reads the reports, merges them and writes OUT atomically; with --shards N, exactly N reports
// must be named (a shard that died before writing its report is not merged over). Returns the exit
// status: 0, or kExitBadInput (an input that is not one of our reports) / kExitUsage (inputs that
// are not parts of one run) / kExitIoOrLibraryError after a message naming the file.
int runMerge(const MergeOptions& options);

}  // namespace tv::cli
