// The platform layer's constants, instances and register addresses against
// the values the firmware's set-up relies on (reference-manual facts).
#include <gtest/gtest.h>

#include <cstdint>

#include "main.h"
#include "memory_map.h"
#include "platform.h"

namespace {

// Checks the platform headers by turning each constant, peripheral pointer and register address
// into a row of name, actual and expected value, and comparing the rows in a loop. Three macros
// build the rows and take the name from the source text, so a failure shows which symbol is wrong.
// The addresses are only computed, from pointer values or from a base plus a field offset, so no
// register is read or written and the tests need no hardware. Two tests work without rows: one
// compares the memory map with the virtual board's, the other calls the priority encoder with
// worked inputs.
struct Constant {
  const char* name;
  // 64 bits hold the 32-bit constants as well as a host pointer, so a wrong upper half would show
  // up and not be cut off.
  uint64_t actual;
  uint64_t expected;
};

// #name keeps the spelling as written, even for an expression such as two masks joined with |. The
// cast is needed because brace initialisation rejects narrowing and some values are enumerators or
// signed. A negative value would widen to a huge 64-bit number and so fail to match a 32-bit one.
#define CONSTANT(name, expected) Constant{#name, static_cast<uint64_t>(name), expected}

TEST(PlatformConstants, OperationArguments) {
  // The expected numbers are the encodings that go into register fields, not the quantities in the
  // names: LL_RCC_PLLP_DIV_2 is 0, yet LL_RCC_PLLM_DIV_8 is 8. They are written as literals, so a
  // changed header cannot move both sides together. In GPIO_BSRR the set bit for pin 8 is bit 8
  // and the reset bit is 16 places higher, bit 24, which gives 0x01000000.
  const Constant constants[] = {
      // bus clocks
      CONSTANT(LL_APB2_GRP1_PERIPH_SYSCFG, 0x00004000),
      CONSTANT(LL_APB1_GRP1_PERIPH_PWR, 0x10000000),
      CONSTANT(LL_APB2_GRP1_PERIPH_ADC1, 0x100),
      CONSTANT(LL_APB2_GRP1_PERIPH_ADC2, 0x200),
      CONSTANT(LL_APB1_GRP1_PERIPH_DAC1, 0x20000000),
      CONSTANT(LL_APB1_GRP1_PERIPH_TIM5, 0x8),
      CONSTANT(LL_AHB1_GRP1_PERIPH_GPIOA, 0x1),
      CONSTANT(LL_AHB1_GRP1_PERIPH_GPIOB, 0x2),
      CONSTANT(LL_AHB1_GRP1_PERIPH_GPIOC, 0x4),
      CONSTANT(LL_AHB1_GRP1_PERIPH_GPIOD, 0x8),
      CONSTANT(LL_AHB1_GRP1_PERIPH_GPIOE, 0x10),
      CONSTANT(LL_AHB1_GRP1_PERIPH_GPIOH, 0x80),
      // core
      CONSTANT(NVIC_PRIORITYGROUP_0, 7),
      CONSTANT(ADC_IRQn, 18),
      CONSTANT(__NVIC_PRIO_BITS, 4),
      CONSTANT(SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk, 5),
      CONSTANT(SysTick_CTRL_TICKINT_Msk, 2),
      CONSTANT(SCB_CPACR_CP10_CP11_FULL, 0x00F00000),
      // clocks, flash, power
      CONSTANT(LL_FLASH_LATENCY_5, 5),
      CONSTANT(LL_PWR_REGU_VOLTAGE_SCALE1, 0x4000),
      CONSTANT(LL_RCC_PLLSOURCE_HSE, 0x400000),
      CONSTANT(LL_RCC_PLLM_DIV_8, 8),
      CONSTANT(LL_RCC_PLLP_DIV_2, 0),
      CONSTANT(LL_RCC_SYSCLK_DIV_1, 0),
      CONSTANT(LL_RCC_APB1_DIV_4, 0x1400),
      CONSTANT(LL_RCC_APB2_DIV_2, 0x8000),
      CONSTANT(LL_RCC_SYS_CLKSOURCE_PLL, 2),
      CONSTANT(LL_RCC_SYS_CLKSOURCE_STATUS_PLL, 8),
      // GPIO
      CONSTANT(LL_GPIO_PIN_1, 0x2),
      CONSTANT(LL_GPIO_PIN_2, 0x4),
      CONSTANT(LL_GPIO_PIN_4 | LL_GPIO_PIN_5, 0x30),
      CONSTANT(LL_GPIO_PIN_8, 0x100),
      CONSTANT(LL_GPIO_PIN_12 | LL_GPIO_PIN_13 | LL_GPIO_PIN_14 | LL_GPIO_PIN_15, 0xF000),
      CONSTANT(LL_GPIO_MODE_INPUT, 0),
      CONSTANT(LL_GPIO_MODE_OUTPUT, 1),
      CONSTANT(LL_GPIO_MODE_ALTERNATE, 2),
      CONSTANT(LL_GPIO_MODE_ANALOG, 3),
      CONSTANT(LL_GPIO_SPEED_FREQ_LOW, 0),
      CONSTANT(LL_GPIO_SPEED_FREQ_VERY_HIGH, 3),
      CONSTANT(LL_GPIO_OUTPUT_PUSHPULL, 0),
      CONSTANT(LL_GPIO_OUTPUT_OPENDRAIN, 1),
      CONSTANT(LL_GPIO_PULL_NO, 0),
      CONSTANT(LL_GPIO_PULL_UP, 1),
      CONSTANT(LL_GPIO_PULL_DOWN, 2),
      CONSTANT(GPIO_BSRR_BS8, 0x00000100),
      CONSTANT(GPIO_BSRR_BR8, 0x01000000),
      // ADC
      CONSTANT(LL_ADC_RESOLUTION_12B, 0),
      CONSTANT(LL_ADC_DATA_ALIGN_RIGHT, 0),
      CONSTANT(LL_ADC_SEQ_SCAN_DISABLE, 0),
      CONSTANT(LL_ADC_REG_TRIG_EXT_TIM5_CH1, 0x1A000000),
      CONSTANT(LL_ADC_REG_TRIG_SOFTWARE, 0),
      CONSTANT(LL_ADC_REG_TRIG_EXT_RISING, 0x10000000),
      CONSTANT(LL_ADC_REG_FLAG_EOC_UNITARY_CONV, 0x400),
      CONSTANT(LL_ADC_CLOCK_SYNC_PCLK_DIV4, 0x10000),
      CONSTANT(LL_ADC_MULTI_DUAL_REG_SIMULT, 6),
      CONSTANT(LL_ADC_MULTI_REG_DMA_EACH_ADC, 0),
      CONSTANT(LL_ADC_MULTI_TWOSMP_DELAY_5CYCLES, 0),
      CONSTANT(LL_ADC_CHANNEL_1, 0x2300001),
      CONSTANT(LL_ADC_CHANNEL_2, 0x2600002),
      CONSTANT(LL_ADC_REG_RANK_1, 0x200),
      CONSTANT(LL_ADC_SAMPLINGTIME_3CYCLES, 0),
      CONSTANT(ADC_SR_OVR, 0x20),
      // DAC
      CONSTANT(LL_DAC_CHANNEL_1, 0x02100001),
      CONSTANT(LL_DAC_CHANNEL_2, 0x15430012),
      CONSTANT(LL_DAC_TRIG_SOFTWARE, 0x38),
      CONSTANT(LL_DAC_WAVE_AUTO_GENERATION_NONE, 0),
      CONSTANT(LL_DAC_OUTPUT_BUFFER_ENABLE, 0),
      CONSTANT(DAC_DHR12R2_DACC2DHR, 0x00000FFF),
      // TIM
      CONSTANT(LL_TIM_CHANNEL_CH1, 0x1),
      CONSTANT(LL_TIM_COUNTERMODE_UP, 0),
      CONSTANT(LL_TIM_CLOCKDIVISION_DIV1, 0),
      CONSTANT(LL_TIM_CLOCKSOURCE_INTERNAL, 0),
      CONSTANT(LL_TIM_OCMODE_PWM1, 0x60),
      CONSTANT(LL_TIM_OCSTATE_DISABLE, 0),
      CONSTANT(LL_TIM_OCPOLARITY_HIGH, 0),
      CONSTANT(LL_TIM_TRGO_UPDATE, 0x20),
      // status
      CONSTANT(SUCCESS, 0),
      CONSTANT(ERROR, 1),
  };
  // EXPECT and not ASSERT, so one run lists every constant that is wrong.
  for (const Constant& c : constants) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
  }
}

