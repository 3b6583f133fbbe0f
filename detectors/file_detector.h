// What a detector may do beyond one confidence per block: describe itself (a name, a version, the
// sample rates it accepts), hear where each file starts and ends, and report its own detections at
// times of its own instead of leaving the triggers to a state machine. Plug-ins of the second ABI
// and detector processes of the second protocol version offer it; the replay of a file turns the
// detections into the file's triggers.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "replay/records.h"

namespace tv {

// One detection a detector reported: `t_s` seconds from the start of the file's prepared stream
// (sample index / replay rate, any precision: not a block start), and how sure it is.
struct Detection {
  double t_s = 0.0;
  float score = 0.0f;
};

// What a detector says about itself; every field may be empty.
struct DetectorInfo {
  std::string name;                  // e.g. "pocketsphinx-kws"
  std::string version;               // free text
  std::vector<std::uint32_t> rates;  // the replay rates it accepts; empty: any
  bool reports_detections = false;   // its detections are the files' triggers
};

// Nothing when `info` accepts `rate`; else the reason, e.g.
// "does not accept 48000 Hz (it accepts 16000 Hz)".
std::optional<std::string> rateRefusal(const DetectorInfo& info, std::uint32_t rate);

// The side of a detector that knows files, beside its DetectorPipeline side. The caller tells it
// of each file: beginFile once the file opened (after any reset), endFile after its last block.
class FileAwareDetector {
 public:
  virtual ~FileAwareDetector() = default;

  virtual const DetectorInfo& info() const = 0;

  // A file starts: `key` names it (its path within the corpus; may be empty), `duration_s` is its
  // length in seconds.
  virtual void beginFile(const std::string& key, double duration_s) = 0;

  // The open file's last block was processed; the detector may still report detections.
  virtual void endFile() = 0;

  // The detections reported since the last call, in the order reported.
  virtual std::vector<Detection> takeDetections() = 0;
};

// A detection no replay can take: a time or score that is not finite, or a time outside the file.
class DetectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The triggers of a file's `detections`: each at its own time with its score as the confidence,
// in time order (equal times keep the order reported). Throws DetectionError for the first
// detection whose time or score is not finite or whose time lies outside 0 .. `length_s`, e.g.
// "detection at t=2.500 s lies outside the file (0 .. 2.000 s)".
std::vector<TriggerEvent> detectionTriggers(const std::vector<Detection>& detections,
                                            double length_s);

}  // namespace tv
