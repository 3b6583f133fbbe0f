// The evaluation report's "sweep" written straight to text: a sweep holds every threshold's
// per-file rows (thresholds x files x events), and building them as a JSON tree first cost about
// as much as the sweep's replays. The text is byte for byte what serialising the tree gives.
#pragma once

#include <string>
#include <vector>

#include "eval/scoring.h"

namespace tv {

// Appends the sweep's rows to `out` as an array laid out as nlohmann::json's dump(2, ' ', false,
// error_handler_t::replace) lays it out `depth` levels deep in an enclosing document: keys sorted,
// numbers in its shortest round-trip form, non-finite confidences and absent figures as null,
// strings escaped as it escapes them (a non-UTF-8 byte as U+FFFD). Appends "[]" for no rows.
void appendSweepJson(std::string& out, const std::vector<SweepRow>& rows, int depth);

}  // namespace tv
