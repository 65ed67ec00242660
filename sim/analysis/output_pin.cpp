#include "output_pin.h"

#include <cstdio>
#include <string>

#include "detector.h"
#include "pins.h"

namespace lockin::analysis {

double CodePerCount() {
  return ExpectedMagnitude(ChainFilter(), kReferenceHz, 1.0) / kMagnitudeDivisor;
}

double LargestReadableAmplitude() { return (dut::kFullScaleCode - kIdleCode) / CodePerCount(); }

Dac2Pin ReadDac2Pin(int32_t code, double vref) {
  Dac2Pin pin;
  pin.code = code;
  pin.pin_code = static_cast<uint32_t>(code) & dut::kFullScaleCode;
  pin.volts = dut::DacVolts(pin.pin_code, vref);
  pin.wraps = code < 0 || code > static_cast<int32_t>(dut::kFullScaleCode);
  return pin;
}

std::string DescribeDac2Pin(const Dac2Pin& pin) {
  // VREF has no upper bound, so the volts can take hundreds of digits: the
  // text is as long as it needs to be.
  const int digits = std::snprintf(nullptr, 0, "%.4f", pin.volts);
  std::string text(static_cast<size_t>(digits > 0 ? digits : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.4f", pin.volts);
  text += " V, 12-bit code " + std::to_string(pin.pin_code);
  if (pin.wraps) text += " (bits 11:0 of " + std::to_string(pin.code) + ")";
  return text;
}

std::string WrapWarning(const Dac2Pin& pin, double vref) {
  if (!pin.wraps) return {};
  const double largest = LargestReadableAmplitude();
  // Printed once for its length and once into a string of that length: a
  // large VREF makes the PA2 volts as long as it likes.
  const auto print = [&](char* out, size_t size) {
    return std::snprintf(
        out, size,
        "warning: dac2Code %d is above 4095 and DAC2's pin shows only bits 11:0: code "
        "%u, which reads as %.1f counts; the largest input that reads correctly is "
        "%.1f counts peak at the reference frequency (%.4f V at PA2 with VREF %g V): "
        "attenuate the input",
        pin.code, pin.pin_code, (pin.pin_code - kIdleCode) / CodePerCount(), largest,
        largest * vref / 4096.0, vref);
  };
  const int length = print(nullptr, 0);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  print(text.data(), text.size() + 1);
  return text;
}

}  // namespace lockin::analysis
