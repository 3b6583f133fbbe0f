// Arbitrary bytes through the streaming replay that `run` uses, as `run` calls it (silent, levels
// and confidences kept), once as it loads by default and once reading an unfinished header to the
// end of the file; the first bytes choose the WAV decoder or libsndfile, as for the audio fuzzer.
// Every outcome is a replayed file or a refusal carrying its message, and a replayed file's trace
// holds one confidence per block. Run with -malloc_limit_mb, as the loader's fuzzer is: a stream
// holds a few blocks, whatever the file says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/quiet_stderr.h"
#include "fuzz/scratch_file.h"
#include "replay/stream.h"

namespace {

// The block's first sample as its confidence, which is anything the file holds (NaN included).
class FirstSample : public tv::DetectorPipeline {
 public:
  tv::DetectorResult processBlock(const float* samples, std::uint64_t) override {
    return tv::DetectorResult{samples[0]};
  }
};

// Triggered (3) while the confidence is at least a half.
class HalfThreshold : public tv::TriggerStateMachine {
 public:
  void reset() override { state_ = 0; }
  void update(float confidence, std::int64_t) override { state_ = confidence >= 0.5f ? 3 : 0; }
  std::int32_t currentState() const override { return state_; }

 private:
  std::int32_t state_ = 0;
};

void replay(const std::filesystem::path& path, bool read_to_end) {
  tv::StreamOptions options;
  options.silent = true;
  options.read_to_end = read_to_end;
  options.trace.keep_confidences = true;
  options.trace.keep_levels = true;
  FirstSample detector;
  HalfThreshold state_machine;
  const tv::StreamedReplay done =
      tv::streamReplayFile(path, tv::ReplayConfig{}, options, detector, state_machine, 0, 0);
  const tv::ReplayResult& result = done.result;
  const bool replayed = result.exit_code != 2 && !result.error;
  const bool refused = result.exit_code == 2 && result.error && !result.pass;
  if (!replayed && !refused) std::abort();
  if (replayed && done.trace.confidences.size() != tv::blockCount(done.trace.frames)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tv::fuzz::silenceStderr();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tv::fuzz::ScratchFile scratch;
  const std::filesystem::path& path = scratch.write(data, size);
  replay(path, false);
  replay(path, true);
  return 0;
}
