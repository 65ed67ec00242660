/*
 * Summarises a run of codes and finds the sample from which it stays settled. SettlingTime builds
 * its band from a CodeStats the caller supplies, then calls Summarise on the two halves of that
 * part to detect drift.
 */
#include "settle.h"

#include <algorithm>
#include <cmath>

namespace lockin::analysis {

CodeStats Summarise(std::span<const int32_t> codes, uint64_t first) {
  CodeStats stats;
  stats.first = first;
  // Nothing lies past first, so count stays 0; going on would dereference end() and divide by
  // zero.
  if (first >= codes.size()) return stats;
  const auto part = codes.subspan(first);
  stats.count = part.size();
  stats.min = *std::min_element(part.begin(), part.end());
  stats.max = *std::max_element(part.begin(), part.end());
  double sum = 0.0;
  for (const int32_t code : part) sum += code;
  stats.mean = sum / static_cast<double>(part.size());
  return stats;
}

uint64_t SettledPartStart(uint64_t samples) { return samples / 2; }

Settling SettlingTime(std::span<const int32_t> codes, const CodeStats& settled,
                      double idle_code, double fraction) {
  Settling result;
  const double margin = std::max(fraction * std::fabs(settled.mean - idle_code), 1.0);
  result.low = settled.min - margin;
  result.high = settled.max + margin;
  // Searches backwards, so the last code outside the band decides: 9, 5, 5 with a band of 4..6
  // gives sample 1. A last code outside gives codes.size().
  uint64_t inside_from = codes.size();
  while (inside_from > 0) {
    const int32_t code = codes[inside_from - 1];
    if (code < result.low || code > result.high) break;
    --inside_from;
  }
  result.sample = inside_from;
  if (settled.count >= 2) {
    const uint64_t middle = settled.first + settled.count / 2;
    const auto early = Summarise(codes.first(middle), settled.first);
    const auto late = Summarise(codes, middle);
    result.drifting = std::fabs(late.mean - early.mean) > margin;
  }
  return result;
}

}  // namespace lockin::analysis
