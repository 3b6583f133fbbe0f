// The detector's side of the process detector protocol (docs/detectors.md): serves an in-process
// DetectorPipeline to a replay in another process, as a detector process does. An isolated
// plug-in (detectors/description.h) runs this way, so that its faults end the host, not the replay.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "detectors/file_detector.h"
#include "replay/detection.h"

namespace tv {

// A message the host cannot follow: a wrong hello (or one at a rate the detector was not made for),
// an unknown tag, a block of a count outside
// 1 .. the hello's block size, input that ends within a message, or an output it cannot write.
class DetectorHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DetectorHostOptions {
  // Reset the detector at each file start. Without it the detector carries its state from one file
  // to the next (tv-replay --carry-state).
  bool reset_per_file = true;
  // The served detector's side that knows files (a plug-in of the second ABI); null: the host
  // speaks protocol version 1. When set, it speaks version 2: the hello is answered with the
  // detector's description, each file start tells it of the file (after the reset), each block's
  // answer and the file end's carry the detections it reported, and the file end tells it first.
  FileAwareDetector* files = nullptr;
  // The rate the detector was made for; a hello that announces another one is refused. 0: any.
  std::uint32_t sample_rate = 0;
};

// Reads the protocol's messages from the file descriptor `input` and writes the answers to
// `output` until the end of input: the hello is answered with the protocol version the options
// choose, a file start resets `detector` (as options say), each block is answered with
// detector.processBlock's confidence, a file end with "TVDE" (in version 2 each with the
// detections reported since the last answer). Each answer is written as soon as it is known, so a
// replay with blocks in flight never waits on one, and a fault of the detector is placed at its
// block. Returns at the end of input between messages. Throws DetectorHostError; the detector's own
// exceptions pass through.
void serveDetector(DetectorPipeline& detector, const DetectorHostOptions& options, int input,
                   int output);

}  // namespace tv
