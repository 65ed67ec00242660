// Frequency response of the detector's fourth-order low-pass, computed from
// its coefficients: H(z) = (a0 + a1 z^-1 + ... + a4 z^-4) /
// (1 - b1 z^-1 - ... - b4 z^-4), the feedback terms being added in the chain.
#pragma once

#include <array>
#include <complex>
#include <span>

#include "signal_chain.h"

namespace lockin::analysis {

struct Pole {
  std::complex<double> z;
  double radius = 0.0;
  double angle = 0.0;  // radians
};

struct GainPoint {
  double hz = 0.0;
  double gain = 0.0;
};

class FilterResponse {
 public:
  FilterResponse(std::span<const float, kFilterTaps> a_taps,
                 std::span<const float, kFilterTaps> b_taps, double sample_rate_hz);

  std::complex<double> At(double hz) const;
  double Gain(double hz) const { return std::abs(At(hz)); }
  double GainDb(double hz) const;
  double PhaseDegrees(double hz) const;
  double DcGain() const { return Gain(0.0); }

  // The highest gain between DC and half the sample rate.
  GainPoint Peak() const;
  // The first frequency above the peak where the gain has fallen to level.
  double FallsTo(double level) const;

  // Roots of z^4 - b1 z^3 - b2 z^2 - b3 z - b4, sorted by radius, then angle.
  std::array<Pole, 4> Poles() const;
  // Decay time constant of the slowest pole, -1 / ln(radius), in samples.
  double SlowestTimeConstant() const;
  // Sum of |h[n]| over the impulse response: the largest output any input
  // bounded by 1 can drive.
  double ImpulseAbsSum() const;
  // a[m] / a[0].
  std::array<double, kFilterTaps> NumeratorRatios() const;

 private:
  std::array<double, kFilterTaps> a_;
  std::array<double, kFilterTaps> b_;
  double fs_;
};

inline double ToDb(double gain) { return 20.0 * std::log10(gain); }

}  // namespace lockin::analysis
