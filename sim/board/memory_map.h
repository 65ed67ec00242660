// The STM32F407VG's memories and the windows of its bus that the peripheral
// models serve: one table, for the core's adapter and the board alike.
#pragma once

#include <cstdint>

namespace lockin::board {

inline constexpr uint32_t kFlashBase = 0x08000000;
inline constexpr uint32_t kFlashSize = 0x00100000;
inline constexpr uint32_t kSramBase = 0x20000000;
inline constexpr uint32_t kSramSize = 0x00020000;
inline constexpr uint32_t kCcmBase = 0x10000000;
inline constexpr uint32_t kCcmSize = 0x00010000;
// The Cortex-M peripheral region (the buses, their bit-band alias, AHB2)
// and the private peripheral bus.
inline constexpr uint32_t kPeripheralBase = 0x40000000;
inline constexpr uint32_t kPeripheralSize = 0x20000000;
inline constexpr uint32_t kPrivatePeripheralBase = 0xE0000000;
inline constexpr uint32_t kPrivatePeripheralSize = 0x00100000;

// The peripheral and system windows the board serves through MMIO; any
// address inside them that no model claims is reported as unmodelled.
struct MmioWindow {
  uint32_t base;
  uint32_t size;
};
inline constexpr MmioWindow kMmioWindows[] = {
    {kPeripheralBase, 0x00100000},  // APB1, APB2, AHB1
    {0x42000000, 0x02000000},  // peripheral bit-band alias
    {0x22000000, 0x02000000},  // SRAM bit-band alias
    {0x50000000, 0x00100000},  // AHB2
    {0xA0000000, 0x00001000},  // FSMC control
    {kPrivatePeripheralBase, kPrivatePeripheralSize},
};

inline constexpr bool InMmioWindow(uint32_t address) {
  for (const MmioWindow& w : kMmioWindows) {
    if (address >= w.base && address - w.base < w.size) return true;
  }
  return false;
}

}  // namespace lockin::board
