// What the bench knows of the lockin firmware that the chip model must not:
// its sample period, the interrupt it samples in, and the scale of its
// magnitude output.
#pragma once

#include <cstdint>
#include <string>

#include "adc.h"
#include "clock_figures.h"
#include "clocks.h"
#include "instrument_design.h"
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

// The instrument of one image: the default one, or what a configured
// image's record says (sample period, budget, scale, reference).
struct Firmware {
  design::Design design = design::kDefaultDesign;
  bool configured = false;
  uint64_t SamplePeriodCycles() const { return design.cycles_per_sample; }
  // dac2Code per input count at the reference: the default image's
  // published 15.7, a configured image's designed figure.
  double Dac2PerCount() const { return configured ? design.counts_per_count : kDac2PerCount; }
};
// The instrument of the image at path; false with *error when it cannot be
// read or its record is unsound.
bool ReadFirmware(const std::string& path, Firmware* out, std::string* error);

}  // namespace lockin::bench
