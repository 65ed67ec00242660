// DAC channels. LL_DAC_Init changes a channel only while it is off and
// reports ERROR otherwise.
#pragma once

#include "device_registers.h"
#include "ll_common.h"

// Channel constants. Bit 4 is the channel's field-group offset in DAC CR
// (0 or 16 bits up); the other bits identify the channel and the offsets of
// its data registers, which nothing here needs.
inline constexpr uint32_t LL_DAC_CHANNEL_1 = 0x02100001u;
inline constexpr uint32_t LL_DAC_CHANNEL_2 = 0x15430012u;

inline constexpr uint32_t LL_DAC_TRIG_SOFTWARE = DAC_CR_TSEL1;  // TSEL = 111
inline constexpr uint32_t LL_DAC_WAVE_AUTO_GENERATION_NONE = 0u;
inline constexpr uint32_t LL_DAC_NOISE_LFSR_UNMASK_BIT0 = 0u;
inline constexpr uint32_t LL_DAC_TRIANGLE_AMPLITUDE_1 = 0u;
inline constexpr uint32_t LL_DAC_OUTPUT_BUFFER_ENABLE = 0u;

extern "C" {
struct LL_DAC_InitTypeDef {
  uint32_t TriggerSource;
  uint32_t WaveAutoGeneration;
  uint32_t WaveAutoGenerationConfig;
  uint32_t OutputBuffer;
};
}

namespace lockin::platform {
inline constexpr uint32_t DacFieldShift(uint32_t DAC_Channel) { return DAC_Channel & 0x10u; }
}  // namespace lockin::platform

static_assert(lockin::platform::DacFieldShift(LL_DAC_CHANNEL_1) == 0u);
static_assert(lockin::platform::DacFieldShift(LL_DAC_CHANNEL_2) == 16u);

// With wave generation off only TSEL, WAVE and BOFF are rewritten; EN, TEN,
// MAMP and DMAEN are left as they are.
inline ErrorStatus LL_DAC_Init(DAC_TypeDef* DACx, uint32_t DAC_Channel,
                               const LL_DAC_InitTypeDef* init) {
  using namespace lockin::platform;
  const uint32_t shift = DacFieldShift(DAC_Channel);
  if ((DACx->CR & (DAC_CR_EN1 << shift)) != 0u) {
    return ERROR;
  }
  if (init->WaveAutoGeneration != LL_DAC_WAVE_AUTO_GENERATION_NONE) {
    ModifyRegister(DACx->CR, (DAC_CR_TSEL1 | DAC_CR_WAVE1 | DAC_CR_MAMP1 | DAC_CR_BOFF1) << shift,
                   (init->TriggerSource | init->WaveAutoGeneration |
                    init->WaveAutoGenerationConfig | init->OutputBuffer)
                       << shift);
  } else {
    ModifyRegister(DACx->CR, (DAC_CR_TSEL1 | DAC_CR_WAVE1 | DAC_CR_BOFF1) << shift,
                   (init->TriggerSource | LL_DAC_WAVE_AUTO_GENERATION_NONE | init->OutputBuffer)
                       << shift);
  }
  return SUCCESS;
}

inline void LL_DAC_Enable(DAC_TypeDef* DACx, uint32_t DAC_Channel) {
  lockin::platform::SetBits(DACx->CR, DAC_CR_EN1 << lockin::platform::DacFieldShift(DAC_Channel));
}
