#include "words.h"

#include <string>
#include <type_traits>

namespace py = pybind11;

namespace lockin::python {

namespace {

constexpr uint64_t kMaxWord = 0xFFFFFFFFu;

[[noreturn]] void BadWord(const char* what, size_t index, const std::string& value) {
  throw py::value_error(std::string(what) + "[" + std::to_string(index) +
                        "]: not an ADC sample word (0 to 4294967295): " + value);
}

// Elements of a numeric array of integer type T, range-checked.
template <typename T>
std::vector<uint32_t> FromIntegers(const py::array& array, const char* what) {
  // The kind is already known to be integer, so widening to 64 bits loses nothing. Asking for C
  // order gives contiguous data, so data[n] is also right for a strided slice such as a[::2].
  const auto typed = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(array);
  const T* data = typed.data();
  std::vector<uint32_t> words(static_cast<size_t>(typed.size()));
  for (size_t n = 0; n < words.size(); ++n) {
    const T value = data[n];
    bool negative = false;
    if constexpr (std::is_signed_v<T>) negative = value < 0;
    if (negative || static_cast<uint64_t>(value) > kMaxWord) {
      BadWord(what, n, std::to_string(value));
    }
    words[n] = static_cast<uint32_t>(value);
  }
  return words;
}

// Integers held as objects: Python ints of any size, as NumPy keeps them
// beyond 64 bits, and NumPy's own integer scalars; anything that is an
// integer by __index__, but for the booleans.
std::vector<uint32_t> FromObjects(const py::array& array, const char* what) {
  const py::list items = array.attr("ravel")().attr("tolist")();
  std::vector<uint32_t> words(items.size());
  const py::int_ low(0), high(kMaxWord);
  const py::object numpy_bool = py::module_::import("numpy").attr("bool_");
  for (size_t n = 0; n < words.size(); ++n) {
    const py::handle item = items[n];
    const bool boolean = py::isinstance<py::bool_>(item) || py::isinstance(item, numpy_bool);
    PyObject* index = boolean ? nullptr : PyNumber_Index(item.ptr());
    if (index == nullptr) {
      PyErr_Clear();
      throw py::type_error(std::string(what) + "[" + std::to_string(n) +
                           "]: an ADC sample word is an integer, not " +
                           std::string(py::str(py::type::of(item).attr("__name__"))));
    }
    const py::int_ value = py::reinterpret_steal<py::int_>(index);
    if (value < low || value > high) BadWord(what, n, std::string(py::repr(value)));
    words[n] = value.cast<uint32_t>();
  }
  return words;
}

}  // namespace

std::vector<uint32_t> WordsFrom(const py::handle& words, const char* what) {
  const py::array array = py::module_::import("numpy").attr("asarray")(words);
  if (array.ndim() > 1) {
    throw py::value_error(std::string(what) + " must be one-dimensional, not of shape " +
                          std::string(py::str(array.attr("shape"))));
  }
  if (array.size() == 0) return {};  // [] is float64 to NumPy, yet holds no word
  const char kind = array.dtype().kind();
  if (kind == 'u') return FromIntegers<uint64_t>(array, what);
  if (kind == 'i') return FromIntegers<int64_t>(array, what);
  if (kind == 'O') return FromObjects(array, what);
  // Floats, booleans and strings end here, even where their values are whole: [1.0] is refused.
  throw py::type_error(std::string(what) + " must be integers (ADC sample words), not " +
                       std::string(py::str(array.dtype())));
}

}  // namespace lockin::python
