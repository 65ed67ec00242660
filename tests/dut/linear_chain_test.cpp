// The linear chain: each element's step response against its closed form, a
// staircase against the superposition of those, the delays, the transfer
// function's gain and phase against their closed forms, the state-space
// system against the product of the elements, and the zero-order-hold
// equivalent against a simulated staircase.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "clock_figures.h"
#include "device.h"
#include "device_spec.h"
#include "linear_chain.h"

namespace lockin::dut {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kFs = clocks::kSampleRateHz;

DeviceSpec Parse(const std::string& text) {
  std::string error;
  auto description = ParseDeviceSpec(text, &error);
  EXPECT_TRUE(description) << error;
  return description.value_or(DeviceSpec{});
}

// Step response of (ω0/Q)·s/(s² + (ω0/Q)·s + ω0²): (ω0/Q)·g(t), g the impulse
// response of 1/(s² + …), in each of its three damping regimes.
double BandPassStep(double f0, double q, double t) {
  const double w0 = 2 * kPi * f0, alpha = w0 / (2 * q), k = w0 / q;
  if (q > 0.5) {
    const double wd = w0 * std::sqrt(1 - 1 / (4 * q * q));
    return k / wd * std::exp(-alpha * t) * std::sin(wd * t);
  }
  if (q == 0.5) return k * t * std::exp(-alpha * t);
  const double beta = std::sqrt(alpha * alpha - w0 * w0);
  return k / (2 * beta) * (std::exp(-(alpha - beta) * t) - std::exp(-(alpha + beta) * t));
}

struct StepCase {
  const char* description;
  std::function<double(double)> closed_form;  // the response to a unit step at t = 0
};

std::vector<StepCase> StepCases() {
  const double wl = 2 * kPi * 1000, wh = 2 * kPi * 300;
  return {
      {"gain=-2.5", [](double) { return -2.5; }},
      {"lowpass=1000", [=](double t) { return 1 - std::exp(-wl * t); }},
      {"highpass=300", [=](double t) { return std::exp(-wh * t); }},
      {"resonance=1830.84:0.3", [](double t) { return BandPassStep(1830.84, 0.3, t); }},
      {"resonance=1830.84:0.5", [](double t) { return BandPassStep(1830.84, 0.5, t); }},
      {"resonance=1830.84:1", [](double t) { return BandPassStep(1830.84, 1, t); }},
      {"resonance=1830.84:10", [](double t) { return BandPassStep(1830.84, 10, t); }},
      {"resonance=2e6:5", [](double t) { return BandPassStep(2e6, 5, t); }},
      // In series, either order: ωl/(ωl − ωh)·(e^(−ωh·t) − e^(−ωl·t)).
      {"lowpass=1000,highpass=300",
       [=](double t) { return wl / (wl - wh) * (std::exp(-wh * t) - std::exp(-wl * t)); }},
      {"highpass=300,gain=3,lowpass=1000",
       [=](double t) { return 3 * wl / (wl - wh) * (std::exp(-wh * t) - std::exp(-wl * t)); }},
  };
}

// Instants at no regular spacing, out to many time constants.
std::vector<double> Instants() {
  std::vector<double> t;
  for (double v = 0; v < 0.02; v = v * 1.37 + 1.3e-7) t.push_back(v);
  return t;
}

TEST(StaircaseResponse, StepResponseOfEachElementIsItsClosedForm) {
  for (const StepCase& c : StepCases()) {
    StaircaseResponse chain(Parse(c.description), 0.0);
    chain.Step(0.0, 1.0);
    for (double t : Instants()) {
      EXPECT_NEAR(chain.Output(t), c.closed_form(t), 1e-12) << c.description << " at t = " << t;
    }
  }
}

TEST(StaircaseResponse, AStaircaseIsTheSumOfItsStepsAtAnyLaterInstant) {
  // Steps of several heights at irregular times; the output is evaluated
  // between and on them, as the board interleaves DAC changes and samples.
  const std::vector<std::pair<double, double>> steps = {
      {0.0, 0.7}, {1.3e-4, -0.4}, {2.05e-4, 1.1}, {2.06e-4, 0.2}, {6.5e-4, -0.9}, {1.5e-3, 0.3}};
  for (const StepCase& c : StepCases()) {
    for (double delay : {0.0, 3.7e-4}) {
      DeviceSpec description = Parse(c.description);
      description.chain.push_back({Element::Kind::kDelay, delay, 0});
      StaircaseResponse chain(description, 0.0);
      size_t next = 0;
      for (double t = 0; t < 3e-3; t += 1.7e-5) {
        while (next < steps.size() && steps[next].first <= t) {
          chain.Step(steps[next].first, steps[next].second);
          ++next;
        }
        double want = 0, level = 0;
        for (size_t i = 0; i < next; ++i) {
          const double since = t - steps[i].first - delay;
          if (since >= 0) want += (steps[i].second - level) * c.closed_form(since);
          level = steps[i].second;
        }
        EXPECT_NEAR(chain.Output(t), want, 1e-12)
            << c.description << " delay " << delay << " t " << t;
      }
    }
  }
}

TEST(StaircaseResponse, StartsAtRestUnderItsInitialInput) {
  // A low-pass passes the old level, a high-pass and a band-pass block it;
  // a delayed chain shows the old level until the first step comes through.
  const struct {
    const char* description;
    double rest;
  } cases[] = {{"lowpass=100", -1.65}, {"highpass=100", 0},       {"resonance=1000:2", 0},
               {"gain=2,lowpass=50,lowpass=80", -3.3}, {"gain=0.5", -0.825}};
  for (const auto& c : cases) {
    StaircaseResponse chain(Parse(std::string(c.description) + ",delay=1e-3"), -1.65);
    chain.Step(1e-4, 5.0);
    for (double t : {0.0, 1e-4, 5e-4, 1.0999e-3}) {
      EXPECT_NEAR(chain.Output(t), c.rest, 1e-12) << c.description << " t " << t;
    }
    EXPECT_NE(chain.Output(1.2e-3), c.rest) << c.description;  // the step has arrived
  }
}

TEST(StaircaseResponse, RefusesTimeGoingBack) {
  StaircaseResponse chain(Parse("lowpass=100"), 0.0);
  chain.Output(1e-3);
  EXPECT_THROW(chain.Step(0.5e-3, 1.0), std::invalid_argument);
  EXPECT_THROW(chain.Output(0.9e-3), std::invalid_argument);
  chain.Step(1e-3, 1.0);  // positive control: now is fine
  EXPECT_NO_THROW(chain.Output(2e-3));
}

double PhaseDegrees(std::complex<double> h) { return std::arg(h) * 180 / kPi; }

TEST(ChainResponse, GainAndPhaseMatchTheirClosedForms) {
  const struct {
    const char* description;
    double hz, gain, phase_degrees;
  } cases[] = {
      {"gain=-0.3", 1830, 0.3, 180},
      {"lowpass=1000", 1000, std::sqrt(0.5), -45},
      {"lowpass=1000", 100, 1 / std::sqrt(1.01), -std::atan(0.1) * 180 / kPi},
      {"lowpass=1000", 10000, 1 / std::sqrt(101), -std::atan(10) * 180 / kPi},
      {"highpass=1000", 1000, std::sqrt(0.5), 45},
      {"highpass=1000", 100, 0.1 / std::sqrt(1.01), 90 - std::atan(0.1) * 180 / kPi},
      {"resonance=1830.84:10", 1830.84, 1, 0},
      // |H| = 1/√(1 + Q²(f/f0 − f0/f)²), phase −atan(Q(f/f0 − f0/f)).
      {"resonance=1000:2", 2000, 1 / std::sqrt(1 + 4 * 1.5 * 1.5), -std::atan(3) * 180 / kPi},
      {"resonance=1000:2", 500, 1 / std::sqrt(1 + 4 * 1.5 * 1.5), std::atan(3) * 180 / kPi},
      {"delay=1e-4", 1000, 1, -36},
      {"delay=1e-4,lowpass=1000,gain=2", 1000, 2 * std::sqrt(0.5), -81},
  };
  for (const auto& c : cases) {
    const std::complex<double> h = ChainResponse(Parse(c.description), c.hz);
    EXPECT_NEAR(std::abs(h), c.gain, 1e-12) << c.description << " at " << c.hz;
    // Phases compare modulo a turn (180 and -180 are one phase).
    const double off = std::remainder(PhaseDegrees(h) - c.phase_degrees, 360.0);
    EXPECT_NEAR(off, 0.0, 1e-9) << c.description << " at " << c.hz << ": " << PhaseDegrees(h);
  }
}

TEST(ChainStateSpace, ItsResponseIsTheProductOfTheElements) {
  const DeviceSpec description =
      Parse("gain=-0.2,highpass=40,resonance=1800:3,lowpass=5000,gain=4,resonance=300:0.4");
  const StateSpace ss = ChainStateSpace(description);
  EXPECT_EQ(ss.order, 6);
  for (double hz : {0.5, 50.0, 300.0, 1830.84, 4999.0, 2e5}) {
    const std::complex<double> want = ChainResponse(description, hz);
    EXPECT_LT(std::abs(StateSpaceResponse(ss, hz) - want), 1e-12 * std::max(1.0, std::abs(want)))
        << hz;
  }
}

// The steady state of a cosine staircase through the simulated device,
// sample by sample, against Re(H·e^(jωm/fs)).
void ExpectHoldResponseMatchesSimulation(const std::string& text, double hz, double after) {
  const DeviceSpec description = Parse(text);
  const std::complex<double> h = HoldResponse(description, hz, kFs, after);
  StaircaseResponse chain(description, 1.0);
  const double w = 2 * kPi * hz / kFs;
  const int settle = 4000, count = 200;
  for (int m = 0; m < settle + count; ++m) {
    chain.Step(m / kFs, std::cos(w * m));
    const double y = chain.Output(m / kFs + after);
    if (m >= settle) {
      EXPECT_NEAR(y, std::real(h * std::polar(1.0, w * m)), 1e-9) << text << " sample " << m;
    }
  }
}

TEST(HoldResponse, IsWhatTheSamplerSeesOfASimulatedStaircase) {
  const double period = 1 / kFs;
  ExpectHoldResponseMatchesSimulation("lowpass=1000", 1830.84, 0.9 * period);
  ExpectHoldResponseMatchesSimulation("highpass=500", 1830.84, 0.01 * period);
  ExpectHoldResponseMatchesSimulation("resonance=1830.84:10", 1830.84, 0.5 * period);
  ExpectHoldResponseMatchesSimulation("resonance=1830.84:1,delay=2.5e-4", 1830.84, 0.3 * period);
  ExpectHoldResponseMatchesSimulation("gain=0.7,delay=1.234e-4", 1000, 0.5 * period);
}

TEST(HoldResponse, ClosedFormsAtTheStep) {
  // A pure gain is seen as it is, wherever the sample falls.
  for (double after : {0.0, 0.3 / kFs, 0.99 / kFs}) {
    EXPECT_EQ(HoldResponse(Parse("gain=-0.4"), 1830.84, kFs, after), std::complex<double>(-0.4));
  }
  // A low-pass sampled right at the step: (1 − p)·z⁻¹/(1 − p·z⁻¹), p = e^(−ωc/fs).
  const double p = std::exp(-2 * kPi * 1000 / kFs);
  for (double hz : {10.0, 1830.84, 4000.0}) {
    const std::complex<double> zi = std::polar(1.0, -2 * kPi * hz / kFs);
    const std::complex<double> want = (1 - p) * zi / (1.0 - p * zi);
    EXPECT_LT(std::abs(HoldResponse(Parse("lowpass=1000"), hz, kFs, 0.0) - want), 1e-12) << hz;
  }
  // The staircase's fundamental: 2/π of the samples at half the sample rate.
  EXPECT_NEAR(HoldDroop(kFs / 2, kFs), 2 / kPi, 1e-15);
  EXPECT_EQ(HoldDroop(0, kFs), 1.0);
}

}  // namespace
}  // namespace lockin::dut
