// Lock-in signal chain: the reference sine table, the phase accumulator and
// the per-sample demodulation step. Plain computation; the same source builds
// for the Cortex-M4 image and for the host tools, bit-exact on both.
#pragma once

#include <cstdint>

// Result of one sample: the two DAC holding-register words.
struct LockIn_Output {
  int32_t dac1Code;  // reference sine shifted to mid-scale, 198..3898
  int32_t dac2Code;  // detected magnitude, >= 128, never clamped
};

namespace lockin {
inline constexpr int32_t kTableLength = 4096;
inline constexpr int32_t kTableAmplitude = 1850;
inline constexpr double kAngleConstant = 3.14159265;  // deliberately not pi
inline constexpr double kAngleDivisor = 2048.0;
inline constexpr int32_t kPhaseStep = 12000;
inline constexpr int32_t kPhaseMask = 0xFFFF;
inline constexpr int32_t kIndexShift = 4;
inline constexpr int32_t kQuadratureOffset = 1024;
inline constexpr int32_t kIndexMask = 0x0FFF;
inline constexpr int32_t kFirstPhase = 4096;  // what the table build leaves
inline constexpr int kRingLength = 64;
inline constexpr int kRingMask = kRingLength - 1;
inline constexpr int kFilterTaps = 5;
inline constexpr uint32_t kSampleMask = 0x0FFF;
inline constexpr int32_t kDacMidScale = 2048;
inline constexpr int32_t kDac2Offset = 128;
inline constexpr float kMagnitudeDivisor = 64.0f;

// Fourth-order low-pass, -3 dB near 250 Hz at 9998.81 samples/s. The bit
// patterns are the coefficients; the decimal forms round-trip to them.
inline constexpr float kCoefficientsA[kFilterTaps] = {
    1.50462602e-05f, 6.01850297e-05f, 9.02775428e-05f, 6.01850297e-05f, 1.50462602e-05f};
inline constexpr float kCoefficientsB[kFilterTaps] = {0.0f, 3.72538495f, -5.22600412f,
                                                      3.27090192f, -0.770523906f};
}  // namespace lockin

extern "C" {

// State of the chain: module-level, static lifetime, constant-initialised.
extern int32_t Table[lockin::kTableLength];
extern int32_t ptrTable;
extern int16_t X1[lockin::kRingLength];
extern int16_t X2[lockin::kRingLength];
extern int16_t k;
extern float Y0[lockin::kRingLength];
extern float Y90[lockin::kRingLength];
extern float FY0[lockin::kRingLength];
extern float FY90[lockin::kRingLength];
extern float a[lockin::kFilterTaps];
extern float b[lockin::kFilterTaps];

// Fills Table and leaves ptrTable at 4096, the phase of the first sample.
void LockIn_BuildTable(void);

// One sample: the word read from ADC2's data register (bits 11:0 count).
// Not reentrant.
LockIn_Output LockIn_ProcessSample(uint32_t sample);

}  // extern "C"
