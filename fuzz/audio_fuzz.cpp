// Arbitrary bytes through the loader of every format: the first bytes choose the WAV decoder or
// libsndfile (FLAC, Ogg Vorbis/Opus, MPEG audio), and the whole load runs with the default
// configuration. Every input must end in a loaded file or a refusal with its message, never hang.
// Run with -malloc_limit_mb and -timeout, as the loader's fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fuzz/quiet_stderr.h"
#include "fuzz/scratch_file.h"
#include "replay/audio_source.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tv::fuzz::silenceStderr();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tv::fuzz::ScratchFile scratch;
  tv::ReplayResult result;
  std::vector<float> samples;
  std::optional<tv::WavSourceInfo> source;
  const bool loaded = tv::loadAndPrepareAudio(scratch.write(data, size), tv::ReplayConfig{}, result,
                                              samples, source);
  const bool as_loaded = loaded && result.exit_code == 0 && !result.error && result.pass &&
                         samples.size() == result.frames_out;
  const bool as_failed = !loaded && result.exit_code == 2 && result.error && !result.pass;
  if (!as_loaded && !as_failed) std::abort();
  return 0;
}
