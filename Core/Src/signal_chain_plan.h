// The per-sample step's phase and filter for a configured instrument: the
// designer's figures (instrument_design.h) decide the accumulator's width
// and step and the filter's sections. The image passes its compile-time
// design, so every branch below folds away; the host twin passes the
// figures it read from the image, and runs the same operations.
//
// The sections keep their state in increment form: each update adds a small
// step to a value near the output, and the rounding error of that addition
// is kept beside the value and taken off the next step (compensated
// summation). A plain single-precision y += alpha (x - y) with alpha near
// 1e-5 stops moving once the step is below half a unit in the last place of
// y: it settles up to ulp(y) / (2 alpha) away, half a percent of a reading
// at tau = 10 s. With the error term the state carries about twice a
// float's precision, the filter settles where a double-precision one does,
// at the price of three additions per state and sample.
#pragma once

#include <cstdint>

#include "instrument_design.h"
#include "signal_chain_step.h"

namespace lockin {

// value + increment, with error holding what the last additions lost.
inline void AddCompensated(float& value, float& error, float increment) {
  const float y = increment - error;
  const float t = value + y;
  error = (t - value) - y;
  value = t;
}

// One section on one arm; st holds [value, error, value, error].
inline float ExponentialSection(const float* c, float x, float* st) {
  const float step = c[0] * (x - st[0]);
  AddCompensated(st[0], st[1], step);
  return st[0];
}

inline float OnePoleSection(const float* c, float x, float* st) {
  const float v = c[0] * (x - st[0]);
  const float y = v + st[0];
  AddCompensated(st[0], st[1], v + v);
  return y;
}

// The bilinear second-order low-pass in state-variable form: states s1
// (band-pass) and s2 (low-pass), each an integrator of small steps.
inline float TwoPoleSection(const float* c, float x, float* st) {
  const float hp = ((x - c[1] * st[0]) - st[2]) * c[2];
  const float v1 = c[0] * hp;
  const float bp = st[0] + v1;
  const float v2 = c[0] * bp;
  const float lp = st[2] + v2;
  AddCompensated(st[0], st[1], v1 + v1);
  AddCompensated(st[2], st[3], v2 + v2);
  return lp;
}

// The cascade on one arm's input x, with that arm's states.
inline float Cascade(const design::Figures& f, float x, float* states) {
#pragma GCC unroll 4
  for (uint32_t n = 0; n < static_cast<uint32_t>(design::kMaxSections); ++n) {
    if (n >= f.sections) break;
    const design::Section& section = f.section[n];
    float* st = states + n * design::kSectionStates;
    switch (section.kind) {
      case design::SectionKind::kExponential: x = ExponentialSection(section.c, x, st); break;
      case design::SectionKind::kOnePole: x = OnePoleSection(section.c, x, st); break;
      case design::SectionKind::kTwoPole: x = TwoPoleSection(section.c, x, st); break;
    }
  }
  return x;
}

// A configured plan over the designer's figures. State has Z0 and Z90, the
// section states of the two arms, beside the rings.
struct ConfiguredPlan {
  const design::Figures& f;

  int32_t Index(int32_t phase) const {
    return static_cast<int32_t>(static_cast<uint32_t>(phase) >> f.IndexShift());
  }
  int32_t Advance(int32_t phase) const {
    return static_cast<int32_t>((static_cast<uint32_t>(phase) + f.phase_step) & f.PhaseMask());
  }
  template <typename State>
  void Filter(State& s, int j) const {
    if (f.filter == design::FilterKind::kDefault) {
      FixedPlan::Filter(s, j);
      return;
    }
    s.FY0[j] = Cascade(f, s.Y0[j], s.Z0);
    s.FY90[j] = Cascade(f, s.Y90[j], s.Z90);
  }
};

}  // namespace lockin
