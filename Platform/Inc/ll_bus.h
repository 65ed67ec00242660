// Peripheral interface clocks: the enable bits of RCC AHB1ENR, APB1ENR and
// APB2ENR. Each enable reads the register back, so the peripheral is usable
// as soon as the call returns.
#pragma once

#include "device_registers.h"
#include "ll_common.h"

inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOA = RCC_AHB1ENR_GPIOAEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOB = RCC_AHB1ENR_GPIOBEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOC = RCC_AHB1ENR_GPIOCEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOD = RCC_AHB1ENR_GPIODEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOE = RCC_AHB1ENR_GPIOEEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOH = RCC_AHB1ENR_GPIOHEN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_TIM5 = RCC_APB1ENR_TIM5EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_PWR = RCC_APB1ENR_PWREN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_DAC1 = RCC_APB1ENR_DACEN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_ADC1 = RCC_APB2ENR_ADC1EN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_ADC2 = RCC_APB2ENR_ADC2EN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_SYSCFG = RCC_APB2ENR_SYSCFGEN;

namespace lockin::platform {
inline void EnableClockAndReadBack(volatile uint32_t& enableRegister, uint32_t periphs) {
  SetBits(enableRegister, periphs);
  // The read-back delays the caller until the clock has reached the block.
  const uint32_t readBack = enableRegister & periphs;
  (void)readBack;
}
}  // namespace lockin::platform

inline void LL_AHB1_GRP1_EnableClock(uint32_t Periphs) {
  lockin::platform::EnableClockAndReadBack(RCC->AHB1ENR, Periphs);
}
inline void LL_APB1_GRP1_EnableClock(uint32_t Periphs) {
  lockin::platform::EnableClockAndReadBack(RCC->APB1ENR, Periphs);
}
inline void LL_APB2_GRP1_EnableClock(uint32_t Periphs) {
  lockin::platform::EnableClockAndReadBack(RCC->APB2ENR, Periphs);
}
