#include "device.h"

#include <cmath>
#include <stdexcept>

namespace lockin::dut {

StaircaseResponse::StaircaseResponse(const DeviceSpec& description, double initial_input)
    : ss_(ChainStateSpace(description)),
      delay_(ChainDelay(description)),
      x_(RestState(ss_, initial_input)),
      next_(x_.size()),
      input_(initial_input) {}

void StaircaseResponse::Step(double seconds, double value) {
  const double at = seconds + delay_;
  // With a 1 ms delay and the state already at 5 ms, a step at 4.5 ms lands at 5.5 ms and is
  // taken; one at 3 ms lands at 4 ms and throws.
  if (at < last_step_ || at < now_) throw std::invalid_argument("device input step back in time");
  last_step_ = at;
  pending_.emplace_back(at, value);
}

double StaircaseResponse::Output(double seconds) {
  // A step due exactly at `seconds` is applied first, so a direct path (d not 0) already shows the
  // new value.
  while (!pending_.empty() && pending_.front().first <= seconds) {
    AdvanceTo(pending_.front().first);
    input_ = pending_.front().second;
    pending_.pop_front();
  }
  AdvanceTo(seconds);
  double y = ss_.d * input_;
  for (int i = 0; i < ss_.order; ++i) y += ss_.c[i] * x_[i];
  return y;
}

void StaircaseResponse::AdvanceTo(double seconds) {
  if (seconds < now_) throw std::invalid_argument("device output asked back in time");
  if (seconds == now_ || ss_.order == 0) {
    now_ = seconds;
    return;
  }
  const Propagator& p = PropagatorFor(seconds - now_);
  const int n = ss_.order;
  for (int i = 0; i < n; ++i) {
    double v = p.gamma[i] * input_;
    for (int j = 0; j < n; ++j) v += p.phi[i * n + j] * x_[j];
    // Goes to next_ because later rows still need the old x_.
    next_[i] = v;
  }
  x_.swap(next_);
  now_ = seconds;
}

// The reference holds until a later call clears the cache; adding to a std::map does not move its
// entries.
const Propagator& StaircaseResponse::PropagatorFor(double h) {
  auto it = cache_.find(h);
  if (it != cache_.end()) return it->second;
  // The board's intervals take a handful of values; anything else (a word
  // source's irregular timing) would grow the cache without bound.
  if (cache_.size() >= 64) cache_.clear();
  return cache_.emplace(h, Propagate(ss_, h)).first->second;
}

DeviceUnderTest::DeviceUnderTest(const DeviceSpec& description, double vref, uint64_t seed,
                                 double pa4_volts)
    : spec_(description),
      vref_(vref),
      bias_(BiasVolts(description, vref)),
      chain_(description, pa4_volts - vref / 2),
      noise_(seed) {}

void DeviceUnderTest::DrivePa4(double seconds, double volts) {
  chain_.Step(seconds, volts - vref_ / 2);
}

double DeviceUnderTest::Pa2(double seconds) {
  double v = bias_ + chain_.Output(seconds);
  for (const Hum& h : spec_.hums) {
    v += h.peak_volts * std::sin(2.0 * analysis::kPi * h.hz * seconds);
  }
  if (spec_.noise_rms_volts > 0) v += spec_.noise_rms_volts * noise_.Next();
  return v;
}

}  // namespace lockin::dut
