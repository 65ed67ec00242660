// Clock controller: HSE, the main PLL, the bus dividers and the system
// clock switch. Every write changes only its named field.
#pragma once

#include "device_registers.h"
#include "ll_common.h"

inline constexpr uint32_t LL_RCC_PLLSOURCE_HSE = RCC_PLLCFGR_PLLSRC;
inline constexpr uint32_t LL_RCC_PLLM_DIV_8 = 8u;
inline constexpr uint32_t LL_RCC_PLLP_DIV_2 = 0u;
inline constexpr uint32_t LL_RCC_SYSCLK_DIV_1 = 0u;
inline constexpr uint32_t LL_RCC_APB1_DIV_4 = 0x5u << 10;
inline constexpr uint32_t LL_RCC_APB2_DIV_2 = 0x4u << 13;
inline constexpr uint32_t LL_RCC_SYS_CLKSOURCE_PLL = 0x2u;
inline constexpr uint32_t LL_RCC_SYS_CLKSOURCE_STATUS_PLL = 0x2u << 2;

inline void LL_RCC_HSE_Enable(void) { lockin::platform::SetBits(RCC->CR, RCC_CR_HSEON); }

inline uint32_t LL_RCC_HSE_IsReady(void) {
  return (RCC->CR & RCC_CR_HSERDY) == RCC_CR_HSERDY ? 1u : 0u;
}

// Two writes: source, M and N first, then P; Q is left alone. Meant for a
// PLL that is still off.
inline void LL_RCC_PLL_ConfigDomain_SYS(uint32_t Source, uint32_t PLLM, uint32_t PLLN,
                                        uint32_t PLLP_R) {
  lockin::platform::ModifyRegister(RCC->PLLCFGR,
                                   RCC_PLLCFGR_PLLSRC | RCC_PLLCFGR_PLLM | RCC_PLLCFGR_PLLN,
                                   Source | PLLM | (PLLN << RCC_PLLCFGR_PLLN_Pos));
  lockin::platform::ModifyRegister(RCC->PLLCFGR, RCC_PLLCFGR_PLLP, PLLP_R);
}

inline void LL_RCC_PLL_Enable(void) { lockin::platform::SetBits(RCC->CR, RCC_CR_PLLON); }

inline uint32_t LL_RCC_PLL_IsReady(void) {
  return (RCC->CR & RCC_CR_PLLRDY) == RCC_CR_PLLRDY ? 1u : 0u;
}

inline void LL_RCC_SetAHBPrescaler(uint32_t Prescaler) {
  lockin::platform::ModifyRegister(RCC->CFGR, RCC_CFGR_HPRE, Prescaler);
}
inline void LL_RCC_SetAPB1Prescaler(uint32_t Prescaler) {
  lockin::platform::ModifyRegister(RCC->CFGR, RCC_CFGR_PPRE1, Prescaler);
}
inline void LL_RCC_SetAPB2Prescaler(uint32_t Prescaler) {
  lockin::platform::ModifyRegister(RCC->CFGR, RCC_CFGR_PPRE2, Prescaler);
}
inline void LL_RCC_SetSysClkSource(uint32_t Source) {
  lockin::platform::ModifyRegister(RCC->CFGR, RCC_CFGR_SW, Source);
}

// The switch status in place, not shifted down.
inline uint32_t LL_RCC_GetSysClkSource(void) { return RCC->CFGR & RCC_CFGR_SWS; }
