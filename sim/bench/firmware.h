// What the bench knows of the lockin firmware that the chip model must not:
// its sample period, the interrupt it samples in, and the scale of its
// magnitude output.
#pragma once

#include <cstdint>

#include "adc.h"

namespace lockin::bench {

// One sample period in core cycles: 8401 ticks of the 84 MHz timer clock at
// 168 MHz. It is also the interrupt's budget.
inline constexpr uint64_t kSamplePeriodCycles = 16802;
// The exception number of ADC_IRQHandler, whose passes are the samples.
inline constexpr int kSampleException = 16 + board::kAdcIrq;
// dac2Code settles near kDac2Floor + kDac2PerCount × A for an input tone of
// amplitude A counts at the reference frequency.
inline constexpr int32_t kDac2Floor = 128;
inline constexpr double kDac2PerCount = 15.7;
// Cycles that a run from reset allows before its first sample: far above
// the boot's estimated 20 million.
inline constexpr uint64_t kBootAllowanceCycles = 400'000'000;

}  // namespace lockin::bench
