// The flash interface's access control register: the wait states, which
// the cycle model charges per flash line.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace lockin::board {

inline constexpr uint32_t kFlashInterfaceBase = 0x40023C00;
inline constexpr uint32_t kFlashInterfaceSize = 0x400;

class Flash : public Peripheral {
 public:
  explicit Flash(Machine& machine);
  // ACR.LATENCY: the wait states of a flash access (asked for every block).
  uint32_t Latency() const { return acr_ & 0xF; }

 private:
  const uint32_t& acr_;
};

}  // namespace lockin::board
