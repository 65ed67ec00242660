#include "pwr.h"

#include "chip.h"


namespace lockin::board {

// VOS: scale 1 at reset on this device; CSR's only writable bits are the
// wake-up pin and backup regulator enables.
Pwr::Pwr(Machine& machine, const ChipRow& row)
    : Peripheral(machine, row,
                      {{0x00, "CR", 0x00004000, 0x0000C3FFu}, {0x04, "CSR", 0, 0x00000300u}}) {}

}  // namespace lockin::board
