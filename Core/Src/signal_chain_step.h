// The table build and the per-sample step, written once over the state they
// work on. The image instantiates them over its named globals (ChainGlobals
// below: references to them, no storage of its own), so its code and symbols
// are what a plain function over the globals gives; the host can instantiate
// them over one object per chain. Forms selects the two steps that have a
// literal and a shipped form (signal_chain_math.h).
#pragma once

#include <cmath>
#include <cstdint>

#include "signal_chain.h"

namespace lockin {

// The image's state: the extern "C" globals, under their own names.
struct ChainGlobals {
  static constexpr auto& Table = ::Table;
  static constexpr auto& ptrTable = ::ptrTable;
  static constexpr auto& X1 = ::X1;
  static constexpr auto& X2 = ::X2;
  static constexpr auto& k = ::k;
  static constexpr auto& Y0 = ::Y0;
  static constexpr auto& Y90 = ::Y90;
  static constexpr auto& FY0 = ::FY0;
  static constexpr auto& FY90 = ::FY90;
  static constexpr auto& a = ::a;
  static constexpr auto& b = ::b;
};

// One arm's recursive filter: feed-forward taps first, then feedback, each
// product and sum rounded to single precision in this order. input(m) is
// the arm's input m samples back, output(n) its own output n samples back.
// The values may also be vectors of floats with a coefficient in each lane:
// each lane is then one arm, computed with the same operations in the same
// order.
template <typename Coefficient, typename Input, typename Output>
inline auto FilterArm(const Coefficient* a, const Coefficient* b, Input input, Output output) {
  decltype(input(0)) conv{};  // +0
#pragma GCC unroll 5
  for (int m = 0; m < kFilterTaps; ++m) {
    conv = conv + a[m] * input(m);
  }
#pragma GCC unroll 4
  for (int n = 1; n < kFilterTaps; ++n) {
    conv = conv + b[n] * output(n);
  }
  return conv;
}

// A ring's history seen from slot j: the value `back` samples earlier.
struct RingHistory {
  const float* ring;
  int j;
  float operator()(int back) const { return ring[(j - back) & kRingMask]; }
};

// The table build: the phase accumulator doubles as the loop counter, so the
// build leaves it at 4096, the phase of the first sample.
template <typename State>
inline void BuildTable(State& s) {
  for (s.ptrTable = 0; s.ptrTable < kTableLength; ++s.ptrTable) {
    double angle = static_cast<double>(static_cast<float>(s.ptrTable));
    angle = angle / kAngleDivisor;
    angle = angle * kAngleConstant;
    const double scaled = std::sin(angle) * static_cast<double>(kTableAmplitude);
    s.Table[s.ptrTable] = static_cast<int32_t>(scaled);
  }
}

// Table indices of a phase: in phase, and a quarter period ahead.
inline int32_t InPhaseIndex(int32_t phase) { return phase >> kIndexShift; }
inline int32_t QuadratureIndex(int32_t i) { return (i + kQuadratureOffset) & kIndexMask; }

// The two codes from the filtered arms of a sample and its reference entry.
template <typename Forms>
inline LockIn_Output Codes(float fy0, float fy90, int32_t reference) {
  const float Res = fy0 * fy0 + fy90 * fy90;
  const float ResRes = Forms::Magnitude(Res);
  LockIn_Output out;
  out.dac1Code = reference + kDacMidScale;
  out.dac2Code = Forms::Dac2Code(ResRes);
  return out;
}

// The default image's phase and filter: the 16-bit accumulator stepping by
// 12000 and the fourth-order direct form over the rings and a, b.
struct FixedPlan {
  static int32_t Index(int32_t phase) { return InPhaseIndex(phase); }
  static int32_t Advance(int32_t phase) { return (phase + kPhaseStep) & kPhaseMask; }
  template <typename State>
  static void Filter(State& s, int j) {
    s.FY0[j] = FilterArm(s.a, s.b, RingHistory{s.Y0, j}, RingHistory{s.FY0, j});
    s.FY90[j] = FilterArm(s.a, s.b, RingHistory{s.Y90, j}, RingHistory{s.FY90, j});
  }
};

// One sample: the word read from ADC2's data register (bits 11:0 count).
// The plan decides the phase step and the filter (FixedPlan above, or a
// configured one, signal_chain_plan.h).
template <typename Forms, typename State, typename Plan = FixedPlan>
inline LockIn_Output ProcessSample(State& s, uint32_t sample, const Plan& plan = Plan{}) {
  // k never leaves 0..63; masking it says so to the compiler, which can then
  // reuse slot j as slot (j - 0) & 63 instead of addressing it twice.
  const int j = s.k & kRingMask;

  s.X1[j] = static_cast<int16_t>(sample & kSampleMask);
  s.X2[j] = static_cast<int16_t>(s.X1[j] - s.X1[(j - 1) & kRingMask]);

  const int32_t i = plan.Index(s.ptrTable);
  const int32_t q = QuadratureIndex(i);

  // |X2| * 1850 < 2^24, so the conversions to float are exact.
  s.Y0[j] = static_cast<float>(static_cast<int32_t>(s.X2[j]) * s.Table[i]);
  s.Y90[j] = static_cast<float>(static_cast<int32_t>(s.X2[j]) * s.Table[q]);

  plan.Filter(s, j);

  const LockIn_Output out = Codes<Forms>(s.FY0[j], s.FY90[j], s.Table[i]);

  s.ptrTable = plan.Advance(s.ptrTable);
  s.k = static_cast<int16_t>((s.k + 1) & kRingMask);
  return out;
}

}  // namespace lockin
