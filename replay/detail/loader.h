// The loader's internals that tests and benchmarks reach: the block size of its streaming pass,
// and the plain three-buffer loader kept as the reference the streaming one is checked and
// measured against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "replay/records.h"

namespace tv::detail {

// Sample values (frames x channels) decoded per block of the streaming pass.
inline constexpr std::uint64_t kLoadBlockValues = 16384;

// tv::loadAndPrepare with the plain preparation: the whole file decoded into one buffer, folded
// into a second, converted into a third by the scalar kernel. The same checks, messages and
// results, the same samples to the last bit; only slower and with more memory.
bool loadAndPreparePlain(const std::filesystem::path& wav, const ReplayConfig& cfg,
                         ReplayResult& result, std::vector<float>& samples);

}  // namespace tv::detail