TEST(PlatformConstants, MemoryMap) {
  // FLASH_END is the last valid address and not one past it. SRAM2 begins 0x1C000 bytes, or 112
  // KiB, after SRAM1.
  const Constant constants[] = {
      CONSTANT(FLASH_BASE, 0x08000000),      CONSTANT(FLASH_END, 0x080FFFFF),
      CONSTANT(SRAM1_BASE, 0x20000000),      CONSTANT(SRAM2_BASE, 0x2001C000),
      CONSTANT(CCMDATARAM_BASE, 0x10000000),
  };
  for (const Constant& c : constants) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
  }
}

// The virtual board models the same chip: the firmware's map and the
// model's must not drift apart.
TEST(PlatformConstants, MemoryMapIsTheVirtualBoards) {
  namespace board = lockin::board;
  EXPECT_EQ(FLASH_BASE, board::kFlashBase);
  // The + 1 is there because FLASH_END is inclusive: 0x080FFFFF - 0x08000000 + 1 = 0x100000, which
  // is 1 MiB.
  EXPECT_EQ(FLASH_END - FLASH_BASE + 1, board::kFlashSize);
  EXPECT_EQ(SRAM1_BASE, board::kSramBase);
  EXPECT_EQ(CCMDATARAM_BASE, board::kCcmBase);
  // The two sides name different things, so the offset between them is checked: the system control
  // space starts 0xE000 bytes into the private peripheral region.
  EXPECT_EQ(SCS_BASE - board::kPrivatePeripheralBase, 0xE000u) << "the SCS lies in the PPB";
}

