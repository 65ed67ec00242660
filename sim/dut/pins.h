// Volts and codes at the pins, with the ideal converters: a DAC channel
// drives VREF·(DOR & 0xFFF)/4095 through its buffer; the ADC rounds
// V·4096/VREF to the nearest code and clamps it to 0…4095.
#pragma once

#include <cstdint>

namespace lockin::dut {

inline constexpr double kDefaultVref = 3.3;
// The largest code either converter holds.
inline constexpr uint32_t kFullScaleCode = 4095;

double DacVolts(uint32_t output_register, double vref);

// The ADC's view of an input pin, counting the samples whose voltage lay
// outside 0…VREF (a non-finite voltage counts too, and reads 0).
class AdcInput {
 public:
  explicit AdcInput(double vref) : vref_(vref) {}
  uint32_t Convert(double volts);
  uint64_t Clamped() const { return clamped_; }
  uint64_t Conversions() const { return conversions_; }
  double Vref() const { return vref_; }

 private:
  double vref_;
  uint64_t clamped_ = 0;
  uint64_t conversions_ = 0;
};

// One conversion, without the count.
uint32_t AdcCode(double volts, double vref);

}  // namespace lockin::dut
