// The tv_replay Python module's native part: loading, runs and scoring over the library.
#include <pybind11/pybind11.h>

#include "python/src/bindings.h"
#include "python/src/errors.h"
#include "replay/version.h"

namespace py = pybind11;

namespace tv::python {

ErrorTypes& errorTypes() {
  static ErrorTypes* types = new ErrorTypes();  // never destroyed: Python owns the classes
  return *types;
}

// Sets the Python error first, so that pybind11, on catching error_already_set, raises this type
// and message in Python.
void raise(const py::object& type, const std::string& message) {
  PyErr_SetString(type.ptr(), message.c_str());
  throw py::error_already_set();
}

}  // namespace tv::python

PYBIND11_MODULE(_core, module) {
  using namespace tv::python;
  module.doc() = "Native part of tv_replay: the library's loader, run pipeline and scoring.";
  module.attr("__version__") = tv::kVersion;
  ErrorTypes& errors = errorTypes();
  // Error is registered first because the three subclasses pass its class as their base.
  errors.error = py::exception<std::runtime_error>(module, "Error");
  errors.load = py::exception<std::runtime_error>(module, "LoadError", errors.error.ptr());
  errors.input = py::exception<std::runtime_error>(module, "InputError", errors.error.ptr());
  errors.detector = py::exception<std::runtime_error>(module, "DetectorError", errors.error.ptr());
  // Bindings are added after the exception classes are stored, so every binding can reach them
  // through errorTypes.
  bindLoading(module);
  bindRun(module);
  bindEvaluation(module);
}
