#include "frequency_range.h"

#include <algorithm>
#include <cmath>

#include "cli.h"
#include "output.h"

namespace lockin::sim {

double FrequencyRange::At(int64_t i) const {
  if (i <= 0 || points == 1) return from_hz;
  if (i + 1 >= points) return to_hz;
  const double t = static_cast<double>(i) / static_cast<double>(points - 1);
  // From the logarithms: the ratio to/from itself overflows for a range
  // such as 1e-300..1e9.
  const double hz = log ? std::exp(std::log(from_hz) + (std::log(to_hz) - std::log(from_hz)) * t)
                        : from_hz + (to_hz - from_hz) * t;
  // Rounding must not step outside the range.
  return std::clamp(hz, from_hz, to_hz);
}

void RequirePoints(int64_t points, int64_t most) {
  if (points < 1 || points > most) {
    throw cli::UsageError(Format("--points must be 1 to %lld, not %lld",
                                 static_cast<long long>(most), static_cast<long long>(points)));
  }
}

}  // namespace lockin::sim
