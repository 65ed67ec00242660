// The clock tree and the sampling rate, as figures: the crystal, the PLL
// factors, the bus dividers and the timer period that SystemClock_Config
// and MX_TIM5_Init program, and what follows from them. The firmware passes
// these to its set-up calls; the host tools and tests take the sample rate
// and the cycle budget from here, so each is written once. Freestanding:
// nothing beyond <cstdint>.
#pragma once

#include <cstdint>

namespace lockin::clocks {

// Oscillators.
inline constexpr uint32_t kHseHz = 8'000'000;   // the crystal on PH0/PH1
inline constexpr uint32_t kHsiHz = 16'000'000;  // internal RC, the clock from reset

#ifdef HSE_VALUE
static_assert(HSE_VALUE == kHseHz, "the build's HSE_VALUE is the crystal");
#endif
#ifdef HSI_VALUE
static_assert(HSI_VALUE == kHsiHz, "the build's HSI_VALUE is the RC oscillator");
#endif

// Main PLL fed by HSE: VCO input HSE / M, VCO output × N, SYSCLK / P.
inline constexpr uint32_t kPllM = 8;
inline constexpr uint32_t kPllN = 336;
inline constexpr uint32_t kPllP = 2;
inline constexpr uint32_t kVcoInputHz = kHseHz / kPllM;
inline constexpr uint32_t kVcoOutputHz = kVcoInputHz * kPllN;
inline constexpr uint32_t kSysclkHz = kVcoOutputHz / kPllP;

static_assert(kPllM >= 2 && kPllM <= 63, "PLLM is a 6-bit field, 2..63");
static_assert(kPllN >= 50 && kPllN <= 432, "PLLN is 50..432");
static_assert(kPllP == 2 || kPllP == 4 || kPllP == 6 || kPllP == 8, "PLLP divides by 2, 4, 6 or 8");
static_assert(kHseHz % kPllM == 0, "the VCO input is a whole number of Hz");
static_assert(kVcoInputHz >= 1'000'000 && kVcoInputHz <= 2'000'000, "VCO input is 1..2 MHz");
static_assert(kVcoOutputHz >= 100'000'000 && kVcoOutputHz <= 432'000'000,
              "VCO output is 100..432 MHz");
static_assert(kVcoOutputHz % kPllP == 0, "SYSCLK is a whole number of Hz");
static_assert(kSysclkHz == kHseHz / kPllM * kPllN / kPllP);
static_assert(kSysclkHz == 168'000'000, "the core runs at its maximum, 168 MHz");
// PLLQ keeps its reset value 4, so the 48 MHz-domain output runs at
// VCO / 4 = 84 MHz; USB, SDIO and RNG, which need it at 48 MHz or less,
// stay off, so it is never used and nothing here checks it.

// Bus dividers.
inline constexpr uint32_t kAhbDivider = 1;
inline constexpr uint32_t kApb1Divider = 4;
inline constexpr uint32_t kApb2Divider = 2;
inline constexpr uint32_t kHclkHz = kSysclkHz / kAhbDivider;
inline constexpr uint32_t kPclk1Hz = kHclkHz / kApb1Divider;
inline constexpr uint32_t kPclk2Hz = kHclkHz / kApb2Divider;

// The timers of an APB bus run at its clock when the bus divider is 1, and
// at twice it otherwise.
constexpr uint32_t TimerClockHz(uint32_t pclk_hz, uint32_t apb_divider) {
  return apb_divider == 1 ? pclk_hz : 2 * pclk_hz;
}
inline constexpr uint32_t kApb1TimerHz = TimerClockHz(kPclk1Hz, kApb1Divider);

static_assert(kHclkHz <= 168'000'000 && kPclk1Hz <= 42'000'000 && kPclk2Hz <= 84'000'000,
              "AHB, APB1 and APB2 within their limits");
static_assert(kPclk1Hz == 42'000'000 && kApb1TimerHz == 84'000'000);
static_assert(kPclk2Hz == 84'000'000);

// Flash: one wait state per further 30 MHz of HCLK (2.7 to 3.6 V).
inline constexpr uint32_t kFlashWaitStates = 5;
static_assert(kFlashWaitStates == (kHclkHz - 1) / 30'000'000, "the fewest wait states for HCLK");

// SysTick: a 1 ms time base on HCLK.
inline constexpr uint32_t kSysTickReload = kHclkHz / 1000 - 1;
static_assert(kSysTickReload == 167'999 && kSysTickReload <= 0xFFFFFF, "fits the 24-bit LOAD");

// ADC clock: PCLK2 through the common prescaler.
inline constexpr uint32_t kAdcPrescaler = 4;
inline constexpr uint32_t kAdcClockHz = kPclk2Hz / kAdcPrescaler;
static_assert(kAdcClockHz == 21'000'000 && kAdcClockHz <= 36'000'000, "ADC clock at most 36 MHz");

// Sampling: TIM5 on APB1, no prescaling, counting 0..kTim5Autoreload, one
// conversion pair per wrap. ARR 8400 gives 8401 ticks, not 8400.
inline constexpr uint32_t kTim5Prescaler = 0;
inline constexpr uint32_t kTim5Autoreload = 8400;
inline constexpr uint32_t kTimerTicksPerSample = (kTim5Autoreload + 1) * (kTim5Prescaler + 1);
inline constexpr double kSampleRateHz =
    static_cast<double>(kApb1TimerHz) / static_cast<double>(kTimerTicksPerSample);

// One sample period in core cycles, the interrupt's budget: the core clock
// is a whole multiple of the timer clock.
static_assert(kHclkHz % kApb1TimerHz == 0);
inline constexpr uint32_t kCyclesPerSample = kHclkHz / kApb1TimerHz * kTimerTicksPerSample;
static_assert(kCyclesPerSample == 16802);

}  // namespace lockin::clocks
