// A code as decimal text, the way std::to_chars writes it, without its
// general loop for the codes the chain gives (0 to 99999): lockin-sim
// stream prints two a word, and formatting was a third of its time.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace lockin::sim {

// "00" to "99": the digits two at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes code at p (room for 11 characters) and returns the end.
inline char* Decimal(char* p, int32_t code) {
  if (code < 0 || code >= 100000) return std::to_chars(p, p + 11, code).ptr;
  auto u = static_cast<uint32_t>(code);
  auto pair = [](char* to, uint32_t v) { std::memcpy(to, &kDigitPairs[2 * v], 2); };
  if (u < 100) {
    if (u < 10) {
      *p = static_cast<char>('0' + u);
      return p + 1;
    }
    pair(p, u);
    return p + 2;
  }
  if (u < 10000) {
    if (u < 1000) {
      *p = static_cast<char>('0' + u / 100);
      pair(p + 1, u % 100);
      return p + 3;
    }
    pair(p, u / 100);
    pair(p + 2, u % 100);
    return p + 4;
  }
  *p = static_cast<char>('0' + u / 10000);
  u %= 10000;
  pair(p + 1, u / 100);
  pair(p + 3, u % 100);
  return p + 5;
}

}  // namespace lockin::sim
