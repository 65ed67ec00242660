// The ADC conversion interrupt and the core exception handlers.
#include "stm32f4xx_it.h"

#include "adc_service.h"
#include "dd.h"
#include "main.h"

namespace {

// The interrupt's six hardware accesses, each one direct word access.
struct RegisterIo {
  void SetMarker() { GPIOE->BSRR = GPIO_BSRR_BS8; }
  uint32_t ReadAdc1Data() { return ADC1->DR; }
  uint32_t ReadAdc2Data() { return ADC2->DR; }
  void WriteDac1(uint32_t code) { DAC->DHR12R1 = code; }
  void WriteDac2(uint32_t code) { DAC->DHR12R2 = code; }
  void ClearMarker() { GPIOE->BSRR = GPIO_BSRR_BR8; }
};

// A fault ends the system's work: stay here until reset.
[[noreturn]] inline void StopHere() {
  for (;;) {
    __asm volatile("");
  }
}

}  // namespace

extern "C" {

void NMI_Handler(void) {}

void HardFault_Handler(void) { StopHere(); }

void MemManage_Handler(void) { StopHere(); }

void BusFault_Handler(void) { StopHere(); }

void UsageFault_Handler(void) { StopHere(); }

void SVC_Handler(void) {}

void DebugMon_Handler(void) {}

void PendSV_Handler(void) {}

void SysTick_Handler(void) {}

// Starts a 128-bit flash line: with prefetch and caches off, each line the
// pass opens costs the wait states, so the alignment keeps the count of lines
// at its least and the pass's cost from moving when code before it grows.
__attribute__((aligned(16))) void ADC_IRQHandler(void) {
  RegisterIo io;
  lockin::ServeAdcConversion(io);
}

}  // extern "C"
