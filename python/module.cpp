// lockin._lockin, the compiled part of the Python package lockin: a thin
// layer over the project's C++ libraries (lockin/__init__.py gives it its
// signatures and version).
#include <pybind11/pybind11.h>

#include "bindings.h"

PYBIND11_MODULE(_lockin, m) {
  m.doc() = R"doc(
lockin: the lock-in detector's firmware, bit for bit, from Python.

SignalChain   the detector's signal chain on ADC words, bit-exact with the
              firmware, one state per object
tone          what the detector reads for a synthesised tone (lockin-sim tone)
sweep         the settled output against input frequency (lockin-sim sweep)
response      the low-pass filter's response (lockin-sim response)
design        the instrument a set of build settings makes (lockin-sim design)
Board         the firmware image on the virtual board (lockin-board)

Results are NumPy arrays and frozen dataclasses (ToneResult, SweepResult,
ResponseResult, Gain, BoardRun, BoardSummary, BoardTrace, DeviceReading).
Bad arguments raise ValueError or TypeError with the messages the
command-line tools print.
)doc";
  m.attr("__version__") = LOCKIN_VERSION;
  lockin::python::BindSignalChain(m);
  lockin::python::BindAnalysis(m);
  lockin::python::BindBoard(m);
  lockin::python::BindDesign(m);
}
