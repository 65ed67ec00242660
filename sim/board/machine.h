// What the peripheral models share: the event queue, the clock tree, the
// trace, the current core cycle and the other models they talk to. The board
// owns one; each peripheral holds a reference.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clocks.h"
#include "events.h"
#include "observers.h"
#include "problem.h"
#include "trace.h"

namespace lockin::board {

class NvicScb;

// One analog input pin as the ADC sees it: the 32-bit word conversion
// `index` (counted per pin from 0) yields when sampled at `seconds`.
using AnalogSource = std::function<uint32_t(uint64_t index, double seconds)>;

class Machine {
 public:
  Events events;
  Clocks clocks;
  Trace trace;
  uint64_t now = 0;  // core cycle of the access or event being served

  // The core's interrupt controller, which the CPU model asks.
  NvicScb* nvic = nullptr;
  // The registers the clock tree follows (RCC's, the ADC prescaler), as the
  // board reads them.
  std::function<ClockRegisters()> clock_registers;
  // Around each change of the clock tree: models that count in a clock of
  // their own keep their state across it.
  Observers<> before_clock_change;
  Observers<> after_clock_change;

  // Board options the models read.
  bool hse_starts = true;
  uint64_t hse_startup_us = 2000;  // crystal start-up, typical datasheet figure
  uint64_t pll_lock_us = 100;

  // Analog inputs by pin: index 0..15 for port A pins.
  AnalogSource analog_pa[16];

  // What the pins and converters do, for captures and for sources that
  // respond to the outputs; any number of observers each.
  // A GPIO port's output data register changed (port is the letter).
  Observers<uint64_t /*cycle*/, int /*port*/, uint32_t /*odr*/> on_gpio_output;
  // A DAC channel's output (DOR while enabled, else 0) changed.
  Observers<uint64_t /*cycle*/, int /*channel*/, uint32_t /*code*/> on_dac_output;
  // A write of a whole word to DHR12R1 (channel 1) or DHR12R2 (channel 2).
  Observers<uint64_t /*cycle*/, int /*channel*/, uint32_t /*word*/> on_dac_write;
  // ADC1's regular group was triggered (a conversion starts).
  Observers<uint64_t /*cycle*/> on_adc_trigger;
  // A conversion ended: `word` is the unit's data register.
  Observers<uint64_t /*cycle*/, int /*adc*/, uint32_t /*word*/> on_conversion;
  // An exception returned: its number, the cycle its entry began and the
  // cycle its return ended.
  Observers<int /*exception*/, uint64_t /*entry_cycle*/, uint64_t /*return_cycle*/>
      on_exception_return;

  // The first kProblemListLimit problems of each kind; later ones are only
  // counted, so that an image repeating a fault cannot fill the memory, and
  // a flood of warnings hides no fault.
  static constexpr size_t kProblemListLimit = 100;
  static constexpr size_t kProblemKinds = 5;
  std::vector<Problem> problems;
  uint64_t problems_unlisted = 0;
  std::array<uint64_t, kProblemKinds> problem_counts{};  // listed or not, by kind
  uint64_t Count(Problem::Kind kind) const { return problem_counts[static_cast<size_t>(kind)]; }
  bool stop_requested = false;  // a problem stops the run at the next block

  // Records a problem; the run goes on.
  void Record(Problem p) {
    if (++problem_counts[static_cast<size_t>(p.kind)] <= kProblemListLimit) {
      problems.push_back(std::move(p));
    } else {
      ++problems_unlisted;
    }
  }
  // Records a problem; all but a clock-off access also stop the run.
  void Report(Problem p) {
    if (p.kind != Problem::Kind::kClockOff) stop_requested = true;
    Record(std::move(p));
  }

  // Called by RCC and the ADC common block whenever a clock setting changes.
  void ClocksChanged();
};

}  // namespace lockin::board
