// The device between the pins: PA4 less VREF/2 in, the chain's output plus
// bias, hum and noise at PA2.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "device.h"
#include "device_spec.h"
#include "pins.h"

namespace lockin::dut {
namespace {

// Builds a DeviceUnderTest from parsed text, a VREF and a seed, then compares Pa2 with values
// worked out in the test. DrivePa4 sets the input level from a given time on, and the tests make
// their calls in rising time order.
DeviceSpec Parse(const std::string& text) {
  std::string error;
  auto description = ParseDeviceSpec(text, &error);
  EXPECT_TRUE(description) << error;
  return description.value_or(DeviceSpec{});
}

TEST(DeviceUnderTest, PureGainAroundHalfVrefIsExact) {
  for (double vref : {3.3, 2.5}) {
    for (double g : {1.0, 0.1, -0.35}) {
      // to_string writes six decimals, enough for these gains to parse back to the same double,
      // which the exact comparisons need.
      DeviceUnderTest dut(Parse("gain=" + std::to_string(g)), vref, 1);
      // PA4 is 0 V before the DAC's first write.
      EXPECT_EQ(dut.Pa2(1e-5), vref / 2 + g * (0.0 - vref / 2));
      double t = 1e-4;
      for (uint32_t code : {198u, 2048u, 3898u, 4095u}) {
        const double pa4 = DacVolts(code, vref);
        dut.DrivePa4(t, pa4);
        t += 3e-5;
        // For VREF 3.3, g 0.1 and code 4095 this is 1.65 + 0.1 * 1.65 = 1.815 V.
        EXPECT_EQ(dut.Pa2(t), vref / 2 + g * (vref * code / 4095 - vref / 2)) << g << " " << code;
      }
    }
  }
}

TEST(DeviceUnderTest, BiasAndHumAddAtTheInputPin) {
  // Zero gain silences the chain, leaving only what is added at the pin.
  DeviceUnderTest dut(Parse("gain=0,bias=1.0,hum=50:0.2,hum=1000:0.01"), 3.3, 1);
  for (double t : {0.0, 1e-3, 5e-3, 0.0123}) {
    const double want = 1.0 + 0.2 * std::sin(2 * std::numbers::pi * 50 * t) +
                        0.01 * std::sin(2 * std::numbers::pi * 1000 * t);
    EXPECT_NEAR(dut.Pa2(t), want, 1e-15) << t;
  }
}

TEST(DeviceUnderTest, NoiseHasItsRmsAndFollowsTheSeed) {
  const DeviceSpec description = Parse("gain=0,bias=1.5,noise=0.02");
  DeviceUnderTest a(description, 3.3, 7), b(description, 3.3, 7), c(description, 3.3, 8);
  const int n = 20000;
  double sum = 0, squares = 0;
  int same_as_b = 0, same_as_c = 0;
  for (int i = 0; i < n; ++i) {
    const double t = i * 1e-4;
    const double va = a.Pa2(t), vb = b.Pa2(t), vc = c.Pa2(t);
    same_as_b += va == vb;
    same_as_c += va == vc;
    sum += va - 1.5;
    squares += (va - 1.5) * (va - 1.5);
  }
  EXPECT_EQ(same_as_b, n);
  EXPECT_EQ(same_as_c, 0);
  // Five standard errors of the mean: 5 * 0.02 / sqrt(20000) is about 0.0007 V.
  EXPECT_NEAR(sum / n, 0.0, 5 * 0.02 / std::sqrt(n));
  EXPECT_NEAR(std::sqrt(squares / n), 0.02, 0.02 * 0.03);
}

}  // namespace
}  // namespace lockin::dut
