// Shared pieces of the LL-named operations: the status type and the
// read-modify-write of one register field.
#pragma once

#include <cstdint>

extern "C" {
enum ErrorStatus : uint32_t { SUCCESS = 0u, ERROR = 1u };
}

namespace lockin::platform {

// One read and one write; bits outside `clear` keep the value read.
inline void ModifyRegister(volatile uint32_t& reg, uint32_t clear, uint32_t set) {
  reg = (reg & ~clear) | set;
}

inline void SetBits(volatile uint32_t& reg, uint32_t bits) { reg = reg | bits; }

inline void ClearBits(volatile uint32_t& reg, uint32_t bits) { reg = reg & ~bits; }

}  // namespace lockin::platform
