// The filter's response from its coefficients: the published figures for the
// chain's own filter, and a first-order fixture whose answers are known in
// closed form.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "detector.h"
#include "filter_response.h"
#include "published_figures.h"
#include "tone.h"

namespace lockin::analysis {
namespace {

// Half of the last printed digit: a figure "reproduced to the printed
// precision" lies within it.
double HalfDigit(int decimals) { return 0.5 * std::pow(10.0, -decimals); }

TEST(ChainFilterResponse, ReproducesThePublishedPropertiesToTheirPrintedPrecision) {
  const FilterResponse filter = ChainFilter();
  const double dc = filter.DcGain();
  EXPECT_NEAR(dc, 0.998257, HalfDigit(6));
  EXPECT_NEAR(ToDb(dc), -0.0152, HalfDigit(4));
  const GainPoint peak = filter.Peak();
  EXPECT_NEAR(peak.gain, 1.00633, HalfDigit(5));
  EXPECT_NEAR(ToDb(peak.gain), 0.055, HalfDigit(3));
  EXPECT_NEAR(peak.hz, 179.5, HalfDigit(1));
  EXPECT_NEAR(filter.FallsTo(dc), 196.9, HalfDigit(1));
  EXPECT_NEAR(filter.FallsTo(std::sqrt(0.5)), 250.4, HalfDigit(1));
  EXPECT_NEAR(filter.FallsTo(dc * std::sqrt(0.5)), 250.6, HalfDigit(1));
  // At the half-power point the gain really is -3 dB.
  EXPECT_NEAR(filter.GainDb(filter.FallsTo(std::sqrt(0.5))), -3.0103, 1e-4);
}

TEST(ChainFilterResponse, ReproducesThePublishedGains) {
  const FilterResponse filter = ChainFilter();
  struct Case {
    double hz;
    double db;
  };
  for (const Case c : {Case{300.0, -9.5}, Case{400.0, -21.2}, Case{500.0, -29.9},
                       Case{1000.0, -55.9}, Case{kReferenceHz, -80.2},
                       Case{2 * kReferenceHz, -123.3}}) {
    EXPECT_NEAR(filter.GainDb(c.hz), c.db, HalfDigit(1)) << c.hz << " Hz";
  }
  EXPECT_NEAR(kReferenceHz, published::kReferenceHz, HalfDigit(2));
  EXPECT_NEAR(2 * kReferenceHz, 3661.67, HalfDigit(2));
  EXPECT_LT(filter.GainDb(kSampleRateHz / 2), -250.0);
  // The gain is even in frequency: the arms see the same attenuation for a
  // tone above the reference as for one equally far below it.
  EXPECT_DOUBLE_EQ(filter.Gain(-123.4), filter.Gain(123.4));
}

TEST(ChainFilterResponse, PolesTimeConstantAndImpulseSum) {
  const FilterResponse filter = ChainFilter();
  const auto poles = filter.Poles();
  struct Pair {
    double radius;
    double angle;
  };
  const Pair published[2] = {{0.911783, 0.060584}, {0.962723, 0.145275}};
  for (int pair = 0; pair < 2; ++pair) {
    const Pole& first = poles[2 * pair];
    const Pole& second = poles[2 * pair + 1];
    EXPECT_NEAR(first.radius, published[pair].radius, HalfDigit(6));
    EXPECT_NEAR(second.radius, published[pair].radius, HalfDigit(6));
    EXPECT_NEAR(std::fabs(first.angle), published[pair].angle, HalfDigit(6));
    // A conjugate pair: same point mirrored in the real axis.
    EXPECT_NEAR(first.z.real(), second.z.real(), 1e-12);
    EXPECT_NEAR(first.z.imag(), -second.z.imag(), 1e-12);
  }
  EXPECT_NEAR(filter.SlowestTimeConstant(), 26.3, HalfDigit(1));
  EXPECT_NEAR(filter.ImpulseAbsSum(), 1.4743, HalfDigit(4));
  const auto ratios = filter.NumeratorRatios();
  const double published_ratios[5] = {1.0, 3.9999993, 5.9999988, 3.9999993, 1.0};
  for (int m = 0; m < 5; ++m) EXPECT_NEAR(ratios[m], published_ratios[m], HalfDigit(7)) << m;
}

// y[n] = x[n] + 0.5 y[n-1] + 0 ...: H(z) = 1 / (1 - 0.5 z^-1). The sign of
// the feedback (added, as in the chain) decides whether the pole is at +0.5
// or -0.5, and the DC gain whether it is 2 or 2/3.
TEST(FilterResponse, FirstOrderFixtureMatchesClosedForm) {
  const std::array<float, 5> a = {1.0f, 0, 0, 0, 0};
  const std::array<float, 5> b = {0.0f, 0.5f, 0, 0, 0};
  const double fs = 1000.0;
  const FilterResponse filter(a, b, fs);
  EXPECT_NEAR(filter.DcGain(), 2.0, 1e-12);
  EXPECT_NEAR(filter.Gain(fs / 2), 1.0 / 1.5, 1e-12);
  const double w = 2 * kPi * 100.0 / fs;
  const double expected = 1.0 / std::abs(std::complex<double>(1.0 - 0.5 * std::cos(w),
                                                              0.5 * std::sin(w)));
  EXPECT_NEAR(filter.Gain(100.0), expected, 1e-12);
  EXPECT_NEAR(filter.PhaseDegrees(100.0),
              -std::atan2(0.5 * std::sin(w), 1.0 - 0.5 * std::cos(w)) * 180 / kPi, 1e-9);
  // Monotonic low-pass: the peak is at DC.
  EXPECT_NEAR(filter.Peak().hz, 0.0, 1e-6);
  // Half the DC power: |H|^2 = 1 / (1.25 - cos w) = 2, so cos w = 0.75.
  EXPECT_NEAR(filter.FallsTo(std::sqrt(2.0)), std::acos(0.75) * fs / (2 * kPi), 1e-6);
  const auto poles = filter.Poles();
  // Three poles at the origin (z^4 - 0.5 z^3 = z^3 (z - 0.5)), one at 0.5.
  EXPECT_NEAR(poles.back().z.real(), 0.5, 1e-9);
  EXPECT_NEAR(poles.back().z.imag(), 0.0, 1e-9);
  EXPECT_NEAR(filter.SlowestTimeConstant(), -1.0 / std::log(0.5), 1e-6);
  // Impulse response 0.5^n sums to 2.
  EXPECT_NEAR(filter.ImpulseAbsSum(), 2.0, 1e-12);
}

}  // namespace
}  // namespace lockin::analysis
