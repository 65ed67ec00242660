// Core set-up that runs from the reset entry before anything else: opens
// the floating-point unit and points the vector table at flash.
#include <cstdint>

#include "platform.h"

namespace {
constexpr uint32_t VECT_TAB_OFFSET = 0x00u;
}

extern "C" {

// HSI drives the core from reset until the clock set-up switches to the PLL.
uint32_t SystemCoreClock = HSI_VALUE;

void SystemInit(void) {
  SCB->CPACR = SCB->CPACR | SCB_CPACR_CP10_CP11_FULL;
  // The new access rights must be in force before the first FPU instruction.
  __asm volatile("dsb\n\tisb" ::: "memory");
  SCB->VTOR = FLASH_BASE | VECT_TAB_OFFSET;
}

}  // extern "C"
