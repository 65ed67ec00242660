// Puts the signal chain's globals back to the values they have at power-on,
// so every test starts from the state the image starts from.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "signal_chain.h"

namespace lockin::test {

inline constexpr uint32_t kCoefficientBitsA[5] = {0x377C6F32, 0x387C6F2F, 0x38BD5363,
                                                  0x387C6F2F, 0x377C6F32};
inline constexpr uint32_t kCoefficientBitsB[5] = {0x00000000, 0x406E6CB5, 0xC0A73B6D,
                                                  0x40515675, 0xBF45410E};

inline void RestorePowerOnState() {
  std::memset(Table, 0, sizeof Table);
  std::memset(X1, 0, sizeof X1);
  std::memset(X2, 0, sizeof X2);
  std::memset(Y0, 0, sizeof Y0);
  std::memset(Y90, 0, sizeof Y90);
  std::memset(FY0, 0, sizeof FY0);
  std::memset(FY90, 0, sizeof FY90);
  ptrTable = 0;
  k = 0;
  for (int i = 0; i < 5; ++i) {
    a[i] = std::bit_cast<float>(kCoefficientBitsA[i]);
    b[i] = std::bit_cast<float>(kCoefficientBitsB[i]);
  }
}

// The reference-frequency test input: 2048 plus an eighth of the table entry
// that a phase index step of `step` per sample reaches, starting at `start`.
inline uint32_t TableTone(int start, int step, int n, const int32_t* table = Table) {
  return static_cast<uint32_t>(2048 + table[(start + step * n) % 4096] / 8);
}

}  // namespace lockin::test
