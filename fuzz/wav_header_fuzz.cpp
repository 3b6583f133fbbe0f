// Arbitrary bytes through the RIFF header pre-scan: it must return, without crashing, reading out
// of bounds or hanging, whatever the file holds.
#include <cstddef>
#include <cstdint>

#include "fuzz/scratch_file.h"
#include "replay/loading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tv::fuzz::ScratchFile scratch;
  std::uint64_t data_size = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  tv::readWavHeader(scratch.write(data, size), data_size, channels, sample_rate, bits_per_sample);
  return 0;
}
