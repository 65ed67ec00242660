// How close a configured chain settles to the ideal: a tone at the
// realised reference through the bit-exact twin, and the same products
// through the double-precision model of the same filter; the mean
// magnitude of the filtered arms over a window once both have settled.
// Beside them, the plain single-precision form of the sections (no error
// term), to show what the compensation buys.
#pragma once

#include <cstddef>

#include "instrument_design.h"

namespace lockin::analysis {

struct SettledComparison {
  double chain_mean = 0.0;  // the twin's |arms|, the image's arithmetic
  double ideal_mean = 0.0;  // the double-precision model's
  double plain_mean = 0.0;  // plain float sections (exponential ones; else 0)
  size_t samples = 0;
  double ChainError() const { return chain_mean / ideal_mean - 1.0; }
  double PlainError() const { return plain_mean / ideal_mean - 1.0; }
};

SettledComparison CompareSettled(const design::Design& design, double amplitude);

}  // namespace lockin::analysis
