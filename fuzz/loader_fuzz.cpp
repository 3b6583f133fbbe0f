// Arbitrary bytes through the decoder and the whole loading stage with the default
// configuration. Run with -malloc_limit_mb: a file may make the loader hold no more than a small
// multiple of its size plus the prepared stream its real frames produce (at most 600 s at
// 48 kHz, 115 MB), so an allocation beyond that is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/quiet_stderr.h"
#include "fuzz/scratch_file.h"
#include "replay/loading.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tv::fuzz::silenceStderr();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tv::fuzz::ScratchFile scratch;
  const tv::ReplayResult result = tv::runReplay(scratch.write(data, size), tv::ReplayConfig{});
  // Every outcome is a loaded file (0) or a load failure (2) carrying its message.
  const bool loaded = result.exit_code == 0 && !result.error && result.pass;
  const bool failed = result.exit_code == 2 && result.error && !result.pass;
  if (!loaded && !failed) std::abort();
  return 0;
}
