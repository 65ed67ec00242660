// ADC converters and their common block. The initialisation operations
// change a converter only while it is off and report ERROR otherwise.
#pragma once

#include "device_registers.h"
#include "ll_common.h"

inline constexpr uint32_t LL_ADC_RESOLUTION_12B = 0u;
inline constexpr uint32_t LL_ADC_DATA_ALIGN_RIGHT = 0u;
inline constexpr uint32_t LL_ADC_SEQ_SCAN_DISABLE = 0u;

inline constexpr uint32_t LL_ADC_REG_TRIG_SOFTWARE = 0u;
// EXTSEL = 1010 (TIM5 CC1 event) together with the rising edge.
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM5_CH1 = (0xAu << 24) | (0x1u << 28);
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_RISING = 0x1u << 28;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_DISABLE = 0u;
inline constexpr uint32_t LL_ADC_REG_SEQ_DISCONT_DISABLE = 0u;
inline constexpr uint32_t LL_ADC_REG_CONV_SINGLE = 0u;
inline constexpr uint32_t LL_ADC_REG_DMA_TRANSFER_NONE = 0u;
inline constexpr uint32_t LL_ADC_REG_FLAG_EOC_UNITARY_CONV = ADC_CR2_EOCS;

inline constexpr uint32_t LL_ADC_CLOCK_SYNC_PCLK_DIV4 = 0x1u << 16;
inline constexpr uint32_t LL_ADC_MULTI_INDEPENDENT = 0u;
inline constexpr uint32_t LL_ADC_MULTI_DUAL_REG_SIMULT = 0x6u;
inline constexpr uint32_t LL_ADC_MULTI_REG_DMA_EACH_ADC = 0u;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_5CYCLES = 0u;

// Channel constants: channel number in bits 4:0, the bit position of its
// sampling-time field in bits 24:20, and bit 25 set when that field is in
// SMPR2 (channels 0 to 9) rather than SMPR1.
inline constexpr uint32_t LL_ADC_CHANNEL_1 = (1u << 25) | (3u << 20) | 1u;
inline constexpr uint32_t LL_ADC_CHANNEL_2 = (1u << 25) | (6u << 20) | 2u;
// Rank constants: the bit position of the SQx field in bits 4:0, and in
// bits 9:8 which of SQR1, SQR2, SQR3 holds it (0, 1, 2).
inline constexpr uint32_t LL_ADC_REG_RANK_1 = (2u << 8) | 0u;
inline constexpr uint32_t LL_ADC_SAMPLINGTIME_3CYCLES = 0u;

extern "C" {
struct LL_ADC_InitTypeDef {
  uint32_t Resolution;
  uint32_t DataAlignment;
  uint32_t SequencersScanMode;
};

struct LL_ADC_REG_InitTypeDef {
  uint32_t TriggerSource;
  uint32_t SequencerLength;
  uint32_t SequencerDiscont;
  uint32_t ContinuousMode;
  uint32_t DMATransfer;
};

struct LL_ADC_CommonInitTypeDef {
  uint32_t CommonClock;
  uint32_t Multimode;
  uint32_t MultiDMATransfer;
  uint32_t MultiTwoSamplingDelay;
};
}

// The common block that serves ADCx (one for all three converters).
inline ADC_Common_TypeDef* __LL_ADC_COMMON_INSTANCE(ADC_TypeDef* ADCx) {
  (void)ADCx;
  return ADC123_COMMON;
}

namespace lockin::platform {
inline bool AdcIsEnabled(const ADC_TypeDef* ADCx) { return (ADCx->CR2 & ADC_CR2_ADON) != 0u; }

// ADC1, ADC2 and ADC3 lie 0x300, 0x200 and 0x100 bytes below their common
// block, so the converters are found from the instance passed in.
inline const ADC_TypeDef* AdcOfCommon(const ADC_Common_TypeDef* common, uint32_t adcNumber) {
  return reinterpret_cast<const ADC_TypeDef*>(reinterpret_cast<uintptr_t>(common) -
                                              (ADC123_COMMON_BASE - ADC1_BASE) +
                                              (adcNumber - 1u) * (ADC2_BASE - ADC1_BASE));
}
}  // namespace lockin::platform

inline ErrorStatus LL_ADC_Init(ADC_TypeDef* ADCx, const LL_ADC_InitTypeDef* init) {
  using namespace lockin::platform;
  if (AdcIsEnabled(ADCx)) {
    return ERROR;
  }
  ModifyRegister(ADCx->CR1, ADC_CR1_RES | ADC_CR1_SCAN, init->Resolution | init->SequencersScanMode);
  ModifyRegister(ADCx->CR2, ADC_CR2_ALIGN, init->DataAlignment);
  return SUCCESS;
}

