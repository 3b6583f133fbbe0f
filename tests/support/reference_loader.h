// The reference the loader is checked and measured against: its rules written out plainly, one
// element at a time (the whole file decoded into one buffer, folded into a second, converted into
// a third), sharing no code with the library's downmix or rate conversion. Only the decoder and
// the header pre-scan are the library's. Slow and memory-hungry on purpose: it is for comparison.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "replay/records.h"

namespace tv::test {

// Linear interpolation from `source_rate` to `target_rate`, output by output from its definition:
// n = size x ratio + 0.5 truncated; position i / ratio in double; the left neighbour its whole
// part and the right one the next, both held at the last sample; frac rounded to float; the value
// a x (1 - frac) + b x frac in float, in that order. Equal rates or an empty input give a copy.
std::vector<float> referenceResample(const std::vector<float>& input, std::uint32_t source_rate,
                                     std::uint32_t target_rate);

// The mean of each frame's channels: a sum in channel order times the float reciprocal of the
// channel count; two channels: their sum times 0.5. One channel is returned as it is.
std::vector<float> referenceFoldToMono(const std::vector<float>& interleaved,
                                       std::uint16_t channels);

// tv::loadAndPrepare's contract, written out step by step: the same checks in the same order, the
// same messages, fields and samples.
bool referenceLoad(const std::filesystem::path& wav, const ReplayConfig& cfg, ReplayResult& result,
                   std::vector<float>& samples);

}  // namespace tv::test
