// The module's exception types, registered once in the module and raised by every binding.
#pragma once

#include <pybind11/pybind11.h>

namespace tv::python {

// tv_replay.Error and its subclasses: the Python classes, set when the module is imported.
struct ErrorTypes {
  pybind11::object error;     // base of the others
  pybind11::object load;      // a recording the loader refused: the library's message
  pybind11::object input;     // a manifest, events table, tags table or corpus that cannot be used
  pybind11::object detector;  // a detector that could not be set up (a plug-in that does not load)
};

ErrorTypes& errorTypes();

// Raises `type` with `message`: sets the Python error and throws error_already_set.
[[noreturn]] void raise(const pybind11::object& type, const std::string& message);

}  // namespace tv::python
