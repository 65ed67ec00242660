#include "signal_chain.h"

#include <cmath>

#include "signal_chain_math.h"

using namespace lockin;

extern "C" {

int32_t Table[kTableLength];
int32_t ptrTable;
int16_t X1[kRingLength];
int16_t X2[kRingLength];
int16_t k;
float Y0[kRingLength];
float Y90[kRingLength];
float FY0[kRingLength];
float FY90[kRingLength];

// Fourth-order low-pass, -3 dB near 250 Hz at 9998.81 samples/s. The bit
// patterns are the coefficients; the decimal forms round-trip to them.
float a[kFilterTaps] = {1.50462602e-05f, 6.01850297e-05f, 9.02775428e-05f,
                        6.01850297e-05f, 1.50462602e-05f};
float b[kFilterTaps] = {0.0f, 3.72538495f, -5.22600412f, 3.27090192f,
                        -0.770523906f};

}  // extern "C"

namespace {

// One arm's recursive filter for ring slot j: feed-forward taps first, then
// feedback, each product and sum rounded to single precision in this order.
inline float FilterArm(const float* input, const float* output, int j) {
  float conv = 0.0f;
#pragma GCC unroll 5
  for (int m = 0; m < kFilterTaps; ++m) {
    conv = conv + a[m] * input[(j - m) & kRingMask];
  }
#pragma GCC unroll 4
  for (int n = 1; n < kFilterTaps; ++n) {
    conv = conv + b[n] * output[(j - n) & kRingMask];
  }
  return conv;
}

#if defined(LOCKIN_LITERAL_STEPS)
inline float Magnitude(float sumOfSquares) { return MagnitudeLiteral(sumOfSquares); }
inline int32_t Dac2Code(float magnitude) { return Dac2CodeLiteral(magnitude); }
#else
inline float Magnitude(float sumOfSquares) { return MagnitudeSingle(sumOfSquares); }
inline int32_t Dac2Code(float magnitude) { return Dac2CodeSingle(magnitude); }
#endif

}  // namespace

extern "C" void LockIn_BuildTable(void) {
  // The phase accumulator doubles as the loop counter, so the build leaves
  // it at 4096: the phase of the first sample.
  for (ptrTable = 0; ptrTable < kTableLength; ++ptrTable) {
    double angle = static_cast<double>(static_cast<float>(ptrTable));
    angle = angle / kAngleDivisor;
    angle = angle * kAngleConstant;
    const double scaled = std::sin(angle) * static_cast<double>(kTableAmplitude);
    Table[ptrTable] = static_cast<int32_t>(scaled);
  }
}

extern "C" LockIn_Output LockIn_ProcessSample(uint32_t sample) {
  // k never leaves 0..63; masking it says so to the compiler, which can then
  // reuse slot j as slot (j - 0) & 63 instead of addressing it twice.
  const int j = k & kRingMask;

  X1[j] = static_cast<int16_t>(sample & kSampleMask);
  X2[j] = static_cast<int16_t>(X1[j] - X1[(j - 1) & kRingMask]);

  const int32_t i = ptrTable >> kIndexShift;
  const int32_t q = (i + kQuadratureOffset) & kIndexMask;

  // |X2| * 1850 < 2^24, so the conversions to float are exact.
  Y0[j] = static_cast<float>(static_cast<int32_t>(X2[j]) * Table[i]);
  Y90[j] = static_cast<float>(static_cast<int32_t>(X2[j]) * Table[q]);

  FY0[j] = FilterArm(Y0, FY0, j);
  FY90[j] = FilterArm(Y90, FY90, j);

  const float Res = FY0[j] * FY0[j] + FY90[j] * FY90[j];
  const float ResRes = Magnitude(Res);

  LockIn_Output out;
  out.dac1Code = Table[i] + kDacMidScale;
  out.dac2Code = Dac2Code(ResRes);

  ptrTable = (ptrTable + kPhaseStep) & kPhaseMask;
  k = static_cast<int16_t>((k + 1) & kRingMask);
  return out;
}
