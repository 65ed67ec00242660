/*
 * Evaluates the filter's transfer function on the unit circle and derives the pass-band figures
 * from it: the peak search scans a grid of gains and then narrows it, and the level search starts
 * from that peak and bisects. The poles come from the denominator coefficients instead, and the
 * impulse sum from running the recursion in time. The coefficients stay fixed after construction,
 * so the methods can be called in any order, but a level search repeats the whole peak scan.
 */
#include "filter_response.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lockin::analysis {

namespace {
// Fine enough that the pass-band peak and the crossings are bracketed in
// the right lobe; refinement then goes to full precision.
constexpr int kSearchSteps = 40000;
}  // namespace

FilterResponse::FilterResponse(std::span<const float, kFilterTaps> a_taps,
                               std::span<const float, kFilterTaps> b_taps,
                               double sample_rate_hz)
    : fs_(sample_rate_hz) {
  for (int m = 0; m < kFilterTaps; ++m) {
    a_[m] = static_cast<double>(a_taps[m]);
    b_[m] = static_cast<double>(b_taps[m]);
  }
}

std::complex<double> FilterResponse::At(double hz) const {
  // A negative hz gives the complex conjugate, so its gain equals that of the positive frequency;
  // at 0 Hz this is 1 and the sums reduce to the plain taps.
  const std::complex<double> z_inv = std::polar(1.0, -2.0 * std::numbers::pi * hz / fs_);
  std::complex<double> numerator = 0.0;
  std::complex<double> denominator = 1.0;
  std::complex<double> power = 1.0;
  for (int m = 0; m < kFilterTaps; ++m) {
    numerator += a_[m] * power;
    if (m > 0) denominator -= b_[m] * power;
    power *= z_inv;
  }
  return numerator / denominator;
}

double FilterResponse::GainDb(double hz) const { return ToDb(Gain(hz)); }

double FilterResponse::PhaseDegrees(double hz) const {
  return std::arg(At(hz)) * 180.0 / std::numbers::pi;
}

GainPoint FilterResponse::Peak() const {
  const double step = fs_ / 2 / kSearchSteps;
  int best = 0;
  double best_gain = Gain(0.0);
  for (int i = 1; i <= kSearchSteps; ++i) {
    const double g = Gain(i * step);
    if (g > best_gain) {
      best_gain = g;
      best = i;
    }
  }
  // Golden-section search inside the neighbouring grid cells.
  double lo = std::max(0.0, (best - 1) * step);
  // Clamping keeps the bracket valid when the best point is an end of the range: best = 0 searches
  // only from 0 Hz to one step.
  double hi = std::min(fs_ / 2, (best + 1) * step);
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  for (int i = 0; i < 200 && hi - lo > 1e-12; ++i) {
    const double m1 = hi - ratio * (hi - lo);
    const double m2 = lo + ratio * (hi - lo);
    if (Gain(m1) < Gain(m2)) {
      lo = m1;
    } else {
      hi = m2;
    }
  }
  const double hz = (lo + hi) / 2;
  return {hz, Gain(hz)};
}

double FilterResponse::FallsTo(double level) const {
  const double step = fs_ / 2 / kSearchSteps;
  double lo = Peak().hz;
  if (Gain(lo) <= level) return lo;
  double hi = lo;
  // When this loop ends, lo is still above level and hi is the first grid point at or below it,
  // which is the bracket the bisection needs.
  while (Gain(hi) > level) {
    lo = hi;
    hi += step;
    if (hi > fs_ / 2) return fs_ / 2;  // never falls that far
  }
  // The pass limit matters from 8192 Hz up, where neighbouring doubles lie more than 1e-12 apart
  // and the width test alone might not end the loop.
  for (int i = 0; i < 200 && hi - lo > 1e-12; ++i) {
    const double mid = (lo + hi) / 2;
    (Gain(mid) > level ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

std::array<Pole, 4> FilterResponse::Poles() const {
  // Monic denominator in z: c[0] z^4 + c[1] z^3 + ... + c[4].
  const std::array<double, kFilterTaps> c = {1.0, -b_[1], -b_[2], -b_[3], -b_[4]};
  auto eval = [&c](std::complex<double> z) {
    std::complex<double> v = c[0];
    for (int i = 1; i < kFilterTaps; ++i) v = v * z + c[i];
    return v;
  };
  // Durand-Kerner from the customary non-symmetric starting points.
  std::array<std::complex<double>, 4> roots;
  const std::complex<double> seed(0.4, 0.9);
  roots[0] = 1.0;
  // The powers are distinct, which keeps the divisor below from starting at zero, and non-real,
  // which lets real coefficients lead to conjugate pairs.
  for (int i = 1; i < 4; ++i) roots[i] = roots[i - 1] * seed;
  for (int iteration = 0; iteration < 500; ++iteration) {
    double change = 0.0;
    for (int i = 0; i < 4; ++i) {
      std::complex<double> denominator = 1.0;
      for (int j = 0; j < 4; ++j) {
        if (j != i) denominator *= roots[i] - roots[j];
      }
      const std::complex<double> delta = eval(roots[i]) / denominator;
      roots[i] -= delta;
      change = std::max(change, std::abs(delta));
    }
    if (change < 1e-15) break;
  }
  std::array<Pole, 4> poles;
  for (int i = 0; i < 4; ++i) {
    poles[i] = {roots[i], std::abs(roots[i]), std::arg(roots[i])};
  }
  std::sort(poles.begin(), poles.end(), [](const Pole& l, const Pole& r) {
    if (l.radius != r.radius) return l.radius < r.radius;
    return l.angle > r.angle;
  });
  return poles;
}

double FilterResponse::SlowestTimeConstant() const {
  // The sort puts the largest radius last. The result is positive only for a radius below 1:
  // 0.9623, for example, gives about 26 samples.
  return -1.0 / std::log(Poles().back().radius);
}

double FilterResponse::ImpulseAbsSum() const {
  // Run the recursion on a unit impulse until the tail no longer matters:
  // the slowest pole decays by e every ~26 samples, so 5000 samples leave
  // far less than 1e-60 behind.
  constexpr int kLength = 5000;
  std::array<double, kFilterTaps> x{};
  std::array<double, kFilterTaps> y{};
  double sum = 0.0;
  for (int n = 0; n < kLength; ++n) {
    // Moves each sample one place older. The oldest wraps round to index 0, where x is overwritten
    // at once and y is not read before its new output is stored.
    std::rotate(x.rbegin(), x.rbegin() + 1, x.rend());
    std::rotate(y.rbegin(), y.rbegin() + 1, y.rend());
    x[0] = n == 0 ? 1.0 : 0.0;
    double out = 0.0;
    for (int m = 0; m < kFilterTaps; ++m) out += a_[m] * x[m];
    for (int m = 1; m < kFilterTaps; ++m) out += b_[m] * y[m];
    y[0] = out;
    sum += std::fabs(out);
  }
  return sum;
}

std::array<double, kFilterTaps> FilterResponse::NumeratorRatios() const {
  std::array<double, kFilterTaps> ratios;
  for (int m = 0; m < kFilterTaps; ++m) ratios[m] = a_[m] / a_[0];
  return ratios;
}

}  // namespace lockin::analysis
