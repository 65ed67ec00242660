// The figures the detector is documented to have, each written once for
// every test that checks one. The firmware's own sources (the clock tree,
// the signal chain's constants) must agree with them; the asserts below
// say so at the precision each is quoted with.
#pragma once

#include <cstdint>

#include "clock_figures.h"

namespace lockin::published {

// Clocks after SystemClock_Config, and before it.
inline constexpr uint32_t kHsiHz = 16'000'000;
inline constexpr uint32_t kSysclkHz = 168'000'000;
inline constexpr uint32_t kPclk1Hz = 42'000'000;
inline constexpr uint32_t kApb1TimerHz = 84'000'000;
inline constexpr uint32_t kPclk2Hz = 84'000'000;
inline constexpr uint32_t kAdcClockHz = 21'000'000;
inline constexpr uint32_t kSysTickReload = 167'999;

// Sampling: TIM5's ARR, the rate it gives and the period in core cycles.
inline constexpr uint32_t kTim5Autoreload = 8400;
inline constexpr double kSampleRateHz = 9998.81;  // two decimals
inline constexpr uint32_t kCyclesPerSample = 16802;

// The outputs: the reference sine on DAC1, and DAC2 near
// kDac2Floor + kDac2PerCount × A for a tone of amplitude A counts.
inline constexpr double kReferenceHz = 1830.84;  // two decimals
inline constexpr int32_t kDac1Min = 198;
inline constexpr int32_t kDac1Max = 3898;
inline constexpr int32_t kDac2Floor = 128;
inline constexpr double kDac2PerCount = 15.7;  // one decimal
// The magnitude before the division by 64, per count of input amplitude.
inline constexpr double kMagnitudePerCount = 1004.7;  // one decimal

// The shipped interrupt's estimated cycles per pass on the virtual board.
inline constexpr uint64_t kShippedPassCycles = 433;

constexpr bool Within(double value, double figure, double half_digit) {
  return value >= figure - half_digit && value <= figure + half_digit;
}
static_assert(clocks::kHsiHz == kHsiHz && clocks::kSysclkHz == kSysclkHz);
static_assert(clocks::kPclk1Hz == kPclk1Hz && clocks::kApb1TimerHz == kApb1TimerHz);
static_assert(clocks::kPclk2Hz == kPclk2Hz && clocks::kAdcClockHz == kAdcClockHz);
static_assert(clocks::kSysTickReload == kSysTickReload);
static_assert(clocks::kTim5Autoreload == kTim5Autoreload);
static_assert(clocks::kCyclesPerSample == kCyclesPerSample);
static_assert(Within(clocks::kSampleRateHz, kSampleRateHz, 0.005));

}  // namespace lockin::published
