// The block kernel: the per-sample step of signal_chain_step.h run over a
// block of words, with the phase, the ring position, the coefficients and
// the filters' last four inputs and outputs held in locals instead of being
// read back from the rings each sample, and both arms filtered side by side
// in the lanes of one vector. Every ring slot is still written, so
// the state after a block is the state after as many single steps, and the
// arithmetic is the step's own (FilterArm, Codes): results are bit-exact.
#pragma once

#include <cstddef>
#include <cstdint>

#include "signal_chain_step.h"

namespace lockin::chain {

// Both arms side by side, in-phase in lane 0 and quadrature in lane 1
// (lanes 2 and 3 stay 0): each lane is rounded on its own, as the scalar
// steps are, and one vector operation serves both arms.
typedef float ArmPair __attribute__((vector_size(16)));

// The last few values of both arms of one filter stage, newest first: at[m]
// is m samples back.
struct LocalHistory {
  ArmPair at[kFilterTaps];
  ArmPair operator()(int back) const { return at[back]; }
  // Before the sample of slot j: at[m] is m + 1 samples back, until Push
  // brings in the new sample.
  void LoadBefore(const float* in_phase, const float* quadrature, int j) {
    for (int m = 0; m < kFilterTaps; ++m) {
      const int slot = (j - 1 - m) & kRingMask;
      at[m] = ArmPair{in_phase[slot], quadrature[slot], 0.0f, 0.0f};
    }
  }
  void Push(ArmPair newest) {
#pragma GCC unroll 4
    for (int m = kFilterTaps - 1; m > 0; --m) at[m] = at[m - 1];
    at[0] = newest;
  }
};

// The filtered arms of one sample: X = FY0, Y = FY90.
struct Arms {
  float x = 0.0f;
  float y = 0.0f;
};

// count words from words[]; codes into out[], and the arms of each sample
// into arms[] unless it is null.
template <typename Forms, typename State>
inline void ProcessBlock(State& s, const uint32_t* words, size_t count, LockIn_Output* out,
                         Arms* arms) {
  ArmPair a[kFilterTaps], b[kFilterTaps];
  for (int m = 0; m < kFilterTaps; ++m) {
    a[m] = ArmPair{s.a[m], s.a[m], s.a[m], s.a[m]};
    b[m] = ArmPair{s.b[m], s.b[m], s.b[m], s.b[m]};
  }
  int j = s.k & kRingMask;
  int32_t phase = s.ptrTable;
  int16_t previous = s.X1[(j - 1) & kRingMask];
  LocalHistory y, fy;
  y.LoadBefore(s.Y0, s.Y90, j);
  fy.LoadBefore(s.FY0, s.FY90, j);

  // Unrolled, the histories rotate through registers by renaming instead of
  // a move per value and sample.
#pragma GCC unroll 4
  for (size_t n = 0; n < count; ++n) {
    const int16_t x1 = static_cast<int16_t>(words[n] & kSampleMask);
    const int16_t x2 = static_cast<int16_t>(x1 - previous);
    previous = x1;

    const int32_t i = InPhaseIndex(phase);
    const int32_t q = QuadratureIndex(i);
    const int32_t reference = s.Table[i];
    // |X2| * 1850 < 2^24, so the conversions to float are exact.
    const float y0 = static_cast<float>(static_cast<int32_t>(x2) * reference);
    const float y90 = static_cast<float>(static_cast<int32_t>(x2) * s.Table[q]);
    y.Push(ArmPair{y0, y90, 0.0f, 0.0f});
    fy.Push(ArmPair{});  // the output being computed; FilterArm reads 1..4 back
    fy.at[0] = FilterArm(a, b, y, fy);
    const float fy0 = fy.at[0][0];
    const float fy90 = fy.at[0][1];

    s.X1[j] = x1;
    s.X2[j] = x2;
    s.Y0[j] = y0;
    s.Y90[j] = y90;
    s.FY0[j] = fy0;
    s.FY90[j] = fy90;
    out[n] = Codes<Forms>(fy0, fy90, reference);
    if (arms != nullptr) arms[n] = Arms{fy0, fy90};

    phase = (phase + kPhaseStep) & kPhaseMask;
    j = (j + 1) & kRingMask;
  }
  s.ptrTable = phase;
  s.k = static_cast<int16_t>(j);
}

}  // namespace lockin::chain
