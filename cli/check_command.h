// `tv-replay check`: load-only replay of files and corpus directories, one line per file.
#pragma once

#include "cli/options.h"

namespace tv::cli {

// Lists each file with its source format, duration and frames out, or its load error, then a
// count, and writes the list form of the JSON report when asked. Returns the exit status.
int runCheck(const CheckOptions& options);

}  // namespace tv::cli
