// The two steps of the chain whose literal form is double precision, in that
// form and in the single-precision form the image ships. The forms give
// identical results for every argument the chain can produce; the host tests
// prove it exhaustively, which is what lets the image drop the software
// double-precision arithmetic from its interrupt.
#pragma once

#include <cmath>
#include <cstdint>

#include "signal_chain.h"

namespace lockin {

// GCC knows the identity below and folds (float)sqrt((double)x) into the
// single-precision root on its own. The literal form must really take the
// double root, both for the proof and for the reference image, so the
// widened value is hidden from the optimiser.
inline double OpaqueDouble(double value) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __asm__("" : "+x"(value));
#elif defined(__GNUC__) && defined(__arm__)
  __asm__("" : "+w"(value));
#else
  volatile double kept = value;
  value = kept;
#endif
  return value;
}

// Magnitude from the sum of squares: the correctly rounded double square
// root, rounded to single precision...
inline float MagnitudeLiteral(float sumOfSquares) {
  return static_cast<float>(std::sqrt(OpaqueDouble(static_cast<double>(sumOfSquares))));
}
// ...equals the correctly rounded single-precision square root, because a
// double carries more than twice the float's 24 bits (no double rounding).
inline float MagnitudeSingle(float sumOfSquares) {
  return std::sqrt(sumOfSquares);
}

// DAC channel 2 code from the magnitude: the quotient widened to double,
// plus 128.0, truncated...
inline int32_t Dac2CodeLiteral(float magnitude) {
  return static_cast<int32_t>(static_cast<double>(magnitude / kMagnitudeDivisor) +
                              static_cast<double>(kDac2Offset));
}
// ...equals the truncated quotient plus 128 for every non-negative quotient
// whose code fits in 32 bits: the double sum is exact or rounds away only
// bits below the integer part, never across an integer.
inline int32_t Dac2CodeSingle(float magnitude) {
  return static_cast<int32_t>(magnitude / kMagnitudeDivisor) + kDac2Offset;
}

// The two sets of forms, for the step's template (signal_chain_step.h).
struct LiteralForms {
  static float Magnitude(float sumOfSquares) { return MagnitudeLiteral(sumOfSquares); }
  static int32_t Dac2Code(float magnitude) { return Dac2CodeLiteral(magnitude); }
};
struct ShippedForms {
  static float Magnitude(float sumOfSquares) { return MagnitudeSingle(sumOfSquares); }
  static int32_t Dac2Code(float magnitude) { return Dac2CodeSingle(magnitude); }
};

}  // namespace lockin
