#include "pwr.h"

#include "rcc.h"

namespace lockin::board {

// VOS: scale 1 at reset on this device; CSR's only writable bits are the
// wake-up pin and backup regulator enables.
Pwr::Pwr(Machine& machine)
    : Peripheral(machine, "PWR", 0x40007000, 0x400, ClockGate{kRccApb1enr, 28},
                      {{0x00, "CR", 0x00004000, 0x0000C3FFu}, {0x04, "CSR", 0, 0x00000300u}}) {}

}  // namespace lockin::board
