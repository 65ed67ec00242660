// The parts of the lockin module, each adding its classes and functions.
#pragma once

#include <pybind11/pybind11.h>

namespace lockin::python {

void BindSignalChain(pybind11::module_& m);
void BindAnalysis(pybind11::module_& m);
void BindBoard(pybind11::module_& m);

}  // namespace lockin::python
