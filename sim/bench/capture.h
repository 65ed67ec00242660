// What the board's pins did during a run: one record per conversion (its
// trigger time, the PA2 word, the codes the interrupt wrote, the interrupt's
// estimated cycles), the PE8 edges, the DAC outputs and the LED pins; and
// the CSV, VCD and PNG files made from them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "observers.h"
#include "pins.h"

namespace lockin::bench {

using board::Board;

struct ConversionRecord {
  uint64_t trigger_cycle = 0;
  double time_s = 0;          // trigger time since reset
  uint32_t pa2_word = 0;      // ADC2's data register after the conversion
  int32_t dac1_code = 0;      // the words the interrupt wrote to DHR12R1/DHR12R2
  int32_t dac2_code = 0;
  bool has_codes = false;
  uint64_t isr_cycles = 0;    // entry to return, estimated
  double pa4_volts = 0;       // DAC1's pin at the conversion
  double pa2_volts = 0;       // PA2 as sampled
};

struct Change {
  uint64_t cycle;
  uint32_t value;
};

// The order of marker edges and DAC writes, for checking the interrupt's
// shape.
enum class Mark : uint8_t { kPe8High, kPe8Low, kDac1Write, kDac2Write };

struct RunSummary {
  uint64_t samples = 0;
  double sample_rate_hz = 0;       // from the trigger times
  int32_t settled_dac2 = 0;        // median over the last quarter of the run
  double implied_amplitude = 0;    // (code - kDac2Floor) / kDac2PerCount
  uint64_t isr_min = 0, isr_median = 0, isr_max = 0;  // estimated cycles
  uint64_t overruns = 0;
  uint64_t problems = 0;           // unmodelled or invalid accesses
  uint64_t faults = 0;             // fault exceptions the core took
  double boot_ms = 0;              // reset to the first trigger, estimated
};

class Capture {
 public:
  // Installs the board's observers.
  explicit Capture(Board& board);
  // Removes the observers, so the board may run on without the capture.
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  const std::vector<ConversionRecord>& Conversions();
  const std::vector<Change>& Pe8() const { return pe8_; }
  const std::vector<Change>& Dac1() const { return dac_[0]; }
  const std::vector<Change>& Dac2() const { return dac_[1]; }
  const std::vector<Change>& Leds() const { return leds_; }  // PD12-PD15 as bits 0-3
  const std::vector<std::pair<uint64_t, Mark>>& Marks() const { return marks_; }
  // Conversions whose codes the interrupt has written so far.
  uint64_t Samples() const { return samples_; }
  // Words written to a DAC holding register while PE8 was low.
  uint64_t WritesOutsideMarker() const { return writes_outside_marker_; }

  // The pins in volts: VREF (default 3.3 V), and PA2's voltage at each
  // conversion when its source knows it (a device under test); without it
  // PA2 shows the voltage of the word converted.
  void SetPins(double vref, std::function<double()> pa2_volts = {});
  double Vref() const { return vref_; }

  RunSummary Summarize();
  void Print(const RunSummary& s, std::FILE* out) const;

  // Files; each returns an empty string or a one-line reason.
  std::string WriteCsv(const std::string& path);
  std::string WriteVcd(const std::string& path);
  std::string Plot(const std::string& png_path);

 private:
  void Finish();

  Board& board_;
  board::Observers<>::Id trigger_id_ = 0, conversion_id_ = 0, gpio_id_ = 0, dac_output_id_ = 0,
                         dac_write_id_ = 0;
  std::vector<ConversionRecord> conversions_;
  std::vector<Change> pe8_, dac_[2], leds_;
  std::vector<std::pair<uint64_t, Mark>> marks_;
  bool pe8_high_ = false;
  uint32_t leds_state_ = 0;
  uint64_t writes_outside_marker_ = 0;
  size_t next_code_slot_ = 0;
  int32_t pending_dac1_ = 0;
  bool have_dac1_ = false;
  uint64_t samples_ = 0;
  double vref_ = dut::kDefaultVref;
  std::function<double()> pa2_volts_;
  uint32_t dac1_output_ = 0;
};

}  // namespace lockin::bench
