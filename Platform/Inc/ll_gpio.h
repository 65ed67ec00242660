// GPIO pin configuration and the set/reset register.
#pragma once

#include "device_registers.h"
#include "ll_common.h"

inline constexpr uint32_t LL_GPIO_PIN_0 = 1u << 0;
inline constexpr uint32_t LL_GPIO_PIN_1 = 1u << 1;
inline constexpr uint32_t LL_GPIO_PIN_2 = 1u << 2;
inline constexpr uint32_t LL_GPIO_PIN_3 = 1u << 3;
inline constexpr uint32_t LL_GPIO_PIN_4 = 1u << 4;
inline constexpr uint32_t LL_GPIO_PIN_5 = 1u << 5;
inline constexpr uint32_t LL_GPIO_PIN_6 = 1u << 6;
inline constexpr uint32_t LL_GPIO_PIN_7 = 1u << 7;
inline constexpr uint32_t LL_GPIO_PIN_8 = 1u << 8;
inline constexpr uint32_t LL_GPIO_PIN_9 = 1u << 9;
inline constexpr uint32_t LL_GPIO_PIN_10 = 1u << 10;
inline constexpr uint32_t LL_GPIO_PIN_11 = 1u << 11;
inline constexpr uint32_t LL_GPIO_PIN_12 = 1u << 12;
inline constexpr uint32_t LL_GPIO_PIN_13 = 1u << 13;
inline constexpr uint32_t LL_GPIO_PIN_14 = 1u << 14;
inline constexpr uint32_t LL_GPIO_PIN_15 = 1u << 15;

// Field values as they go into MODER, OSPEEDR, OTYPER and PUPDR.
inline constexpr uint32_t LL_GPIO_MODE_INPUT = 0u;
inline constexpr uint32_t LL_GPIO_MODE_OUTPUT = 1u;
inline constexpr uint32_t LL_GPIO_MODE_ALTERNATE = 2u;
inline constexpr uint32_t LL_GPIO_MODE_ANALOG = 3u;
inline constexpr uint32_t LL_GPIO_SPEED_FREQ_LOW = 0u;
inline constexpr uint32_t LL_GPIO_SPEED_FREQ_MEDIUM = 1u;
inline constexpr uint32_t LL_GPIO_SPEED_FREQ_HIGH = 2u;
inline constexpr uint32_t LL_GPIO_SPEED_FREQ_VERY_HIGH = 3u;
inline constexpr uint32_t LL_GPIO_OUTPUT_PUSHPULL = 0u;
inline constexpr uint32_t LL_GPIO_OUTPUT_OPENDRAIN = 1u;
inline constexpr uint32_t LL_GPIO_PULL_NO = 0u;
inline constexpr uint32_t LL_GPIO_PULL_UP = 1u;
inline constexpr uint32_t LL_GPIO_PULL_DOWN = 2u;
inline constexpr uint32_t LL_GPIO_AF_0 = 0u;

extern "C" {
struct LL_GPIO_InitTypeDef {
  uint32_t Pin;
  uint32_t Mode;
  uint32_t Speed;
  uint32_t OutputType;
  uint32_t Pull;
  uint32_t Alternate;
};
}

// One write to BSRR: the output bits of PinMask become 0, no other pin moves.
inline void LL_GPIO_ResetOutputPin(GPIO_TypeDef* GPIOx, uint32_t PinMask) {
  GPIOx->BSRR = PinMask << 16;
}

// Applies the record to each pin in Pin, lowest first. Speed and output
// type apply to output and alternate pins only, the alternate function to
// alternate pins only; the mode is written last. The record is not changed.
inline ErrorStatus LL_GPIO_Init(GPIO_TypeDef* GPIOx, const LL_GPIO_InitTypeDef* init) {
  using lockin::platform::ModifyRegister;
  for (uint32_t pin = 0; pin < 16u; ++pin) {
    if ((init->Pin & (1u << pin)) == 0u) {
      continue;
    }
    const uint32_t twoBitShift = 2u * pin;
    if (init->Mode == LL_GPIO_MODE_OUTPUT || init->Mode == LL_GPIO_MODE_ALTERNATE) {
      ModifyRegister(GPIOx->OSPEEDR, 0x3u << twoBitShift, init->Speed << twoBitShift);
      ModifyRegister(GPIOx->OTYPER, 1u << pin, init->OutputType << pin);
    }
    ModifyRegister(GPIOx->PUPDR, 0x3u << twoBitShift, init->Pull << twoBitShift);
    if (init->Mode == LL_GPIO_MODE_ALTERNATE) {
      const uint32_t fourBitShift = 4u * (pin & 0x7u);
      volatile uint32_t& afr = pin < 8u ? GPIOx->AFRL : GPIOx->AFRH;
      ModifyRegister(afr, 0xFu << fourBitShift, init->Alternate << fourBitShift);
    }
    ModifyRegister(GPIOx->MODER, 0x3u << twoBitShift, init->Mode << twoBitShift);
  }
  return SUCCESS;
}
