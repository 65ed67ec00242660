// The ideal converters at the pins: DAC codes to volts, volts to ADC codes
// with the clamp and its count.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pins.h"

namespace lockin::dut {
namespace {

TEST(Pins, DacDrivesVrefTimesItsTwelveBitsOver4095) {
  EXPECT_EQ(DacVolts(0, 3.3), 0.0);
  EXPECT_EQ(DacVolts(4095, 3.3), 3.3);
  EXPECT_EQ(DacVolts(4095, 2.048), 2.048);
  EXPECT_EQ(DacVolts(2048, 4.095), 2.048);
  // Only bits 11:0 reach the pin: the detector's codes above 4095 wrap.
  EXPECT_EQ(DacVolts(6405, 3.3), DacVolts(6405 - 4096, 3.3));
  EXPECT_EQ(DacVolts(0xFFFFF000u, 3.3), 0.0);
}

TEST(Pins, AdcRoundsToTheNearestOf4096StepsAndClamps) {
  const double vref = 4.096;  // one code per millivolt
  const struct {
    double volts;
    uint32_t code;
  } cases[] = {{0.0, 0},      {0.0004999, 0}, {0.0005, 1},   {1.0, 1000},  {2.048, 2048},
               {4.0944999, 4094}, {4.0945, 4095}, {4.096, 4095}, {5.0, 4095}, {-0.0001, 0},
               {-3.0, 0},     {std::numeric_limits<double>::infinity(), 4095},
               {-std::numeric_limits<double>::infinity(), 0},
               {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(AdcCode(c.volts, vref), c.code) << c.volts;
}

TEST(Pins, AdcCountsTheSamplesOutsideZeroToVref) {
  AdcInput adc(3.3);
  for (double v : {0.0, 1.65, 3.3, -0.001, 3.301, 10.0, std::nan("")}) adc.Convert(v);
  EXPECT_EQ(adc.Conversions(), 7u);
  EXPECT_EQ(adc.Clamped(), 4u);
}

TEST(Pins, EveryDacCodeReadsBackWithinOneCode) {
  // A wire from a DAC to the ADC: 4095 and 4096 steps over the same VREF, so
  // the code read is d or d + 1, rising with d.
  uint32_t previous = 0;
  for (uint32_t d = 0; d <= 4095; ++d) {
    const uint32_t code = AdcCode(DacVolts(d, 3.3), 3.3);
    EXPECT_TRUE(code == d || code == d + 1 || (d == 4095 && code == 4095)) << d << " " << code;
    EXPECT_GE(code, previous) << d;
    previous = code;
  }
}

}  // namespace
}  // namespace lockin::dut
