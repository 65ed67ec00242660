// The linear part of a device under test: the series chain as one state-space
// system x' = A·x + B·u, y = C·x + D·u (the delays pulled out: a pure delay
// commutes with the rest), its transfer function, the exact propagator over
// an interval of constant input, and what a sampler sees of it through a
// zero-order hold.
#pragma once

#include <complex>
#include <vector>

#include "device_spec.h"

namespace lockin::dut {

struct StateSpace {
  int order = 0;          // n
  std::vector<double> a;  // n×n, row-major
  std::vector<double> b;  // n
  std::vector<double> c;  // n
  double d = 1;
};

// The elements other than delays, in series in the order written.
StateSpace ChainStateSpace(const DeviceSpec& description);
// The sum of the chain's delays, in seconds.
double ChainDelay(const DeviceSpec& description);

// H(j·2π·hz) of the whole chain (delays included), from each element's closed
// form: gain G; lowpass 1/(1 + s/ωc); highpass (s/ωc)/(1 + s/ωc); resonance
// (ω0/Q)·s/(s² + (ω0/Q)·s + ω0²); delay e^(−sT).
std::complex<double> ChainResponse(const DeviceSpec& description, double hz);
// C·(sI − A)⁻¹·B + D at s = j·2π·hz: the state-space system's own response.
std::complex<double> StateSpaceResponse(const StateSpace& ss, double hz);

// Over h seconds of constant input u: x(t+h) = phi·x(t) + gamma·u, with
// phi = e^(A·h) and gamma = ∫₀ʰ e^(A·τ) dτ · B, both from one matrix
// exponential of the augmented matrix [[A, B], [0, 0]]·h.
struct Propagator {
  std::vector<double> phi;    // n×n
  std::vector<double> gamma;  // n
};
Propagator Propagate(const StateSpace& ss, double h);

// The state at rest under a constant input u: −A⁻¹·B·u (A is invertible for
// every chain a description can give: all its poles lie in the left half-plane).
std::vector<double> RestState(const StateSpace& ss, double u);

// What a sampler sees when the chain is driven by a staircase at
// sample_rate_hz: the input takes value u[n] at step n and holds it for one
// period; sample m is taken sample_after_step seconds (0 ≤ … < period) after
// step m. For u[n] = e^(jωn/fs) in steady state, sample m is
// H·e^(jωm/fs): this returns H, the device's discrete-time equivalent
// through the zero-order hold (delays included).
std::complex<double> HoldResponse(const DeviceSpec& description, double hz, double sample_rate_hz,
                                  double sample_after_step);

// The zero-order hold's droop at hz: sin(π·hz/fs)/(π·hz/fs), the staircase's
// fundamental against the samples it holds.
double HoldDroop(double hz, double sample_rate_hz);

}  // namespace lockin::dut
