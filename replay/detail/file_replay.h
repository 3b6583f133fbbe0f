// What every replay of one file does around its blocks, whether the stream was loaded whole or
// is decoded as it goes: recording each trigger into the result, and the verdict. Internal to the
// library: replayFileTraced and the streaming replay are built on it.
#pragma once

#include <cstdint>
#include <optional>

#include "replay/records.h"
#include "replay/trace.h"

namespace tv::detail {

// Trace options that add each trigger to `r` (triggers, trigger_output, observed_triggers), write
// its TRIGGER line on std::cout when `print` and `cfg.verbose`, then call `options.on_trigger`.
// Keeps what `options` asks to keep. `r`, `cfg` and `options` must outlive the replay.
TraceOptions recordingInto(ReplayResult& r, const ReplayConfig& cfg, bool print,
                           const TraceOptions& options);

// Stores the expectation and the verdict in `r`: it passes without `expected` or when
// |observed - expected| <= `tolerance`, else exit_code is 1. Writes the PASS/FAIL line on
// std::cout when `print` and not `cfg.quiet`.
void concludeFile(ReplayResult& r, const ReplayConfig& cfg, bool print,
                  std::optional<std::int32_t> expected, std::int32_t tolerance);

}  // namespace tv::detail