// Instances are typed pointers, which static_cast cannot turn into integers. Casting to uintptr_t
// takes the address without following it.
#define INSTANCE(name, expected) Constant{#name, reinterpret_cast<uintptr_t>(name), expected}

TEST(PlatformConstants, InstanceAddresses) {
  // The last rows reach an instance by another name. The helper macro given ADC1 must lead to the
  // same common block as ADC123_COMMON, and port labels such as LD4_GPIO_Port must equal the port
  // itself, here GPIOD at 0x40020C00.
  const Constant instances[] = {
      INSTANCE(RCC, 0x40023800),           INSTANCE(FLASH, 0x40023C00),
      INSTANCE(PWR, 0x40007000),           INSTANCE(GPIOA, 0x40020000),
      INSTANCE(GPIOB, 0x40020400),         INSTANCE(GPIOC, 0x40020800),
      INSTANCE(GPIOD, 0x40020C00),         INSTANCE(GPIOE, 0x40021000),
      INSTANCE(GPIOH, 0x40021C00),         INSTANCE(ADC1, 0x40012000),
      INSTANCE(ADC2, 0x40012100),          INSTANCE(ADC3, 0x40012200),
      INSTANCE(ADC123_COMMON, 0x40012300), INSTANCE(DAC, 0x40007400),
      INSTANCE(TIM5, 0x40000C00),          INSTANCE(NVIC, 0xE000E100),
      INSTANCE(SCB, 0xE000ED00),           INSTANCE(SysTick, 0xE000E010),
      INSTANCE(__LL_ADC_COMMON_INSTANCE(ADC1), 0x40012300),
      INSTANCE(BOOT1_GPIO_Port, 0x40020400),  INSTANCE(LD4_GPIO_Port, 0x40020C00),
      INSTANCE(SWDIO_GPIO_Port, 0x40020000),  INSTANCE(PH0_OSC_IN_GPIO_Port, 0x40021C00),
      INSTANCE(PC14_OSC32_IN_GPIO_Port, 0x40020800),
  };
  for (const Constant& c : instances) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
  }
}

