// What DAC channel 2's pin (PA5) really shows of a dac2Code: the converter
// keeps bits 11:0, so a code above 4095 wraps and a larger input reads
// smaller. Shared by lockin-sim and the virtual board's summaries.
#pragma once

#include <cstdint>
#include <string>

namespace lockin::analysis {

// dac2Code per count of input amplitude at the reference frequency, from
// the filter's gain: about 15.6987.
double CodePerCount();
// The largest input amplitude at the reference frequency whose settled code
// fits the 12 bits: (4095 − 128) / CodePerCount(), about 252.7 counts.
double LargestReadableAmplitude();

struct Dac2Pin {
  int32_t code = 0;       // as the signal chain returned it
  uint32_t pin_code = 0;  // bits 11:0
  double volts = 0;       // VREF · pin_code / 4095
  bool wraps = false;     // code lies outside 0…4095
};

Dac2Pin ReadDac2Pin(int32_t code, double vref);

// "1.8610 V, 12-bit code 2309", and " (bits 11:0 of 6405)" when it wraps.
std::string DescribeDac2Pin(const Dac2Pin& pin);

// Empty unless the pin wraps; else one line that says so, what the pin's code
// reads as, the largest input that reads correctly (counts, and volts at
// PA2 for this VREF) and what to do.
std::string WrapWarning(const Dac2Pin& pin, double vref);

}  // namespace lockin::analysis
