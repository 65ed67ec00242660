// What DAC2's pin shows: bits 11:0 in volts, and the largest input that
// still reads correctly, checked against the chain itself on both sides.
#include <gtest/gtest.h>

#include <string>

#include "detector.h"
#include "output_pin.h"
#include "signal_chain.h"

namespace lockin::analysis {
namespace {

TEST(OutputPin, ThePinKeepsBitsElevenToZero) {
  const struct {
    int32_t code;
    uint32_t pin;
    bool wraps;
  } cases[] = {{128, 128, false}, {4095, 4095, false}, {4096, 0, true}, {6405, 2309, true},
               {250000, 250000 & 0xFFF, true}};
  for (const auto& c : cases) {
    const Dac2Pin pin = ReadDac2Pin(c.code, 2.5);
    EXPECT_EQ(pin.pin_code, c.pin) << c.code;
    EXPECT_EQ(pin.wraps, c.wraps) << c.code;
    EXPECT_DOUBLE_EQ(pin.volts, 2.5 * c.pin / 4095) << c.code;
    EXPECT_EQ(WrapWarning(pin, 2.5).empty(), !c.wraps) << c.code;
  }
  EXPECT_EQ(DescribeDac2Pin(ReadDac2Pin(6405, 3.3)), "1.8607 V, 12-bit code 2309 (bits 11:0 of 6405)");
  EXPECT_EQ(DescribeDac2Pin(ReadDac2Pin(1697, 3.3)), "1.3675 V, 12-bit code 1697");
}

TEST(OutputPin, AVoltageOfAnyLengthIsDescribedWhole) {
  // --vref takes any positive number: 2309 / 4095 of 1e300 V has 300 digits
  // before the point, far more than a line usually holds.
  const std::string tail = ".0000 V, 12-bit code 2309 (bits 11:0 of 6405)";
  const Dac2Pin pin = ReadDac2Pin(6405, 1e300);
  const std::string text = DescribeDac2Pin(pin);
  EXPECT_EQ(text.size(), 300 + tail.size());
  EXPECT_TRUE(text.starts_with("5638")) << text;
  EXPECT_TRUE(text.ends_with(tail)) << text;
  // The warning's PA2 volts are as long: it still ends with its advice.
  const std::string warning = WrapWarning(pin, 1e300);
  EXPECT_TRUE(warning.starts_with("warning: dac2Code 6405 is above 4095")) << warning;
  EXPECT_TRUE(warning.ends_with("with VREF 1e+300 V): attenuate the input")) << warning;
}

TEST(OutputPin, LargestReadableAmplitudeIsWhereTheChainPasses4095) {
  // A reference-frequency tone just below the limit settles within 12 bits,
  // one just above it passes 4095.
  const double largest = LargestReadableAmplitude();
  EXPECT_NEAR(largest, 252.7, 0.05);
  auto highest = [](double amplitude) {
    ResetChain();
    ToneSettings settings;
    settings.amplitude = amplitude;
    ToneSource source(settings, Table);
    return Detect(source, 8192).settled.max;
  };
  EXPECT_LE(highest(largest - 1), 4095);
  EXPECT_GT(highest(largest + 1), 4095);
}

}  // namespace
}  // namespace lockin::analysis
