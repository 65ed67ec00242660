// The Python module lockin: a thin layer over the project's C++ libraries.
#include <pybind11/pybind11.h>

#include "bindings.h"

PYBIND11_MODULE(lockin, m) {
  m.doc() = R"doc(
lockin: the lock-in detector's firmware, bit for bit, from Python.

SignalChain   the detector's signal chain on ADC words, bit-exact with the
              firmware, one state per object
)doc";
  lockin::python::BindSignalChain(m);
}
