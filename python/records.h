// Plain records for Python: frozen dataclasses made once at import, so
// results print, compare and convert (dataclasses.asdict) as users expect.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace lockin::python {

// A frozen dataclass lockin.<name> with the given fields and docstring.
pybind11::object MakeRecord(pybind11::module_& m, const char* name,
                            std::initializer_list<const char*> fields, const char* doc);

// A NumPy copy of a result's values.
template <typename T>
pybind11::array_t<T> Array(const std::vector<T>& values) {
  return pybind11::array_t<T>(static_cast<pybind11::ssize_t>(values.size()), values.data());
}

}  // namespace lockin::python