// Absolute addresses of the registers that the firmware reaches, the
// interrupt's six among them.
#define REGISTER(base, type, field, expected) \
  Constant{#base "->" #field, base + offsetof(type, field), expected}

// Each address is a base plus offsetof, so this tests the layout of the structures as well as the
// bases. A missing reserved word would shift the fields after it and show here, though the
// instance addresses would still be right.
TEST(PlatformConstants, RegisterAddresses) {
  // For example, DR of ADC1 is 0x40012000 + 0x4C = 0x4001204C. For array fields such as ISER and
  // IP the address is that of the first element, so IP is 0xE000E100 + 0x300 = 0xE000E400.
  const Constant registers[] = {
      REGISTER(GPIOE_BASE, GPIO_TypeDef, BSRR, 0x40021018),
      REGISTER(ADC1_BASE, ADC_TypeDef, DR, 0x4001204C),
      REGISTER(ADC2_BASE, ADC_TypeDef, DR, 0x4001214C),
      REGISTER(DAC_BASE, DAC_TypeDef, DHR12R1, 0x40007408),
      REGISTER(DAC_BASE, DAC_TypeDef, DHR12R2, 0x40007414),
      REGISTER(ADC1_BASE, ADC_TypeDef, SR, 0x40012000),
      REGISTER(ADC2_BASE, ADC_TypeDef, SR, 0x40012100),
      REGISTER(ADC1_BASE, ADC_TypeDef, CR2, 0x40012008),
      REGISTER(ADC1_BASE, ADC_TypeDef, SMPR2, 0x40012010),
      REGISTER(ADC1_BASE, ADC_TypeDef, SQR1, 0x4001202C),
      REGISTER(ADC1_BASE, ADC_TypeDef, SQR3, 0x40012034),
      REGISTER(ADC123_COMMON_BASE, ADC_Common_TypeDef, CCR, 0x40012304),
      REGISTER(RCC_BASE, RCC_TypeDef, CR, 0x40023800),
      REGISTER(RCC_BASE, RCC_TypeDef, PLLCFGR, 0x40023804),
      REGISTER(RCC_BASE, RCC_TypeDef, CFGR, 0x40023808),
      REGISTER(RCC_BASE, RCC_TypeDef, AHB1ENR, 0x40023830),
      REGISTER(RCC_BASE, RCC_TypeDef, APB1ENR, 0x40023840),
      REGISTER(RCC_BASE, RCC_TypeDef, APB2ENR, 0x40023844),
      REGISTER(FLASH_R_BASE, FLASH_TypeDef, ACR, 0x40023C00),
      REGISTER(PWR_BASE, PWR_TypeDef, CR, 0x40007000),
      REGISTER(DAC_BASE, DAC_TypeDef, CR, 0x40007400),
      REGISTER(TIM5_BASE, TIM_TypeDef, CR1, 0x40000C00),
      REGISTER(TIM5_BASE, TIM_TypeDef, CR2, 0x40000C04),
      REGISTER(TIM5_BASE, TIM_TypeDef, EGR, 0x40000C14),
      REGISTER(TIM5_BASE, TIM_TypeDef, CCMR1, 0x40000C18),
      REGISTER(TIM5_BASE, TIM_TypeDef, CCER, 0x40000C20),
      REGISTER(TIM5_BASE, TIM_TypeDef, PSC, 0x40000C28),
      REGISTER(TIM5_BASE, TIM_TypeDef, ARR, 0x40000C2C),
      REGISTER(TIM5_BASE, TIM_TypeDef, CCR1, 0x40000C34),
      REGISTER(SCB_BASE, SCB_Type, VTOR, 0xE000ED08),
      REGISTER(SCB_BASE, SCB_Type, AIRCR, 0xE000ED0C),
      REGISTER(SCB_BASE, SCB_Type, CPACR, 0xE000ED88),
      REGISTER(NVIC_BASE, NVIC_Type, ISER, 0xE000E100),
      REGISTER(NVIC_BASE, NVIC_Type, IP, 0xE000E400),
      REGISTER(SysTick_BASE, SysTick_Type, CTRL, 0xE000E010),
      REGISTER(SysTick_BASE, SysTick_Type, LOAD, 0xE000E014),
      REGISTER(SysTick_BASE, SysTick_Type, VAL, 0xE000E018),
  };
  for (const Constant& c : registers) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
  }
}

