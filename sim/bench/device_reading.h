// What a run with a device under test shows: the device's gain at the
// reference frequency three ways (its transfer function, the staircase the
// sampler sees of it, and what the detector read), so a difference can be
// put down to the detector or to the staircase.
#pragma once

#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "capture.h"
#include "device_source.h"
#include "device_spec.h"
#include "output_pin.h"
#include "signal_chain.h"

namespace lockin::bench {

using board::StopReason;

struct DeviceReading {
  std::string description;          // as the user wrote it
  std::string chain;                // as parsed
  double vref = 0;
  std::complex<double> response;    // transfer function at the reference frequency
  std::complex<double> staircase;   // through DAC1's zero-order hold, as sampled
  double sample_after_step = 0;     // where in the hold the sampler looks, seconds
  double droop = 0;                 // the hold's droop at the reference frequency
  uint64_t samples = 0;
  int32_t settled_dac2 = 0;         // median of the last quarter
  double settled_mean = 0;          // mean of the last quarter
  double pa2_amplitude_volts = 0;   // implied by the settled mean
  double measured_gain = 0;         // over DAC1's amplitude in volts
  analysis::Dac2Pin pin;            // of the settled code
  double pin_gain = 0;              // the gain PA5's 12 bits would give
  uint64_t clamped = 0;             // PA2 conversions outside 0…VREF
  uint64_t conversions = 0;
  std::string stopped;              // how the run ended, empty when it ran as asked

  double ErrorAgainstStaircase() const { return measured_gain / std::abs(staircase) - 1; }
  double ErrorAgainstResponse() const { return measured_gain / std::abs(response) - 1; }
};

// A run that reached its time or sample count, not one stopped by a fault.
bool RanAsAsked(StopReason reason);

// DAC1's reference amplitude: the table's 1850 codes.
inline constexpr double kReferenceAmplitudeCodes = kTableAmplitude;

// The gain a settled dac2Code (a mean, truncation not yet undone) stands for:
// the PA2 amplitude it implies over DAC1's amplitude, both in volts.
double GainFromCode(double settled_code, double vref);
// The gain at which the settled code passes 4095 and the pin wraps.
double WrapGain();

DeviceReading ReadDevice(Capture& capture, const DeviceSource& source, const std::string& text,
                         const dut::DeviceSpec& description, double vref);

// A reading error as a percentage ("+0.0123 %", or in exponent form when
// huge): "n/a" where the gain it is taken against is 0.
std::string ErrorPercent(double error);
// A gain in dB ("-6.021 dB"), "no dB" for a gain of 0.
std::string GainDb(double gain);

// The summary lines of a device run, after the board's own.
void PrintDeviceReading(const DeviceReading& r, std::FILE* out);

// How each board of a many-device run is set up and run, the same for all.
// Each board keeps only what the readings need: no register trace, no
// records or exception passes in memory, so a board's memory does not grow
// with the run. A caller that wants them says so.
struct DeviceRunPlan {
  board::BoardOptions options{.trace = false};
  // The capture keeps every record and pin change, and the core every
  // exception pass, for `run` to look at.
  bool keep_records = false;
  std::string image;
  double vref = dut::kDefaultVref;
  uint64_t seed = 1;
  std::function<void(Board&)> prepare;              // the other inputs (PA1)
  std::function<StopReason(Board&, Capture&)> run;  // how long
};

struct DeviceJob {
  std::string text;
  dut::DeviceSpec description;
};

// Runs one independent board per device, up to `threads` at once, each from
// reset; the readings in the order given. A run that fails (the image does
// not load, the run stops short) says why in .stopped.
std::vector<DeviceReading> MeasureDevices(const std::vector<DeviceJob>& jobs,
                                          const DeviceRunPlan& plan, unsigned threads);

}  // namespace lockin::bench
