// The device description: what each element parses to, the chain as it is
// printed back, and every kind of bad element refused with one line that
// names it.
#include <gtest/gtest.h>

#include <string>

#include "device_spec.h"

namespace lockin::dut {
namespace {

// Feeds element strings to ParseDeviceSpec and checks the DeviceSpec that comes back, the text
// DescribeDevice makes of it, or the error written on refusal. Strings meant to parse go through
// this helper, which records a non-fatal failure with the text and the error, then returns a
// default DeviceSpec so the calling test never reads an empty optional. Strings meant to be
// refused call the parser directly, since there the error is the result under test.
DeviceSpec Parse(const std::string& text) {
  std::string error;
  const auto description = ParseDeviceSpec(text, &error);
  EXPECT_TRUE(description) << text << ": " << error;
  return description.value_or(DeviceSpec{});
}

TEST(DeviceSpec, ElementsKeepTheirOrderAndValues) {
  // The blanks after the first comma and before the fourth must not reach a name or a value, and
  // 2.5e1 must read as 25. gain appears twice because a repeated chain element is a further stage,
  // whereas a second bias or noise is refused.
  const DeviceSpec description =
      Parse("gain=-0.5, lowpass=1000,highpass=2.5e1,resonance=1830:10 ,delay=1e-5,gain=2");
  using K = Element::Kind;
  // Must stop the test on a mismatch: the loop below indexes want, which has six entries, by the
  // chain's size.
  ASSERT_EQ(description.chain.size(), 6u);
  const struct {
    K kind;
    double value, q;
  } want[] = {{K::kGain, -0.5, 0}, {K::kLowpass, 1000, 0}, {K::kHighpass, 25, 0},
              {K::kResonance, 1830, 10}, {K::kDelay, 1e-5, 0}, {K::kGain, 2, 0}};
  for (size_t i = 0; i < description.chain.size(); ++i) {
    EXPECT_EQ(description.chain[i].kind, want[i].kind) << i;
    EXPECT_EQ(description.chain[i].value, want[i].value) << i;
    EXPECT_EQ(description.chain[i].q, want[i].q) << i;
  }
  // Unset rather than 0, so that a missing bias differs from bias=0.
  EXPECT_FALSE(description.bias_volts);
  EXPECT_EQ(description.noise_rms_volts, 0);
  EXPECT_TRUE(description.hums.empty());
}

TEST(DeviceSpec, PinAdditionsAndTheDefaultBias) {
  const DeviceSpec description = Parse("bias=1.2,noise=0.01,hum=50:0.5,hum=150:0.1");
  EXPECT_TRUE(description.chain.empty());
  EXPECT_EQ(BiasVolts(description, 3.3), 1.2);
  EXPECT_EQ(description.noise_rms_volts, 0.01);
  ASSERT_EQ(description.hums.size(), 2u);
  EXPECT_EQ(description.hums[1].hz, 150);
  EXPECT_EQ(description.hums[1].peak_volts, 0.1);
  // Without a bias the level is half of the VREF passed in, 3.0 / 2 = 1.5; above, the given 1.2
  // wins over 3.3 / 2.
  EXPECT_EQ(BiasVolts(Parse("gain=1"), 3.0), 1.5);
}

TEST(DeviceSpec, DescribesTheChainAsParsed) {
  EXPECT_EQ(DescribeDevice(Parse("gain=0.1,lowpass=1000,resonance=1830.84:10,delay=2e-05"), 3.3),
            "gain 0.1 -> lowpass 1000 Hz -> resonance 1830.84 Hz Q 10 -> delay 2e-05 s; "
            "at PA2: bias 1.65 V (VREF/2)");
  // An empty chain prints as a wire, and a bias that was given loses the VREF/2 remark.
  EXPECT_EQ(DescribeDevice(Parse("bias=1,noise=0.002,hum=50:0.3"), 3.3),
            "wire; at PA2: bias 1 V, noise 0.002 V rms, hum 50 Hz 0.3 V peak");
}

TEST(DeviceSpec, BadElementsAreNamedOnOneLine) {
  const struct {
    const char* description;
    const char* error;
  } cases[] = {
      {"", "empty device: give elements such as gain=0.1,lowpass=1000"},
      {"gain=1,,lowpass=5", "empty element at character 8"},
      {"gain=1,", "empty element at character 8"},
      {"gian=1", "gian=1: unknown element (known: gain, lowpass, highpass, resonance, delay, bias, "
                 "noise, hum)"},
      {"=3", "=3: an element needs a name (gain, lowpass, highpass, resonance, delay, bias, noise, "
             "hum)"},
      {"gain", "gain: needs a gain in V/V"},
      {"gain=", "gain=: needs a gain in V/V"},
      {"gain=abc", "gain=abc: a gain in V/V must be a finite number"},
      {"gain=inf", "gain=inf: a gain in V/V must be a finite number"},
      {"gain=nan", "gain=nan: a gain in V/V must be a finite number"},
      {"gain=1e999", "gain=1e999: a gain in V/V must be a finite number"},
      {"gain=2x", "gain=2x: a gain in V/V must be a finite number"},
      {"gain=1:2", "gain=1:2: takes one value, a gain in V/V"},
      {"lowpass=-5", "lowpass=-5: the corner frequency must be above 0 Hz"},
      {"highpass=0", "highpass=0: the corner frequency must be above 0 Hz"},
      {"lowpass=2e9", "lowpass=2e9: the corner frequency must be at most 1e+09 Hz"},
      {"lowpass=", "lowpass=: needs a corner frequency in Hz"},
      {"resonance=1000", "resonance=1000: needs HZ:Q"},
      {"resonance=1000:0", "resonance=1000:0: Q must be above 0"},
      {"resonance=1000:-1", "resonance=1000:-1: Q must be above 0"},
      {"resonance=-1000:1", "resonance=-1000:1: the centre frequency must be above 0 Hz"},
      {"resonance=1000:x", "resonance=1000:x: needs HZ:Q, both finite numbers"},
      {"resonance=1000:1e-306", "resonance=1000:1e-306: Q is too small"},
      {"delay=-1e-3", "delay=-1e-3: the delay must not be negative"},
      {"delay=nan", "delay=nan: a delay in seconds must be a finite number"},
      {"noise=-0.1", "noise=-0.1: the noise RMS must not be negative"},
      {"noise=0.1,noise=0.2", "noise=0.2: given more than once"},
      {"bias=1,gain=2,bias=2", "bias=2: given more than once"},
      {"bias=inf", "bias=inf: a level in volts must be a finite number"},
      {"hum=50", "hum=50: needs HZ:VPEAK"},
      {"hum=-50:1", "hum=-50:1: the hum frequency must be 0 to 1e+09 Hz"},
      {"hum=50:inf", "hum=50:inf: needs HZ:VPEAK, both finite numbers"},
      {"gain=0.5, lowpass=-1 ", "lowpass=-1: the corner frequency must be above 0 Hz"},
      // The element is quoted on one line, control characters escaped.
      {"gain=0.1,low\npass=5", "low\\npass=5: unknown element (known: gain, lowpass, highpass, "
                               "resonance, delay, bias, noise, hum)"},
      // Bounds that keep a run's memory, time and printed numbers sane.
      {"delay=1e300", "delay=1e300: the delays add up to more than 10 s"},
      {"delay=6,gain=2,delay=4.5", "delay=4.5: the delays add up to more than 10 s"},
      {"gain=1e300", "gain=1e300: the gain must be within +-1e6"},
      {"gain=-2e6", "gain=-2e6: the gain must be within +-1e6"},
      {"gain=1e6,gain=1e6", "the gains multiply to more than 1e6 in all"},
      {"resonance=1e-9:1e300", "resonance=1e-9:1e300: Q must be at most 1e+06"},
      {"bias=1e300", "bias=1e300: the level must be within +-1e6 V"},
      {"noise=1e308", "noise=1e308: the noise RMS must be at most 1e6 V"},
      {"hum=50:-1e7", "hum=50:-1e7: the hum's peak must be within +-1e6 V"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseDeviceSpec(c.description, &error)) << c.description;
    EXPECT_EQ(error, c.error) << c.description;
  }
  // Positive controls: the same elements with good values parse.
  for (const char* good : {"gain=0", "lowpass=1e9", "resonance=1000:0.01", "delay=0", "noise=0",
                           "hum=0:1", "bias=-1", "gain=1e6", "gain=-1e6,gain=1,gain=-1",
                           "gain=1e6,gain=1e6,gain=1e-6", "delay=6,delay=4", "resonance=1:1e6",
                           "bias=-1e6,noise=1e6,hum=50:1e6"}) {
    std::string error;
    EXPECT_TRUE(ParseDeviceSpec(good, &error)) << good << ": " << error;
  }
}

// Each element costs every step; a chain has a bound, said in one line.
TEST(DeviceSpec, AChainHasAtMost32Elements) {
  auto elements = [](size_t n) {
    std::string text = "gain=1";
    for (size_t i = 1; i < n; ++i) text += i % 2 ? ",lowpass=1000" : ",hum=50:0.001";
    return text;
  };
  std::string error;
  EXPECT_TRUE(ParseDeviceSpec(elements(kMaxElements), &error)) << error;
  for (const size_t n : {kMaxElements + 1, size_t{400}, size_t{3000}}) {
    EXPECT_FALSE(ParseDeviceSpec(elements(n), &error)) << n;
    EXPECT_EQ(error, "a device has at most 32 elements, not " + std::to_string(n));
  }
}

}  // namespace
}  // namespace lockin::dut
