// The parts of the module, each binding one stage of the library.
#pragma once

#include <pybind11/pybind11.h>

namespace tv::python {

void bindLoading(pybind11::module_& module);
void bindRun(pybind11::module_& module);
void bindEvaluation(pybind11::module_& module);

}  // namespace tv::python
