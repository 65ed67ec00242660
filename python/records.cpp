#include "records.h"

#include <pybind11/eval.h>

#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace lockin::python {

py::object MakeRecord(py::module_& m, const char* name, std::initializer_list<const char*> fields,
                      const char* doc) {
  py::dict scope;
  scope["np"] = py::module_::import("numpy");
  py::module_ typing = py::module_::import("typing");
  scope["Optional"] = typing.attr("Optional");
  scope["Tuple"] = typing.attr("Tuple");
  for (const auto& item : m.attr("__dict__").cast<py::dict>()) scope[item.first] = item.second;
  py::list typed;
  for (const std::string field : fields) {
    const size_t colon = field.find(": ");
    if (colon == std::string::npos) throw std::logic_error(field + " names no type");
    typed.append(py::make_tuple(field.substr(0, colon),
                                py::eval(field.substr(colon + 2), scope)));
  }
  py::object cls = py::module_::import("dataclasses")
                       .attr("make_dataclass")(name, typed, py::arg("frozen") = true);
  cls.attr("__module__") = "lockin";
  cls.attr("__doc__") = doc;
  m.attr(name) = cls;
  return cls;
}

}  // namespace lockin::python
