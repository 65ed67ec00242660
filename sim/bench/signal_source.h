// Analog inputs for the board's ADC pins: a constant, a tone evaluated at
// each conversion's sampling instant, or a sequence of ADC words (the word
// file of lockin-sim stream: conversion n takes word n).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"

namespace lockin::bench {

using board::AnalogSource;

AnalogSource ConstantSource(uint32_t word);

struct ToneInput {
  double frequency_hz = 1830.84;
  double amplitude = 100.0;   // counts, peak
  double offset = 2048.0;     // counts
  double phase_degrees = 0.0; // at time 0 (reset)
  double noise_rms = 0.0;     // counts, Gaussian
  uint64_t seed = 1;
};

// offset + amplitude·sin(2π·f·t + phase) + noise at the sampling instant t
// from reset, rounded to the nearest count and clamped to 0…4095: the
// analysis tone with its phase counted from reset.
AnalogSource ToneSource(const ToneInput& tone);

// Conversion n takes words[n]; after the last word the input holds it.
AnalogSource WordSource(std::shared_ptr<const std::vector<uint32_t>> words);

// Reads a word file; on a bad line, or a word above `most`, false with the
// complaint, naming the line, in *error (and *above set for such a word).
bool ReadWordFile(const std::string& path, std::vector<uint32_t>* words, std::string* error,
                  uint32_t most = UINT32_MAX, bool* above = nullptr);

}  // namespace lockin::bench
