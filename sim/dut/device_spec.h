// A device under test, as a user writes it: comma-separated elements applied
// in series in the order written, plus what is added at the input pin.
//
//   gain=G          V/V, may be negative
// (at most kMaxElements in all; the limits below are checked as parsed)
//   lowpass=HZ      first-order RC low-pass, corner frequency
//   highpass=HZ     first-order RC high-pass
//   resonance=HZ:Q  second-order band-pass, peak gain 1 at HZ
//   delay=S         pure delay, seconds
//   bias=V          DC level at PA2 (default VREF/2)
//   noise=VRMS      white Gaussian noise at PA2
//   hum=HZ:VPEAK    an interfering sine at PA2 (may be given several times)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lockin::dut {

// Corners and hum frequencies above this are refused (as lockin-sim refuses
// tones past it): no use on a 10 kHz sampler, and far beyond it the state
// matrices lose all meaning in double precision.
inline constexpr double kMaxFrequencyHz = 1e9;
// Each element costs every step in proportion to the chain's order squared
// (400 elements took 16 s for 0.2 s simulated); a bench device has a few.
inline constexpr size_t kMaxElements = 32;
// The delays' sum: every DAC1 step inside it is held until it comes out, so
// a delay past the run held every step of it (147 MB for 800 s).
inline constexpr double kMaxDelaySeconds = 10;
// A gain, the chain's whole gain, and a level, noise or hum at PA2 in volts:
// far past the pins' few volts, and short of numbers that print as
// hundreds of digits or overflow.
inline constexpr double kMaxGain = 1e6;
inline constexpr double kMaxVolts = 1e6;
// A resonance's Q: past it the damping vanishes next to the centre
// frequency (a quartz crystal's Q is about 1e5).
inline constexpr double kMaxQ = 1e6;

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
