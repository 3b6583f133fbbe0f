// Arbitrary bytes as a detector process's answers: a child that writes the input to its stdout
// (and to its stderr) whatever it is asked, then ends. The protocol's reader must take every
// answer or fail with ProcessDetectorError, within its timeout, whatever the bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "detectors/detail/child_process.h"
#include "detectors/process_detector.h"
#include "fuzz/scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tv::fuzz::ScratchFile scratch;
  tv::ProcessDetectorOptions options;
  // The answers on stdout, the same bytes as stderr lines; then the input is left unread.
  options.argv = {"/bin/sh", "-c", "cat \"$0\"; cat \"$0\" >&2",
                  scratch.write(data, size).string()};
  options.name = "fuzz";
  options.block_frames = 4;
  options.window_blocks = 3;
  options.block_timeout = std::chrono::milliseconds(2000);
  // "fuzz: ", then the line cut to its bound, each byte at most four when escaped.
  options.stderr_line = [](const std::string& line) {
    const std::size_t bound =
        6 + 4 * (tv::detail::kMaxStderrLine + sizeof tv::detail::kStderrCutMarker);
    if (line.size() > bound) std::abort();
  };
  const std::vector<float> samples(4 * 5 + 2, 0.25f);  // five whole blocks and a short one
  std::vector<float> confidences(6);
  tv::ProcessDetector detector(options);
  try {
    detector.beginFile("a.wav", 1.0);
    detector.processBlocks(samples.data(), samples.size(), confidences.data());
    detector.endFile();
    detector.beginFile("b.wav", 0.5);
    detector.processBlocks(samples.data(), 4, confidences.data());
    detector.endFile();
  } catch (const tv::ProcessDetectorError&) {
  }
  return 0;
}
