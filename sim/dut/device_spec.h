// A device under test, as a user writes it: comma-separated elements applied
// in series in the order written, plus what is added at the input pin.
//
//   gain=G          V/V, may be negative
//   lowpass=HZ      first-order RC low-pass, corner frequency
//   highpass=HZ     first-order RC high-pass
//   resonance=HZ:Q  second-order band-pass, peak gain 1 at HZ
//   delay=S         pure delay, seconds
//   bias=V          DC level at PA2 (default VREF/2)
//   noise=VRMS      white Gaussian noise at PA2
//   hum=HZ:VPEAK    an interfering sine at PA2 (may be given several times)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lockin::dut {

// Corners and hum frequencies above this are refused (as lockin-sim refuses
// tones past it): no use on a 10 kHz sampler, and far beyond it the state
// matrices lose all meaning in double precision.
inline constexpr double kMaxFrequencyHz = 1e9;

struct Element {
  enum class Kind { kGain, kLowpass, kHighpass, kResonance, kDelay };
  Kind kind;
  double value = 0;  // gain, corner or centre frequency (Hz), delay (s)
  double q = 0;      // resonance only
};

struct Hum {
  double hz = 0;
  double peak_volts = 0;
};

struct DeviceSpec {
  std::vector<Element> chain;  // in the order written
  std::optional<double> bias_volts;
  double noise_rms_volts = 0;
  std::vector<Hum> hums;
};

// A whole, finite number (surrounding blanks allowed), or nullopt.
std::optional<double> ParseNumber(std::string_view text);

// Parses a device description. On an error, nullopt and one line in *error that names the
// offending element as written (e.g. "lowpass=-5: the corner frequency must
// be above 0 Hz").
std::optional<DeviceSpec> ParseDeviceSpec(std::string_view text, std::string* error);

// The chain as parsed, one line: "gain 0.5 -> lowpass 1000 Hz; at PA2: bias
// 1.65 V (VREF/2)". vref gives the default bias.
std::string DescribeDevice(const DeviceSpec& description, double vref);

// The bias at PA2: as given, else VREF/2.
double BiasVolts(const DeviceSpec& description, double vref);

}  // namespace lockin::dut
