// Downmix and linear rate conversion. The arithmetic order and types are fixed: sample values in
// float, positions in double, so prepared streams are identical to the last bit everywhere. The
// interpolation itself lives in resample.cpp, shared with the loader's streaming preparation.
#include "replay/detail/resample.h"
#include "replay/loading.h"

namespace tv {

void downmixStereo(const float* interleaved, std::uint64_t frames, std::vector<float>& output) {
  output.resize(static_cast<std::size_t>(frames));
  for (std::uint64_t i = 0; i < frames; ++i) {
    output[i] = 0.5f * (interleaved[2 * i] + interleaved[2 * i + 1]);
  }
}

void downmixToMono(const float* interleaved, std::uint64_t frames, std::uint16_t channels,
                   std::vector<float>& output) {
  output.resize(static_cast<std::size_t>(frames));
  const float scale = 1.0f / static_cast<float>(channels);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const float* frame = interleaved + i * channels;
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) sum += frame[c];
    output[i] = sum * scale;
  }
}

std::vector<float> resampleLinear(const std::vector<float>& input, std::uint32_t source_rate,
                                  std::uint32_t target_rate) {
  return detail::resampleLinearWith(detail::fastestResampleKernel(), input, source_rate,
                                    target_rate);
}

}  // namespace tv
