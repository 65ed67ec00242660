// PA2 driven from PA4 through a device under test: every change of DAC
// channel 1's output is a step of the device's input at the instant the
// output register changed, and each conversion of PA2 takes the device's
// output at its sampling instant, through the ideal ADC.
#pragma once

#include <cstdint>

#include "board.h"
#include "device.h"
#include "device_spec.h"
#include "observers.h"
#include "pins.h"

namespace lockin::bench {

class DeviceSource {
 public:
  // Installs itself as PA2's source and watches DAC1; it must outlive the run.
  // `pa4_code`: DAC1's output register when the source is put in (0 at
  // reset), the level the device has rested under.
  DeviceSource(board::Board& board, const dut::DeviceSpec& description, double vref, uint64_t seed,
               uint32_t pa4_code = 0);
  ~DeviceSource();
  DeviceSource(const DeviceSource&) = delete;
  DeviceSource& operator=(const DeviceSource&) = delete;

  // Back to the state at construction, for a board that has been reset:
  // the device at rest, its noise from its seed, no conversion counted.
  void Restart();

  // Conversions of PA2 and those whose voltage lay outside 0…VREF.
  uint64_t Conversions() const { return adc_.Conversions(); }
  uint64_t Clamped() const { return adc_.Clamped(); }
  // From now on PA2 comes through `description` instead: a device that has
  // rested under PA4's present level, seeded afresh. The board and the
  // counts of conversions go on as they were.
  void Replace(const dut::DeviceSpec& description);

  // PA2's voltage at the latest sampling instant.
  double LastPa2Volts() const { return last_pa2_; }
  // Seconds from the latest PA4 step to the sampling instant after it: where
  // in DAC1's hold the sampler looks (0 before any step was sampled).
  double SampleAfterStep() const { return sample_after_step_; }

 private:
  board::Board& board_;
  dut::DeviceSpec description_;
  uint64_t seed_;
  dut::DeviceUnderTest device_;
  dut::AdcInput adc_;
  double vref_;
  uint32_t pa4_code_ = 0;  // DAC1's output register now
  board::Observers<>::Id dac_id_ = 0;
  double last_step_ = -1;
  double last_pa2_ = 0;
  double sample_after_step_ = 0;
};

}  // namespace lockin::bench
