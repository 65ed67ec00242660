// The flash interface's access control register: the wait states, which
// the cycle model charges per flash line.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace lockin::board {

inline constexpr uint32_t kFlashInterfaceBase = 0x40023C00;
inline constexpr uint32_t kFlashInterfaceSize = 0x400;

namespace flash_reg {
namespace acr {
inline constexpr Field kLatency{"LATENCY", 0, 4}, kPrften{"PRFTEN", 8}, kIcen{"ICEN", 9},
    kDcen{"DCEN", 10}, kIcrst{"ICRST", 11}, kDcrst{"DCRST", 12};
inline constexpr Field kAll[] = {kLatency, kPrften, kIcen, kDcen, kIcrst, kDcrst};
}  // namespace acr
}  // namespace flash_reg

class Flash : public Peripheral {
 public:
  Flash(Machine& machine, const ChipRow& row);
  // ACR.LATENCY: the wait states of a flash access (asked for every block).
  uint32_t Latency() const { return flash_reg::acr::kLatency.Of(acr_); }

 private:
  const uint32_t& acr_;
};

}  // namespace lockin::board
