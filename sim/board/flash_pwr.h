// The flash interface's access control register (wait states, which the
// cycle model charges per flash line) and the power controller's regulator
// scaling, both from the register table. The PWR registers are clocked by
// RCC APB1ENR.PWREN.
#pragma once

#include <cstdint>

#include "register_table.h"

namespace lockin::board {

inline constexpr uint32_t kFlashInterfaceBase = 0x40023C00;
inline constexpr uint32_t kFlashInterfaceSize = 0x400;

class Flash : public TablePeripheral {
 public:
  explicit Flash(Machine& machine);
  uint32_t Acr() const { return acr_; }
  // ACR.LATENCY: the wait states of a flash access (asked for every block).
  uint32_t Latency() const { return acr_ & 0xF; }

 private:
  const uint32_t& acr_;
};

class Pwr : public TablePeripheral {
 public:
  explicit Pwr(Machine& machine);
  uint32_t Cr() const { return Stored(0); }
};

}  // namespace lockin::board
