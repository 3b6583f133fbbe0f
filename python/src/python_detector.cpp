/*
 * Implements PythonDetector. processBlocks splits a stream piece into batches of at most max_batch
 * whole blocks, plus a shorter block at the end if there is one. For each batch, call copies the
 * frames into a 2-D float32 array, reusing the last call's array when nothing else holds it, calls
 * the callable with the GIL held, and copies back exactly one confidence per row. Python
 * exceptions become DetectorFault naming the traceback's last line; KeyboardInterrupt becomes
 * InterruptedInDetector.
 */
#include "python/src/python_detector.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "replay/trace.h"
#include "run/run.h"

namespace py = pybind11;

namespace tv::python {

std::string lastTracebackLine(py::error_already_set& error) {
  const py::list lines =
      py::module_::import("traceback").attr("format_exception_only")(error.type(), error.value());
  std::string line = lines.empty() ? std::string() : lines[lines.size() - 1].cast<std::string>();
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

PythonDetector::PythonDetector(py::object callable, std::size_t max_batch, std::string name)
    : callable_(std::move(callable)),
      max_batch_(std::max<std::size_t>(1, max_batch)),
      name_(std::move(name)) {}

void PythonDetector::reset() {
  py::gil_scoped_acquire gil;
  // A callable without reset keeps its state between files; nothing is called for it.
  if (!py::hasattr(callable_, "reset")) return;
  try {
    callable_.attr("reset")();
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw InterruptedInDetector();
    throw DetectorFault("detector " + name_ + ": reset: " + lastTracebackLine(e));
  }
}

DetectorResult PythonDetector::processBlock(const float* samples, std::uint64_t count) {
  DetectorResult result;
  processBlocks(samples, count, &result.confidence);
  return result;
}

void PythonDetector::processBlocks(const float* samples, std::uint64_t count, float* confidences) {
  py::gil_scoped_acquire gil;
  // For example, with 2000 frames, 480-frame blocks and max_batch 2: whole is 4, so two calls of 2
  // x 480 write confidences 0–1 and 2–3, and the 80 frames left go as a 1 x 80 call into
  // confidence 4.
  const std::uint64_t whole = count / kReplayBlockFrames;
  for (std::uint64_t block = 0; block < whole; block += max_batch_) {
    const std::uint64_t rows = std::min<std::uint64_t>(max_batch_, whole - block);
    call(samples + block * kReplayBlockFrames, rows, kReplayBlockFrames, confidences + block);
  }
  if (const std::uint64_t rest = count % kReplayBlockFrames) {
    call(samples + whole * kReplayBlockFrames, 1, rest, confidences + whole);
  }
}

void PythonDetector::call(const float* samples, std::uint64_t rows, std::uint64_t width,
                          float* confidences) {
  // A copy the callable may keep or change (the stream's buffer is reused for the next piece).
  // The last call's array is filled again when nobody else holds it: a fresh one each call would
  // cost more than the copy (new pages to map and clear).
  const bool reusable = batch_.ref_count() == 1 && batch_.ndim() == 2 &&
                        static_cast<std::uint64_t>(batch_.shape(0)) == rows &&
                        static_cast<std::uint64_t>(batch_.shape(1)) == width;
  if (!reusable) {
    batch_ = py::array_t<float>({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(width)});
  }
  std::memcpy(batch_.mutable_data(), samples, rows * width * sizeof(float));
  try {
    const py::object answer = callable_(batch_);
    // ensure converts to a C-ordered float32 array. It returns a null array, with a Python error
    // set, when the answer cannot be converted; that error is cleared before the C++ exception is
    // thrown.
    const auto values =
        py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(answer);
    if (!values) {
      PyErr_Clear();
      throw DetectorFault("detector " + name_ + " returned no array of confidences");
    }
    // Counts elements, not rows, so any array shape holding exactly rows values is accepted.
    if (static_cast<std::uint64_t>(values.size()) != rows) {
      throw DetectorFault("detector " + name_ + " returned " + std::to_string(values.size()) +
                          " confidences for " + std::to_string(rows) + " blocks");
    }
    std::memcpy(confidences, values.data(), rows * sizeof(float));
  } catch (py::error_already_set& e) {
    // KeyboardInterrupt is kept apart so that the run stops instead of counting the file as a
    // detector failure.
    if (e.matches(PyExc_KeyboardInterrupt)) throw InterruptedInDetector();
    throw DetectorFault("detector " + name_ + " raised " + lastTracebackLine(e));
  }
}

}  // namespace tv::python
