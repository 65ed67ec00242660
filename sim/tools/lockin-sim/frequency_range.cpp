#include "frequency_range.h"

#include <cmath>

#include "cli.h"
#include "output.h"

namespace lockin::sim {

double FrequencyRange::At(int64_t i) const {
  if (points == 1) return from_hz;
  const double t = static_cast<double>(i) / static_cast<double>(points - 1);
  return log ? from_hz * std::pow(to_hz / from_hz, t) : from_hz + (to_hz - from_hz) * t;
}

void RequirePoints(int64_t points, int64_t most) {
  if (points < 1 || points > most) {
    throw cli::UsageError(Format("--points must be 1 to %lld, not %lld",
                                 static_cast<long long>(most), static_cast<long long>(points)));
  }
}

}  // namespace lockin::sim
