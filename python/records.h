// Plain records for Python: frozen dataclasses made once at import, so
// results print, compare and convert (dataclasses.asdict) as users expect.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>

namespace lockin::python {

// A frozen dataclass lockin.<name> with the given fields and docstring.
pybind11::object MakeRecord(pybind11::module_& m, const char* name,
                            std::initializer_list<const char*> fields, const char* doc);

}  // namespace lockin::python
