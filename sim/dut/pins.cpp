/*
 * Turns DAC register values into volts and pin volts into ADC codes, with AdcInput tallying
 * conversions and out-of-range voltages around the plain conversion.
 */
#include "pins.h"

#include <cmath>

namespace lockin::dut {

double DacVolts(uint32_t output_register, double vref) {
  return vref * static_cast<double>(output_register & kFullScaleCode) / 4095.0;
}

uint32_t AdcCode(double volts, double vref) {
  const double code = std::floor(volts * 4096.0 / vref + 0.5);
  if (!(code > 0)) return 0;  // NaN too
  // An input equal to vref computes 4096 and returns 4095, though Convert does not count it as
  // clamped.
  if (code >= kFullScaleCode) return kFullScaleCode;
  return static_cast<uint32_t>(code);
}

uint32_t AdcInput::Convert(double volts) {
  ++conversions_;
  if (!(volts >= 0 && volts <= vref_)) ++clamped_;
  return AdcCode(volts, vref_);
}

}  // namespace lockin::dut