// The edge part of TriggerSource is not applied: the trigger stays disarmed
// until LL_ADC_REG_StartConversionExtTrig.
inline ErrorStatus LL_ADC_REG_Init(ADC_TypeDef* ADCx, const LL_ADC_REG_InitTypeDef* init) {
  using namespace lockin::platform;
  if (AdcIsEnabled(ADCx)) {
    return ERROR;
  }
  if (init->SequencerLength != LL_ADC_REG_SEQ_SCAN_DISABLE) {
    ModifyRegister(ADCx->CR1, ADC_CR1_DISCEN | ADC_CR1_DISCNUM, init->SequencerDiscont);
  } else {
    ClearBits(ADCx->CR1, ADC_CR1_DISCEN | ADC_CR1_DISCNUM);
  }
  ModifyRegister(ADCx->CR2, ADC_CR2_EXTSEL | ADC_CR2_EXTEN | ADC_CR2_CONT | ADC_CR2_DMA | ADC_CR2_DDS,
                 (init->TriggerSource & ADC_CR2_EXTSEL) | init->ContinuousMode | init->DMATransfer);
  ModifyRegister(ADCx->SQR1, ADC_SQR1_L, init->SequencerLength);
  return SUCCESS;
}

// Acts only while all three converters are off.
inline ErrorStatus LL_ADC_CommonInit(ADC_Common_TypeDef* ADCxy_COMMON,
                                     const LL_ADC_CommonInitTypeDef* init) {
  using namespace lockin::platform;
  for (uint32_t adc = 1; adc <= 3u; ++adc) {
    if (AdcIsEnabled(AdcOfCommon(ADCxy_COMMON, adc))) {
      return ERROR;
    }
  }
  if (init->Multimode != LL_ADC_MULTI_INDEPENDENT) {
    ModifyRegister(ADCxy_COMMON->CCR,
                   ADC_CCR_ADCPRE | ADC_CCR_MULTI | ADC_CCR_DMA | ADC_CCR_DDS | ADC_CCR_DELAY,
                   init->CommonClock | init->Multimode | init->MultiDMATransfer |
                       init->MultiTwoSamplingDelay);
  } else {
    ModifyRegister(ADCxy_COMMON->CCR, ADC_CCR_ADCPRE | ADC_CCR_MULTI,
                   init->CommonClock | LL_ADC_MULTI_INDEPENDENT);
  }
  return SUCCESS;
}

inline void LL_ADC_REG_SetFlagEndOfConversion(ADC_TypeDef* ADCx, uint32_t EocSelection) {
  lockin::platform::ModifyRegister(ADCx->CR2, ADC_CR2_EOCS, EocSelection);
}

inline void LL_ADC_REG_StartConversionExtTrig(ADC_TypeDef* ADCx, uint32_t ExternalTriggerEdge) {
  lockin::platform::SetBits(ADCx->CR2, ExternalTriggerEdge);
}

inline void LL_ADC_REG_SetSequencerRanks(ADC_TypeDef* ADCx, uint32_t Rank, uint32_t Channel) {
  volatile uint32_t* const sqr = &ADCx->SQR1 + ((Rank >> 8) & 0x3u);
  const uint32_t shift = Rank & 0x1Fu;
  lockin::platform::ModifyRegister(*sqr, ADC_SQR_SQ_FIELD << shift, (Channel & ADC_SQR_SQ_FIELD) << shift);
}

inline void LL_ADC_SetChannelSamplingTime(ADC_TypeDef* ADCx, uint32_t Channel,
                                          uint32_t SamplingTime) {
  volatile uint32_t& smpr = (Channel & (1u << 25)) != 0u ? ADCx->SMPR2 : ADCx->SMPR1;
  const uint32_t shift = (Channel >> 20) & 0x1Fu;
  lockin::platform::ModifyRegister(smpr, ADC_SMPR_SMP_FIELD << shift, SamplingTime << shift);
}

inline void LL_ADC_Enable(ADC_TypeDef* ADCx) { lockin::platform::SetBits(ADCx->CR2, ADC_CR2_ADON); }

inline void LL_ADC_EnableIT_EOCS(ADC_TypeDef* ADCx) {
  lockin::platform::SetBits(ADCx->CR1, ADC_CR1_EOCIE);
}
