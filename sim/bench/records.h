// What a capture makes of a run: one record per conversion, the pin changes
// it keeps in memory, and the interface of the sinks that take each record
// once it is complete.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace lockin::bench {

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

// Takes each conversion record once it is complete (its codes written and
// its interrupt returned, or the run ended), in conversion order: a CSV
// writer, an array collector, a device model's log.
class ConversionSink {
 public:
  virtual ~ConversionSink() = default;
  virtual void OnConversion(const ConversionRecord& r) = 0;
};

struct Change {
  uint64_t cycle;
  uint32_t value;
};

// The pins a capture follows, in the order a VCD lists changes of one
// instant: PE8, the two DAC outputs, the LEDs, PA2's voltage at a trigger.
enum class PinKind : int { kPe8, kDac1, kDac2, kLeds, kPa2 };

// The order of marker edges and DAC writes, for checking the interrupt's
// shape.
enum class Mark : uint8_t { kPe8High, kPe8Low, kDac1Write, kDac2Write };

// The pin changes a capture in memory keeps for the files written after the
// run and for tests.
struct PinHistory {
  std::vector<Change> pe8, dac[2], leds;  // leds: PD12-PD15 as bits 0-3
  std::vector<std::pair<uint64_t, Mark>> marks;
};

}  // namespace lockin::bench
