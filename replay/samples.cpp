// Downmix and linear rate conversion. The arithmetic order and types are fixed: sample values in
// float, positions in double, so prepared streams are identical to the last bit everywhere.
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
  if (source_rate == target_rate || input.empty()) return input;

  const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  const auto n = static_cast<std::uint64_t>(static_cast<double>(input.size()) * ratio + 0.5);
  std::vector<float> out(static_cast<std::size_t>(n), 0.0f);
  const std::uint64_t last = input.size() - 1;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double position = static_cast<double>(i) / ratio;
    const auto i0 = static_cast<std::uint64_t>(position);
    const std::uint64_t i1 = i0 + 1 > last ? last : i0 + 1;
    const auto frac = static_cast<float>(position - static_cast<double>(i0));
    const float a = input[i0 > last ? last : i0];
    const float b = input[i1];
    const float keep = 1.0f - frac;
    const float from_a = a * keep;
    const float from_b = b * frac;
    out[i] = from_a + from_b;
  }
  return out;
}

}  // namespace tv

