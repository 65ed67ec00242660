// The device under test in continuous time. Its input is a staircase: it
// changes only at the instants it is told of and holds between them, as a DAC
// output does. Between changes the linear chain's state moves by its exact
// propagator, so the output is exact at any later instant, with no
// oversampling; the chain's delays shift the steps later.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "device_spec.h"
#include "linear_chain.h"
#include "tone.h"

namespace lockin::dut {

class StaircaseResponse {
 public:
  // At time 0 the chain rests under `initial_input`, which it has seen for
  // ever (a delay shows it until the first step comes through).
  StaircaseResponse(const DeviceSpec& description, double initial_input);

  // From `seconds` on the input is `value`. Steps come in time order, and not
  // before an instant already evaluated (less the delay); else
  // std::invalid_argument.
  void Step(double seconds, double value);
  // The chain's output at `seconds`; instants come in time order.
  double Output(double seconds);

  double Delay() const { return delay_; }

 private:
  void AdvanceTo(double seconds);
  const Propagator& PropagatorFor(double h);

  StateSpace ss_;
  double delay_;
  std::vector<double> x_, next_;
  double input_;
  double now_ = 0;       // the instant x_ holds
  double last_step_ = 0; // the latest step, delayed
  std::deque<std::pair<double, double>> pending_;  // delayed steps still ahead
  std::map<double, Propagator> cache_;             // the board repeats a few intervals
};

// The device between the pins: PA4's voltage less VREF/2 drives the chain;
// PA2 is the chain's output plus the bias, the hum and the noise.
class DeviceUnderTest {
 public:
  // PA4 starts at 0 V (the DAC shows code 0 until its first write), or,
  // for a device put in while the board runs, rests under PA4's level then.
  DeviceUnderTest(const DeviceSpec& description, double vref, uint64_t seed,
                  double pa4_volts = 0.0);

  void DrivePa4(double seconds, double volts);
  // PA2 at `seconds`; each call draws a fresh noise value.
  double Pa2(double seconds);

 private:
  DeviceSpec spec_;
  double vref_, bias_;
  StaircaseResponse chain_;
  analysis::GaussianNoise noise_;
};

}  // namespace lockin::dut
