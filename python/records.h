// Plain records for Python: frozen dataclasses made once at import, so
// results print, compare and convert (dataclasses.asdict) as users expect.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace lockin::python {

// A frozen dataclass lockin.<name> with the given fields and docstring. Each
// field is "name: type", the type a Python expression over builtins, numpy as
// np, typing's Optional and Tuple and the records made before it, so that
// help() and editors show what each field holds.
pybind11::object MakeRecord(pybind11::module_& m, const char* name,
                            std::initializer_list<const char*> fields, const char* doc);

// A NumPy copy of a result's values.
template <typename T>
pybind11::array_t<T> Array(const std::vector<T>& values) {
  return pybind11::array_t<T>(static_cast<pybind11::ssize_t>(values.size()), values.data());
}

// A NumPy array over the values themselves, which it keeps: no copy of a
// long run's arrays.
template <typename T>
pybind11::array_t<T> Array(std::vector<T>&& values) {
  auto* owned = new std::vector<T>(std::move(values));
  pybind11::capsule free(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return pybind11::array_t<T>(static_cast<pybind11::ssize_t>(owned->size()), owned->data(), free);
}

}  // namespace lockin::python
