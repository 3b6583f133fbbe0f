// The streaming replay with the interpolation kernel chosen by the caller, for tests that run it
// on each kernel. Internal to the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "replay/detail/resample.h"

namespace tv {
struct ReplayConfig;
struct StreamOptions;
struct StreamedReplay;
class DetectorPipeline;
class TriggerStateMachine;
}  // namespace tv

namespace tv::detail {

// tv::streamReplayFile converting the rate with `kernel`; the public form runs it with
// fastestResampleKernel().
StreamedReplay streamReplayFileWith(ResampleKernel kernel, const std::filesystem::path& wav,
                                    const ReplayConfig& cfg, const StreamOptions& options,
                                    DetectorPipeline& detector, TriggerStateMachine& state_machine,
                                    std::optional<std::int32_t> expected, std::int32_t tolerance);

}  // namespace tv::detail
