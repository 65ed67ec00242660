// The Python module lockin: a thin layer over the project's C++ libraries.
#include <pybind11/pybind11.h>

#include "bindings.h"

// The body runs at import, and an exception leaving it makes the import fail.
PYBIND11_MODULE(lockin, m) {
  m.doc() = R"doc(
lockin: the lock-in detector's firmware, bit for bit, from Python.

SignalChain   the detector's signal chain on ADC words, bit-exact with the
              firmware, one state per object
tone          what the detector reads for a synthesised tone (lockin-sim tone)
sweep         the settled output against input frequency (lockin-sim sweep)
response      the low-pass filter's response (lockin-sim response)
Board         the firmware image on the virtual board (lockin-board)

Results are NumPy arrays and frozen dataclasses (ToneResult, SweepResult,
ResponseResult, Gain, BoardRun, BoardSummary, BoardTrace). Bad arguments
raise ValueError or TypeError with the messages the command-line tools
print.
)doc";
  // Each binder adds to the same module object. BindBoard has to run here, before any Board can
  // finish a run, because it also fills in the record classes that the results are built from.
  lockin::python::BindSignalChain(m);
  lockin::python::BindAnalysis(m);
  lockin::python::BindBoard(m);
}
