// Cortex-M4 core blocks (NVIC, SCB, SysTick) and the CMSIS-Core functions
// the firmware calls, written from the Armv7-M architecture's register map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device_registers.h"

extern "C" {

inline constexpr uint32_t SCS_BASE = 0xE000E000u;
inline constexpr uint32_t SysTick_BASE = SCS_BASE + 0x0010u;
inline constexpr uint32_t NVIC_BASE = SCS_BASE + 0x0100u;
inline constexpr uint32_t SCB_BASE = SCS_BASE + 0x0D00u;

// The STM32F4 implements the top four bits of each priority byte.
inline constexpr uint32_t __NVIC_PRIO_BITS = 4;

struct NVIC_Type {
  volatile uint32_t ISER[8];
  uint32_t RESERVED0[24];
  volatile uint32_t ICER[8];
  uint32_t RESERVED1[24];
  volatile uint32_t ISPR[8];
  uint32_t RESERVED2[24];
  volatile uint32_t ICPR[8];
  uint32_t RESERVED3[24];
  volatile uint32_t IABR[8];
  uint32_t RESERVED4[56];
  volatile uint8_t IP[240];
  uint32_t RESERVED5[644];
  volatile uint32_t STIR;
};

struct SCB_Type {
  volatile uint32_t CPUID;
  volatile uint32_t ICSR;
  volatile uint32_t VTOR;
  volatile uint32_t AIRCR;
  volatile uint32_t SCR;
  volatile uint32_t CCR;
  volatile uint8_t SHP[12];
  volatile uint32_t SHCSR;
  volatile uint32_t CFSR;
  volatile uint32_t HFSR;
  volatile uint32_t DFSR;
  volatile uint32_t MMFAR;
  volatile uint32_t BFAR;
  volatile uint32_t AFSR;
  volatile uint32_t PFR[2];
  volatile uint32_t DFR;
  volatile uint32_t ADR;
  volatile uint32_t MMFR[4];
  volatile uint32_t ISAR[5];
  uint32_t RESERVED0[5];
  volatile uint32_t CPACR;
};

struct SysTick_Type {
  volatile uint32_t CTRL;
  volatile uint32_t LOAD;
  volatile uint32_t VAL;
  volatile uint32_t CALIB;
};

}  // extern "C"

static_assert(offsetof(NVIC_Type, ICER) == 0x080);
static_assert(offsetof(NVIC_Type, IABR) == 0x200);
static_assert(offsetof(NVIC_Type, IP) == 0x300);
static_assert(offsetof(NVIC_Type, STIR) == 0xE00);
static_assert(offsetof(SCB_Type, VTOR) == 0x08);
static_assert(offsetof(SCB_Type, AIRCR) == 0x0C);
static_assert(offsetof(SCB_Type, SHP) == 0x18);
static_assert(offsetof(SCB_Type, SHCSR) == 0x24);
static_assert(offsetof(SCB_Type, CPACR) == 0x88);
static_assert(offsetof(SysTick_Type, LOAD) == 0x04);
static_assert(offsetof(SysTick_Type, VAL) == 0x08);

#define NVIC (reinterpret_cast<NVIC_Type*>(NVIC_BASE))
#define SCB (reinterpret_cast<SCB_Type*>(SCB_BASE))
#define SysTick (reinterpret_cast<SysTick_Type*>(SysTick_BASE))

// SCB_AIRCR
inline constexpr uint32_t SCB_AIRCR_VECTKEY_Pos = 16;
inline constexpr uint32_t SCB_AIRCR_VECTKEY_Msk = 0xFFFFu << SCB_AIRCR_VECTKEY_Pos;
inline constexpr uint32_t SCB_AIRCR_VECTKEY = 0x05FAu;
inline constexpr uint32_t SCB_AIRCR_PRIGROUP_Pos = 8;
inline constexpr uint32_t SCB_AIRCR_PRIGROUP_Msk = 0x7u << SCB_AIRCR_PRIGROUP_Pos;
// SCB_CPACR: CP10 and CP11, full access
inline constexpr uint32_t SCB_CPACR_CP10_CP11_FULL = 0xFu << 20;
// SysTick_CTRL
inline constexpr uint32_t SysTick_CTRL_ENABLE_Msk = 1u << 0;
inline constexpr uint32_t SysTick_CTRL_TICKINT_Msk = 1u << 1;
inline constexpr uint32_t SysTick_CTRL_CLKSOURCE_Msk = 1u << 2;

// Rewrites only the key and PRIGROUP of AIRCR; the key makes the write take.
inline void __NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  uint32_t reg = SCB->AIRCR;
  reg &= ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
  reg |= (SCB_AIRCR_VECTKEY << SCB_AIRCR_VECTKEY_Pos) |
         ((PriorityGroup & 0x7u) << SCB_AIRCR_PRIGROUP_Pos);
  SCB->AIRCR = reg;
}

inline void NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  __NVIC_SetPriorityGrouping(PriorityGroup);
}

inline uint32_t __NVIC_GetPriorityGrouping(void) {
  return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}

// Splits the implemented priority bits into pre-emption and sub-priority
// the way grouping PriorityGroup does, and packs the two values.
inline constexpr uint32_t NVIC_EncodePriority(uint32_t PriorityGroup,
                                              uint32_t PreemptPriority,
                                              uint32_t SubPriority) {
  const uint32_t group = PriorityGroup & 0x7u;
  const uint32_t preemptBits =
      (7u - group) > __NVIC_PRIO_BITS ? __NVIC_PRIO_BITS : 7u - group;
  const uint32_t subBits =
      (group + __NVIC_PRIO_BITS) < 7u ? 0u : group - 7u + __NVIC_PRIO_BITS;
  return ((PreemptPriority & ((1u << preemptBits) - 1u)) << subBits) |
         (SubPriority & ((1u << subBits) - 1u));
}

// Device interrupts only (non-negative numbers): the value goes into the
// implemented top bits of the interrupt's priority byte.
inline void __NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
  const int32_t n = static_cast<int32_t>(IRQn);
  if (n >= 0) {
    NVIC->IP[n] = static_cast<uint8_t>((priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu);
  }
}

inline void __NVIC_EnableIRQ(IRQn_Type IRQn) {
  const int32_t n = static_cast<int32_t>(IRQn);
  if (n >= 0) {
    NVIC->ISER[static_cast<uint32_t>(n) >> 5] = 1u << (static_cast<uint32_t>(n) & 0x1Fu);
  }
}
