// A range of frequencies that sweep and response step through.
#pragma once

#include <cstdint>

namespace lockin::sim {

struct FrequencyRange {
  double from_hz = 0.0;
  double to_hz = 0.0;
  int64_t points = 1;
  bool log = false;  // equal ratios instead of equal steps

  // Frequency i of 0..points-1; from_hz alone when there is one point.
  double At(int64_t i) const;
};

// Checks --points: 1 to most; throws cli::UsageError.
void RequirePoints(int64_t points, int64_t most);

}  // namespace lockin::sim
