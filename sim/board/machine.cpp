#include "machine.h"

namespace lockin::board {

// The first observers run before Update, while the old clocks still hold, and the second after it.
// Without clock_registers, Update gets a default ClockRegisters.
void Machine::ClocksChanged() {
  before_clock_change();
  clocks.Update(clock_registers ? clock_registers() : ClockRegisters{}, now);
  after_clock_change();
}

}  // namespace lockin::board
