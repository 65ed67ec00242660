// General-purpose timer operations (TIM5 here).
#pragma once

#include <bit>

#include "device_registers.h"
#include "ll_common.h"

inline constexpr uint32_t LL_TIM_COUNTERMODE_UP = 0u;
inline constexpr uint32_t LL_TIM_CLOCKDIVISION_DIV1 = 0u;
inline constexpr uint32_t LL_TIM_CLOCKSOURCE_INTERNAL = 0u;
inline constexpr uint32_t LL_TIM_OCMODE_PWM1 = 0x6u << 4;  // OC1M = 110
inline constexpr uint32_t LL_TIM_OCSTATE_DISABLE = 0u;
inline constexpr uint32_t LL_TIM_OCPOLARITY_HIGH = 0u;
inline constexpr uint32_t LL_TIM_OCIDLESTATE_LOW = 0u;
inline constexpr uint32_t LL_TIM_TRGO_UPDATE = 0x2u << 4;  // MMS = 010
// Channel constants are the channel's CCxE bit in CCER.
inline constexpr uint32_t LL_TIM_CHANNEL_CH1 = TIM_CCER_CC1E;

extern "C" {
struct LL_TIM_InitTypeDef {
  uint16_t Prescaler;
  uint32_t CounterMode;
  uint32_t Autoreload;
  uint32_t ClockDivision;
  uint8_t RepetitionCounter;
};

struct LL_TIM_OC_InitTypeDef {
  uint32_t OCMode;
  uint32_t OCState;
  uint32_t OCNState;
  uint32_t CompareValue;
  uint32_t OCPolarity;
  uint32_t OCNPolarity;
  uint32_t OCIdleState;
  uint32_t OCNIdleState;
};
}

namespace lockin::platform {
// Channels 1 to 4 have their CCER group 4 bits apart and their CCMR group
// 8 bits apart, two channels per CCMR register.
inline uint32_t TimChannelIndex(uint32_t Channel) {
  return static_cast<uint32_t>(std::countr_zero(Channel)) / 4u;
}
inline volatile uint32_t& TimCcmr(TIM_TypeDef* TIMx, uint32_t index) {
  return index < 2u ? TIMx->CCMR1 : TIMx->CCMR2;
}
inline uint32_t TimCcmrShift(uint32_t index) { return (index & 1u) * 8u; }
}  // namespace lockin::platform

// Counter mode and clock division into CR1 (other bits kept), then ARR and
// PSC, then an update event that loads the prescaler at once. TIM5 has no
// repetition counter, so RepetitionCounter is not applied.
inline ErrorStatus LL_TIM_Init(TIM_TypeDef* TIMx, const LL_TIM_InitTypeDef* init) {
  uint32_t cr1 = TIMx->CR1;
  cr1 = (cr1 & ~(TIM_CR1_DIR | TIM_CR1_CMS)) | init->CounterMode;
  cr1 = (cr1 & ~TIM_CR1_CKD) | init->ClockDivision;
  TIMx->CR1 = cr1;
  TIMx->ARR = init->Autoreload;
  TIMx->PSC = init->Prescaler;
  TIMx->EGR = TIM_EGR_UG;
  return SUCCESS;
}

inline void LL_TIM_DisableARRPreload(TIM_TypeDef* TIMx) {
  lockin::platform::ClearBits(TIMx->CR1, TIM_CR1_ARPE);
}

inline void LL_TIM_SetClockSource(TIM_TypeDef* TIMx, uint32_t ClockSource) {
  lockin::platform::ModifyRegister(TIMx->SMCR, TIM_SMCR_SMS | TIM_SMCR_ECE, ClockSource);
}

inline void LL_TIM_OC_EnablePreload(TIM_TypeDef* TIMx, uint32_t Channel) {
  using namespace lockin::platform;
  const uint32_t index = TimChannelIndex(Channel);
  SetBits(TimCcmr(TIMx, index), TIM_CCMR1_OC1PE << TimCcmrShift(index));
}

inline void LL_TIM_OC_DisableFast(TIM_TypeDef* TIMx, uint32_t Channel) {
  using namespace lockin::platform;
  const uint32_t index = TimChannelIndex(Channel);
  ClearBits(TimCcmr(TIMx, index), TIM_CCMR1_OC1FE << TimCcmrShift(index));
}

// Channel off first; then CCxS = output and OCxM = OCMode (preload and fast
// bits kept), CR2 written back as read, the compare value, and last CCER
// with the polarity and state. The complementary-output and idle-state
// fields exist on TIM1 and TIM8 only and are not applied here.
inline ErrorStatus LL_TIM_OC_Init(TIM_TypeDef* TIMx, uint32_t Channel,
                                  const LL_TIM_OC_InitTypeDef* init) {
  using namespace lockin::platform;
  const uint32_t index = TimChannelIndex(Channel);
  const uint32_t ccerShift = 4u * index;
  const uint32_t ccmrShift = TimCcmrShift(index);

  ClearBits(TIMx->CCER, TIM_CCER_CC1E << ccerShift);
  uint32_t ccer = TIMx->CCER;
  const uint32_t cr2 = TIMx->CR2;
  volatile uint32_t& ccmrRegister = TimCcmr(TIMx, index);
  uint32_t ccmr = ccmrRegister;

  ccmr &= ~((TIM_CCMR1_CC1S | TIM_CCMR1_OC1M) << ccmrShift);
  ccmr |= init->OCMode << ccmrShift;
  ccer &= ~((TIM_CCER_CC1P | TIM_CCER_CC1E) << ccerShift);
  ccer |= (init->OCPolarity | init->OCState) << ccerShift;

  ccmrRegister = ccmr;
  TIMx->CR2 = cr2;
  (&TIMx->CCR1)[index] = init->CompareValue;
  TIMx->CCER = ccer;
  return SUCCESS;
}

inline void LL_TIM_SetTriggerOutput(TIM_TypeDef* TIMx, uint32_t TimerSynchronization) {
  lockin::platform::ModifyRegister(TIMx->CR2, TIM_CR2_MMS, TimerSynchronization);
}

inline void LL_TIM_DisableMasterSlaveMode(TIM_TypeDef* TIMx) {
  lockin::platform::ClearBits(TIMx->SMCR, TIM_SMCR_MSM);
}

inline void LL_TIM_CC_EnableChannel(TIM_TypeDef* TIMx, uint32_t Channels) {
  lockin::platform::SetBits(TIMx->CCER, Channels);
}

inline void LL_TIM_EnableCounter(TIM_TypeDef* TIMx) {
  lockin::platform::SetBits(TIMx->CR1, TIM_CR1_CEN);
}