// Pin labels of the board header: pin masks and ports.
TEST(PlatformConstants, BoardPinLabels) {
  // A mask means something only together with its port: PC14_OSC32_IN_Pin, LD5_Pin and SWCLK_Pin
  // are all 1 << 14. Equal values here are therefore no mistake.
  const Constant labels[] = {
      CONSTANT(PC14_OSC32_IN_Pin, 1u << 14), CONSTANT(PC15_OSC32_OUT_Pin, 1u << 15),
      CONSTANT(PH0_OSC_IN_Pin, 1u << 0),     CONSTANT(PH1_OSC_OUT_Pin, 1u << 1),
      CONSTANT(BOOT1_Pin, 1u << 2),          CONSTANT(LD4_Pin, 1u << 12),
      CONSTANT(LD3_Pin, 1u << 13),           CONSTANT(LD5_Pin, 1u << 14),
      CONSTANT(LD6_Pin, 1u << 15),           CONSTANT(SWDIO_Pin, 1u << 13),
      CONSTANT(SWCLK_Pin, 1u << 14),         CONSTANT(SWO_Pin, 1u << 3),
  };
  for (const Constant& c : labels) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
  }
}

// Grouping g leaves 7 - g pre-emption bits (at most four) above the rest.
TEST(PlatformConstants, EncodePriority) {
  struct Case {
    // group is the raw register value, which counts down: 7 stands for NVIC_PRIORITYGROUP_0 and 3
    // for group 4. The rows below fill the fields by position, so their order matters.
    uint32_t group, preempt, sub, expected;
  };
  // In {5, 1, 2, 6} there are 7 - 5 = 2 pre-emption bits, leaving 2 of the 4 for the sub-priority:
  // (1 << 2) | 2 = 6. Values too wide for their field are masked: {7, 3, 5, 5} has no pre-emption
  // bits and drops the 3, while {3, 5, 9, 5} has no sub-priority bits and drops the 9.
  const Case cases[] = {
      {7, 0, 0, 0},   {7, 0, 15, 15}, {7, 3, 5, 5},  // group 0: all sub-priority
      {3, 5, 0, 5},   {3, 5, 9, 5},                  // group 4: all pre-emption
      {5, 1, 2, 6},   {5, 3, 3, 15},  {4, 7, 1, 15},  {6, 1, 7, 15},
  };
  for (const Case& c : cases) {
    // The result is a plain number from 0 to 15 in the low four bits. Moving it to the upper bits
    // of the priority byte is left to NVIC_SetPriority, so no shift is expected here.
    EXPECT_EQ(NVIC_EncodePriority(c.group, c.preempt, c.sub), c.expected)
        << "group " << c.group << " preempt " << c.preempt << " sub " << c.sub;
  }
}

}  // namespace
