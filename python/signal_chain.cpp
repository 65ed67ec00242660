// lockin.SignalChain: the bit-exact chain over a state object of its own.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "bindings.h"
#include "chain_state.h"
#include "instrument_design.h"
#include "words.h"

namespace py = pybind11;

namespace lockin::python {

namespace {

using chain::Arms;
using chain::Chain;
using chain::ChainState;

// A chain and the lock that keeps two threads from stepping it at once:
// process() lets go of the GIL while the kernel runs.
struct PyChain {
  Chain chain;
  // A mutex can be neither copied nor moved, so a PyChain stays at one address for life. The array
  // views rely on that, as they point straight into the chain's state.
  std::mutex busy;
};

// A read-only NumPy view of one state array, which keeps the chain alive.
template <typename T, size_t N>
py::array View(const T (&values)[N], py::handle owner) {
  // Passing owner as the base makes NumPy refer to the existing memory and hold a reference to the
  // owner; without a base, pybind11 would copy the values and the view would not follow the chain.
  py::array_t<T> array({static_cast<py::ssize_t>(N)}, {static_cast<py::ssize_t>(sizeof(T))},
                       values, owner);
  // pybind11 marks an array over a plain base object as writable, so the flag is cleared to keep
  // Python code from changing the chain's state through the view.
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return array;
}

template <auto Member>
void AddView(py::class_<PyChain>& cls, const char* name, const char* doc) {
  cls.def_property_readonly(
      name,
      [](py::object self) {
        // self arrives as a Python object, not as a PyChain, because View needs the object itself
        // as the owner. Each access makes a new array over the same memory.
        const ChainState& state = self.cast<PyChain&>().chain.State();
        return View(state.*Member, self);
      },
      doc);
}

// Checks and converts all the words first, so a bad one raises before the chain has moved. Then it
// allocates the results, runs the kernel without the GIL, and returns codes alone or a (codes,
// arms) tuple.
py::object Process(PyChain& self, const py::handle& words_in, bool with_arms) {
  const std::vector<uint32_t> words = WordsFrom(words_in);
  const auto n = static_cast<py::ssize_t>(words.size());
  // The arrays are allocated while the GIL is still held; the kernel then writes directly into
  // them, with no copy afterwards.
  py::array_t<int32_t> codes({n, py::ssize_t{2}});
  py::array_t<float> arms;
  if (with_arms) arms = py::array_t<float>({n, py::ssize_t{2}});
  // LockIn_Output and Arms are pairs of 32-bit fields: an (n, 2) array row
  // holds one of each, in the order the fields are declared.
  static_assert(sizeof(LockIn_Output) == 2 * sizeof(int32_t) &&
                offsetof(LockIn_Output, dac2Code) == sizeof(int32_t));
  static_assert(sizeof(Arms) == 2 * sizeof(float) && offsetof(Arms, y) == sizeof(float));
  // The arrays are contiguous in row order, so word i fills integers 2i and 2i + 1: word 3 lands
  // in positions 6 and 7, which Python sees as codes[3, 0] and codes[3, 1].
  auto* out = reinterpret_cast<LockIn_Output*>(codes.mutable_data());
  auto* arm_rows = with_arms ? reinterpret_cast<Arms*>(arms.mutable_data()) : nullptr;
  {
    // The order of these two matters. The GIL goes before the wait for busy, and on leaving, busy
    // is freed before the GIL is taken back. Reversed, one thread could hold the GIL while waiting
    // for busy as another held busy while waiting for the GIL, and both would stop.
    py::gil_scoped_release release;
    std::lock_guard lock(self.busy);
    // An empty arms span tells the chain that no arms are wanted.
    self.chain.ProcessBlock(words, std::span(out, words.size()),
                            with_arms ? std::span(arm_rows, words.size()) : std::span<Arms>());
  }
  if (!with_arms) return codes;
  return py::make_tuple(codes, arms);
}

}  // namespace

void BindSignalChain(py::module_& m) {
  py::class_<PyChain> cls(m, "SignalChain", R"doc(
The detector's signal chain on the host, bit-exact with the firmware.

A new chain is in the state sampling starts from: rings and filters 0, the
reference table built, phase ptrTable 4096. Each chain holds its own state,
so several chains in one process are independent. The state arrays are
read-only views under the firmware's names (Table, ptrTable, X1, X2, k, Y0,
Y90, FY0, FY90, a, b); they follow the chain as it runs, so copy() what
should be kept.
)doc");
  cls.def(py::init([](const std::optional<std::string>& image,
                       const std::optional<py::dict>& config) {
             if (image && config) throw py::value_error("give a config or an image, not both");
             auto made = std::make_unique<PyChain>();
             if (image || config) made->chain = Chain(DesignFrom(image, config.value_or(py::dict())).figures);
             return made;
           }),
           py::kw_only(), py::arg("image") = py::none(), py::arg("config") = py::none(),
           R"doc(
A fresh chain, in the state after the table build: the default instrument's,
or, with image=PATH, the instrument that firmware image was built as, or,
with config=dict(reference_hz=..., time_constant_s=..., ...), the one those
build settings make (the names of lockin.design). Bit-exact with that image.
)doc")
      .def(
          "process",
          [](PyChain& self, const py::handle& words, bool arms) {
            return Process(self, words, arms);
          },
          py::arg("words"), py::arg("arms") = false, R"doc(
Runs ADC sample words through the chain, continuing from its state.

words: an integer array-like (or a single integer) of words 0 to
4294967295, the value read from ADC2's data register; only bits 11:0 reach
the chain. Negative or wider values raise ValueError, non-integers
TypeError: nothing is wrapped or rounded.

Returns an (n, 2) int32 array of dac1Code, dac2Code per word; with
arms=True, the tuple (codes, arms), arms an (n, 2) float32 array of the
filtered arms X = FY0 and Y = FY90 of each sample. Processing in chunks
gives the same as processing at once.
)doc")
      .def(
          "reset", [](PyChain& self) {
            // This waits for busy with the GIL held, which cannot deadlock, because Process frees
            // busy before it asks for the GIL again.
            std::lock_guard lock(self.busy);
            self.chain.Reset();
          },
          "Back to the state after the table build, as a new chain.")
      .def(
          "arms",
          [](const PyChain& self) {
            // Returns plain numbers copied at this moment, so unlike the array views the tuple
            // does not follow later samples.
            const Arms last = self.chain.LastArms();
            return py::make_tuple(last.x, last.y);
          },
          "The filtered arms (X, Y) = (FY0, FY90) of the last sample processed; (0.0, 0.0) "
          "before the first.")
      .def_property_readonly(
          "ptrTable", [](const PyChain& self) { return self.chain.State().ptrTable; },
          "The phase accumulator: 4096 after the table build, then +12000 modulo 65536 per "
          "sample.")
      .def_property_readonly(
          "k", [](const PyChain& self) { return self.chain.State().k; },
          "The shared write position of the six rings, 0..63.");
  // The length and element type of each view come from the declaration of the member in
  // ChainState. The sizes in these descriptions are only text and must be kept in step by hand.
  AddView<&ChainState::Table>(cls, "Table", "The reference table: 4096 int32, a sine of amplitude 1850.");
  AddView<&ChainState::X1>(cls, "X1", "Ring of input samples (bits 11:0), 64 int16.");
  AddView<&ChainState::X2>(cls, "X2", "Ring of first differences, 64 int16.");
  AddView<&ChainState::Y0>(cls, "Y0", "Ring of in-phase products, 64 float32.");
  AddView<&ChainState::Y90>(cls, "Y90", "Ring of quadrature products, 64 float32.");
  AddView<&ChainState::FY0>(cls, "FY0", "Ring of the filtered in-phase arm, 64 float32.");
  AddView<&ChainState::FY90>(cls, "FY90", "Ring of the filtered quadrature arm, 64 float32.");
  AddView<&ChainState::a>(cls, "a", "Feed-forward filter coefficients, 5 float32.");
  AddView<&ChainState::b>(cls, "b", "Feedback filter coefficients, 5 float32 (b[0] is 0, never read).");
}

}  // namespace lockin::python
