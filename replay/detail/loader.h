// The loader's internals that tests and benchmarks reach: the block size of its streaming pass,
// and the load with the interpolation kernel chosen by the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "replay/detail/resample.h"
#include "replay/records.h"
#include "replay/wav_source.h"

namespace tv::detail {

// Sample values (frames x channels) decoded per block of the streaming pass.
inline constexpr std::uint64_t kLoadBlockValues = 16384;

// tv::loadAndPrepareWithSource converting the rate with `kernel`; the public loaders run it with
// fastestResampleKernel(). Every kernel gives the same samples to the last bit: tests and
// benchmarks pick each in turn to see that it does and what it costs.
bool loadAndPrepareWith(ResampleKernel kernel, const std::filesystem::path& wav,
                        const ReplayConfig& cfg, ReplayResult& result, std::vector<float>& samples,
                        std::optional<WavSourceInfo>& source);

}  // namespace tv::detail
