// The power controller: the regulator's voltage scaling and the wake-up
// and backup settings, kept as written. Clocked by RCC APB1ENR.PWREN.
#pragma once

#include "peripheral.h"

namespace lockin::board {

class Pwr : public Peripheral {
 public:
  Pwr(Machine& machine, const ChipRow& row);
};

}  // namespace lockin::board
