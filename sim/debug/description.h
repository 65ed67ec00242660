// What the server tells GDB about the machine: the Cortex-M4F's registers
// in the order of the `g` packet, as a target description, and the
// STM32F407VG's memory map. Both XML documents are made from the tables
// here, so the register numbers the server serves are the ones it declares.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lockin::debug {

struct RegisterInfo {
  const char* name;
  unsigned bits;        // 32, or 64 for d0-d15
  const char* type;     // the description's type: int, code_ptr, data_ptr, ieee_double
  const char* feature;  // the feature it belongs to
};

inline constexpr const char* kCoreFeature = "org.gnu.gdb.arm.m-profile";
inline constexpr const char* kSystemFeature = "org.gnu.gdb.arm.m-system";
inline constexpr const char* kFpFeature = "org.gnu.gdb.arm.vfp";

// Register numbers of the ones the server itself needs.
inline constexpr int kRegSp = 13;
inline constexpr int kRegPc = 15;
inline constexpr int kRegXpsr = 16;
inline constexpr int kRegMsp = 17;
inline constexpr int kRegControl = 22;
inline constexpr int kRegD0 = 23;
inline constexpr int kRegFpscr = 39;
inline constexpr int kRegisterCount = 40;

std::span<const RegisterInfo> Registers();
unsigned RegisterBytes(int number);  // 0 for a number outside the table
// Bytes of the whole `g` packet's register block.
unsigned RegisterBlockBytes();

std::string TargetXml();

struct MemoryRegion {
  enum class Type { kRam, kRom, kFlash };
  Type type;
  uint32_t start;
  uint32_t length;
  uint32_t block_size;  // flash: erase block; 0 otherwise
};

// Flash by its sectors (four of 16 KB, one of 64 KB, seven of 128 KB), the
// SRAM, the CCM, the peripherals and the core's system space.
std::span<const MemoryRegion> MemoryRegions();
std::string MemoryMapXml();

}  // namespace lockin::debug
