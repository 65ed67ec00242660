/*
 * Makes frozen dataclasses at run time with Python's own dataclasses.make_dataclass, from bare
 * field names, and publishes each on the module as well as returning it.
 */
#include "records.h"

namespace py = pybind11;

namespace lockin::python {

py::object MakeRecord(py::module_& m, const char* name, std::initializer_list<const char*> fields,
                      const char* doc) {
  py::list names;
  for (const char* field : fields) names.append(field);
  py::object cls = py::module_::import("dataclasses")
                       .attr("make_dataclass")(name, names, py::arg("frozen") = true);
  // Without this the class would not name lockin as its home, and pickle could not find it there
  // by name.
  cls.attr("__module__") = "lockin";
  cls.attr("__doc__") = doc;
  m.attr(name) = cls;
  return cls;
}

}  // namespace lockin::python
