// A detector written in Python: a callable that takes a 2-D float32 array of whole blocks (blocks
// x 480) and returns one confidence per block. The run hands it pieces of the stream; it is called
// with the GIL held, the library decodes and replays without it.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "replay/detection.h"
#include "replay/stream.h"

namespace tv::python {

// A KeyboardInterrupt raised inside the callable: the run stops, keeping the files delivered.
class InterruptedInDetector : public std::runtime_error {
 public:
  InterruptedInDetector() : std::runtime_error("interrupted") {}
};

class PythonDetector : public DetectorPipeline, public BatchDetector {
 public:
  // `callable` is called with at most `max_batch` blocks at a time (at least 1); `name` names it
  // in the errors of the files it fails. Made and destroyed with the GIL held.
  PythonDetector(pybind11::object callable, std::size_t max_batch, std::string name);

  // Calls the callable's reset() when it has one.
  void reset() override;
  DetectorResult processBlock(const float* samples, std::uint64_t count) override;
  // Whole blocks go over in batches of up to max_batch rows; a last, shorter block goes alone as a
  // 1 x n array. An exception from the callable throws DetectorFault naming the traceback's last
  // line; a KeyboardInterrupt throws InterruptedInDetector; a wrong number of confidences, or
  // values that are not numbers, throw DetectorFault.
  void processBlocks(const float* samples, std::uint64_t count, float* confidences) override;

 private:
  void call(const float* samples, std::uint64_t rows, std::uint64_t width, float* confidences);

  pybind11::object callable_;
  pybind11::array_t<float> batch_;  // the blocks of the last call
  std::size_t max_batch_;
  std::string name_;
};

// The last line of the traceback of the Python error `error`: "ValueError: bad block".
std::string lastTracebackLine(pybind11::error_already_set& error);

}  // namespace tv::python
