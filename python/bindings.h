// The parts of the lockin module, each adding its classes and functions.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "instrument_design.h"

namespace lockin::python {

void BindSignalChain(pybind11::module_& m);
void BindAnalysis(pybind11::module_& m);
void BindBoard(pybind11::module_& m);
void BindDesign(pybind11::module_& m);

// The design of an image (image not None) or of build settings by their
// Python names; ValueError with the designer's line when refused.
design::Design DesignFrom(const std::optional<std::string>& image, const pybind11::dict& settings);

}  // namespace lockin::python
