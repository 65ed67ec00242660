// ADC words from Python: any integer array-like, checked the way the word
// file is (0 to 4294967295, only bits 11:0 reach the chain), never wrapped.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace lockin::python {

// The words of a one-dimensional (or scalar) integer array-like. Raises
// TypeError for what is not integers, ValueError naming the first word
// outside 0..4294967295. what names the argument in the messages.
std::vector<uint32_t> WordsFrom(const pybind11::handle& words, const char* what = "words");

}  // namespace lockin::python
