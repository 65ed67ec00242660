// Flash wait states, regulator voltage scaling, the SysTick time base and
// the record of the core clock.
#pragma once

#include "cortex_m4.h"
#include "device_registers.h"
#include "ll_common.h"

extern "C" {
// Core clock in Hz (defined by the system module).
extern uint32_t SystemCoreClock;
}

inline constexpr uint32_t LL_FLASH_LATENCY_5 = 5u;
inline constexpr uint32_t LL_PWR_REGU_VOLTAGE_SCALE1 = PWR_CR_VOS;

inline void LL_FLASH_SetLatency(uint32_t Latency) {
  lockin::platform::ModifyRegister(FLASH->ACR, FLASH_ACR_LATENCY, Latency);
}

inline uint32_t LL_FLASH_GetLatency(void) { return FLASH->ACR & FLASH_ACR_LATENCY; }

inline void LL_PWR_SetRegulVoltageScaling(uint32_t VoltageScaling) {
  lockin::platform::ModifyRegister(PWR->CR, PWR_CR_VOS, VoltageScaling);
}

// SysTick counts the processor clock and wraps Ticks times a second; its
// interrupt stays off. LOAD, VAL and CTRL are written whole, in that order.
inline void LL_InitTick(uint32_t HCLKFrequency, uint32_t Ticks) {
  SysTick->LOAD = HCLKFrequency / Ticks - 1u;
  SysTick->VAL = 0u;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk;
}

inline void LL_Init1msTick(uint32_t HCLKFrequency) { LL_InitTick(HCLKFrequency, 1000u); }

inline void LL_SetSystemCoreClock(uint32_t HCLKFrequency) { SystemCoreClock = HCLKFrequency; }
