// What the bench knows of the lockin firmware that the chip model must not:
// its sample period, the interrupt it samples in, and the scale of its
// magnitude output.
#pragma once

#include <cstdint>

#include "adc.h"
#include "clock_figures.h"
#include "clocks.h"
#include "signal_chain.h"

namespace lockin::bench {

// One sample period in core cycles: 8401 ticks of the 84 MHz timer clock at
// 168 MHz. It is also the interrupt's budget.
inline constexpr uint64_t kSamplePeriodCycles = clocks::kCyclesPerSample;
// The chip model's oscillators are the ones the firmware's clock tree
// starts from.
static_assert(board::kHseHz == clocks::kHseHz && board::kHsiHz == clocks::kHsiHz);
// The exception number of ADC_IRQHandler, whose passes are the samples.
inline constexpr int kSampleException = 16 + board::kAdcIrq;
// dac2Code settles near kDac2Floor + kDac2PerCount × A for an input tone of
// amplitude A counts at the reference frequency.
inline constexpr int32_t kDac2Floor = kDac2Offset;
inline constexpr double kDac2PerCount = 15.7;
// Cycles that a run from reset allows before its first sample: far above
// the boot's estimated 20 million.
inline constexpr uint64_t kBootAllowanceCycles = 400'000'000;

}  // namespace lockin::bench
