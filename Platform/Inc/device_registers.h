// STM32F407 peripheral register blocks the firmware touches, with the
// reference manual's register and field names, their fixed addresses and
// the field masks in use. Compiles on the host as well (nothing here
// dereferences an address), so the map can be checked there too.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---------------------------------------------------------------------------
// Memory map
inline constexpr uint32_t FLASH_BASE = 0x08000000u;
// Address of the last byte, not one past it, so the size is FLASH_END - FLASH_BASE + 1 = 0x100000
// bytes, or 1 MiB.
inline constexpr uint32_t FLASH_END = 0x080FFFFFu;
// Core-coupled RAM sits on the CPU's data bus only. The DMA controllers cannot reach it, so a DMA
// buffer must not be placed here.
inline constexpr uint32_t CCMDATARAM_BASE = 0x10000000u;
inline constexpr uint32_t SRAM1_BASE = 0x20000000u;
// Starts 0x1C000 bytes (112 KiB) above SRAM1_BASE, directly where SRAM1 ends, so the two form one
// contiguous range.
inline constexpr uint32_t SRAM2_BASE = 0x2001C000u;

inline constexpr uint32_t PWR_BASE = 0x40007000u;
inline constexpr uint32_t DAC_BASE = 0x40007400u;
inline constexpr uint32_t TIM5_BASE = 0x40000C00u;
// The converters must stay evenly spaced in number order, because AdcOfCommon computes their
// addresses. For converter 3 it takes 0x40012300 - 0x300 + 2 * 0x100 = 0x40012200, which is
// ADC3_BASE.
inline constexpr uint32_t ADC1_BASE = 0x40012000u;
inline constexpr uint32_t ADC2_BASE = 0x40012100u;
inline constexpr uint32_t ADC3_BASE = 0x40012200u;
inline constexpr uint32_t ADC123_COMMON_BASE = 0x40012300u;
inline constexpr uint32_t GPIOA_BASE = 0x40020000u;
inline constexpr uint32_t GPIOB_BASE = 0x40020400u;
inline constexpr uint32_t GPIOC_BASE = 0x40020800u;
inline constexpr uint32_t GPIOD_BASE = 0x40020C00u;
inline constexpr uint32_t GPIOE_BASE = 0x40021000u;
inline constexpr uint32_t GPIOH_BASE = 0x40021C00u;
inline constexpr uint32_t RCC_BASE = 0x40023800u;
// Registers of the flash interface, as opposed to FLASH_BASE, where the flash contents are mapped.
// The FLASH macro uses this one.
inline constexpr uint32_t FLASH_R_BASE = 0x40023C00u;

// Device interrupt numbers in use.
enum IRQn_Type : int32_t {
  // One vector serves three converters, so a handler has to read the status registers to learn
  // which of them raised it.
  ADC_IRQn = 18,  // ADC1, ADC2 and ADC3 global interrupt
};

// ---------------------------------------------------------------------------
// Register blocks

struct RCC_TypeDef {
  // In all these blocks the offset of a member is the sum of the 32-bit words before it, so order
  // and gaps are part of the hardware contract. volatile makes each access really happen; without
  // it a loop polling a ready bit could reuse the first value read.
  volatile uint32_t CR;
  volatile uint32_t PLLCFGR;
  volatile uint32_t CFGR;
  volatile uint32_t CIR;
  volatile uint32_t AHB1RSTR;
  volatile uint32_t AHB2RSTR;
  volatile uint32_t AHB3RSTR;
  // Fills the hole at 0x1C. Without it APB1RSTR and everything after it would sit one word too
  // low.
  uint32_t RESERVED0;
  volatile uint32_t APB1RSTR;
  volatile uint32_t APB2RSTR;
  uint32_t RESERVED1[2];
  // A peripheral whose clock bit is clear ignores register writes, so its bit here or in APB1ENR
  // or APB2ENR has to be set before it is configured.
  volatile uint32_t AHB1ENR;
  volatile uint32_t AHB2ENR;
  volatile uint32_t AHB3ENR;
  uint32_t RESERVED2;
  volatile uint32_t APB1ENR;
  volatile uint32_t APB2ENR;
};

struct FLASH_TypeDef {
  // The wait states must be raised before the core clock goes up, otherwise instruction fetches
  // outrun the flash.
  volatile uint32_t ACR;
  volatile uint32_t KEYR;
  volatile uint32_t OPTKEYR;
  volatile uint32_t SR;
  volatile uint32_t CR;
  volatile uint32_t OPTCR;
};

struct PWR_TypeDef {
  volatile uint32_t CR;
  volatile uint32_t CSR;
};

struct GPIO_TypeDef {
  // MODER, OSPEEDR and PUPDR hold two bits for each pin, OTYPER one, and AFRL and AFRH four. Pin 9
  // is therefore at bit 18 of MODER, bit 9 of OTYPER and bit 4 of AFRH.
  volatile uint32_t MODER;
  volatile uint32_t OTYPER;
  volatile uint32_t OSPEEDR;
  volatile uint32_t PUPDR;
  volatile uint32_t IDR;
  volatile uint32_t ODR;
  // Write-only: ones in the low half set pins, ones in the high half reset them, and zeros do
  // nothing. A plain store is enough, so an interrupt cannot disturb a read-modify-write as it
  // could with ODR.
  volatile uint32_t BSRR;
  volatile uint32_t LCKR;
  volatile uint32_t AFRL;
  volatile uint32_t AFRH;
};

struct ADC_TypeDef {
  volatile uint32_t SR;
  volatile uint32_t CR1;
  volatile uint32_t CR2;
  volatile uint32_t SMPR1;
  volatile uint32_t SMPR2;
  volatile uint32_t JOFR1;
  volatile uint32_t JOFR2;
  volatile uint32_t JOFR3;
  volatile uint32_t JOFR4;
  volatile uint32_t HTR;
  volatile uint32_t LTR;
  // LL_ADC_REG_SetSequencerRanks indexes from here, so SQR1, SQR2 and SQR3 must remain adjacent
  // and in this order. LL_ADC_REG_RANK_1 carries index 2, which gives SQR3.
  volatile uint32_t SQR1;
  volatile uint32_t SQR2;
  volatile uint32_t SQR3;
  volatile uint32_t JSQR;
  volatile uint32_t JDR1;
  volatile uint32_t JDR2;
  volatile uint32_t JDR3;
  volatile uint32_t JDR4;
  // Reading the result also clears the end-of-conversion flag in SR.
  volatile uint32_t DR;
};

struct ADC_Common_TypeDef {
  volatile uint32_t CSR;
  volatile uint32_t CCR;
  // In dual mode one read returns both results of a pair, ADC1 in the low half and ADC2 in the
  // high half.
  volatile uint32_t CDR;
};

struct DAC_TypeDef {
  volatile uint32_t CR;
  volatile uint32_t SWTRIGR;
  volatile uint32_t DHR12R1;
  volatile uint32_t DHR12L1;
  volatile uint32_t DHR8R1;
  volatile uint32_t DHR12R2;
  volatile uint32_t DHR12L2;
  volatile uint32_t DHR8R2;
  // One write loads both channels, channel 1 from bits 11:0 and channel 2 from bits 27:16.
  volatile uint32_t DHR12RD;
  volatile uint32_t DHR12LD;
  volatile uint32_t DHR8RD;
  volatile uint32_t DOR1;
  volatile uint32_t DOR2;
  volatile uint32_t SR;
};

struct TIM_TypeDef {
  volatile uint32_t CR1;
  volatile uint32_t CR2;
  volatile uint32_t SMCR;
  volatile uint32_t DIER;
  volatile uint32_t SR;
  volatile uint32_t EGR;
  volatile uint32_t CCMR1;
  volatile uint32_t CCMR2;
  volatile uint32_t CCER;
  volatile uint32_t CNT;
  // The counter clock is divided by PSC + 1 and an up-counting period lasts ARR + 1 ticks, so both
  // registers take the wanted number minus one.
  volatile uint32_t PSC;
  volatile uint32_t ARR;
  // TIM5 does not implement RCR or BDTR. They stay in the layout because CCR1 and the registers
  // behind BDTR depend on the space they take.
  volatile uint32_t RCR;
  volatile uint32_t CCR1;
  volatile uint32_t CCR2;
  volatile uint32_t CCR3;
  volatile uint32_t CCR4;
  volatile uint32_t BDTR;
  volatile uint32_t DCR;
  volatile uint32_t DMAR;
  volatile uint32_t OR;
};

}  // extern "C"

// A wrong offset fails the build, not a test on the board.
static_assert(offsetof(RCC_TypeDef, CR) == 0x00);
static_assert(offsetof(RCC_TypeDef, PLLCFGR) == 0x04);
static_assert(offsetof(RCC_TypeDef, CFGR) == 0x08);
static_assert(offsetof(RCC_TypeDef, APB1RSTR) == 0x20);
static_assert(offsetof(RCC_TypeDef, AHB1ENR) == 0x30);
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x40);
static_assert(offsetof(RCC_TypeDef, APB2ENR) == 0x44);
static_assert(offsetof(FLASH_TypeDef, ACR) == 0x00);
// The last member is checked as well as the first, so a word added or dropped anywhere between
// them is caught.
static_assert(offsetof(FLASH_TypeDef, OPTCR) == 0x14);
static_assert(offsetof(PWR_TypeDef, CR) == 0x00);
static_assert(offsetof(PWR_TypeDef, CSR) == 0x04);
static_assert(offsetof(GPIO_TypeDef, MODER) == 0x00);
static_assert(offsetof(GPIO_TypeDef, OTYPER) == 0x04);
static_assert(offsetof(GPIO_TypeDef, OSPEEDR) == 0x08);
static_assert(offsetof(GPIO_TypeDef, PUPDR) == 0x0C);
static_assert(offsetof(GPIO_TypeDef, ODR) == 0x14);
static_assert(offsetof(GPIO_TypeDef, BSRR) == 0x18);
static_assert(offsetof(GPIO_TypeDef, AFRL) == 0x20);
static_assert(offsetof(GPIO_TypeDef, AFRH) == 0x24);
static_assert(offsetof(ADC_TypeDef, SR) == 0x00);
static_assert(offsetof(ADC_TypeDef, CR1) == 0x04);
static_assert(offsetof(ADC_TypeDef, CR2) == 0x08);
static_assert(offsetof(ADC_TypeDef, SMPR1) == 0x0C);
static_assert(offsetof(ADC_TypeDef, SMPR2) == 0x10);
static_assert(offsetof(ADC_TypeDef, HTR) == 0x24);
static_assert(offsetof(ADC_TypeDef, SQR1) == 0x2C);
static_assert(offsetof(ADC_TypeDef, SQR3) == 0x34);
static_assert(offsetof(ADC_TypeDef, JSQR) == 0x38);
static_assert(offsetof(ADC_TypeDef, DR) == 0x4C);
static_assert(offsetof(ADC_Common_TypeDef, CCR) == 0x04);
static_assert(offsetof(ADC_Common_TypeDef, CDR) == 0x08);
static_assert(offsetof(DAC_TypeDef, CR) == 0x00);
static_assert(offsetof(DAC_TypeDef, SWTRIGR) == 0x04);
static_assert(offsetof(DAC_TypeDef, DHR12R1) == 0x08);
static_assert(offsetof(DAC_TypeDef, DHR12R2) == 0x14);
static_assert(offsetof(DAC_TypeDef, DOR1) == 0x2C);
static_assert(offsetof(DAC_TypeDef, SR) == 0x34);
static_assert(offsetof(TIM_TypeDef, SMCR) == 0x08);
static_assert(offsetof(TIM_TypeDef, DIER) == 0x0C);
static_assert(offsetof(TIM_TypeDef, EGR) == 0x14);
static_assert(offsetof(TIM_TypeDef, CCMR1) == 0x18);
static_assert(offsetof(TIM_TypeDef, CCER) == 0x20);
static_assert(offsetof(TIM_TypeDef, PSC) == 0x28);
static_assert(offsetof(TIM_TypeDef, ARR) == 0x2C);
static_assert(offsetof(TIM_TypeDef, CCR1) == 0x34);
static_assert(offsetof(TIM_TypeDef, OR) == 0x50);
// AdcOfCommon subtracts this distance to get from the common block back to ADC1.
static_assert(ADC123_COMMON_BASE - ADC1_BASE == 0x300);

// ---------------------------------------------------------------------------
// Instances

#define RCC (reinterpret_cast<RCC_TypeDef*>(RCC_BASE))
// A reinterpret_cast is not allowed in a constant expression, so these cannot be constexpr
// pointers. Being macros they also ignore namespaces: no file including this header can use FLASH,
// DAC or ADC1 as a name of its own.
#define FLASH (reinterpret_cast<FLASH_TypeDef*>(FLASH_R_BASE))
#define PWR (reinterpret_cast<PWR_TypeDef*>(PWR_BASE))
#define GPIOA (reinterpret_cast<GPIO_TypeDef*>(GPIOA_BASE))
#define GPIOB (reinterpret_cast<GPIO_TypeDef*>(GPIOB_BASE))
#define GPIOC (reinterpret_cast<GPIO_TypeDef*>(GPIOC_BASE))
#define GPIOD (reinterpret_cast<GPIO_TypeDef*>(GPIOD_BASE))
#define GPIOE (reinterpret_cast<GPIO_TypeDef*>(GPIOE_BASE))
#define GPIOH (reinterpret_cast<GPIO_TypeDef*>(GPIOH_BASE))
#define ADC1 (reinterpret_cast<ADC_TypeDef*>(ADC1_BASE))
#define ADC2 (reinterpret_cast<ADC_TypeDef*>(ADC2_BASE))
#define ADC3 (reinterpret_cast<ADC_TypeDef*>(ADC3_BASE))
#define ADC123_COMMON (reinterpret_cast<ADC_Common_TypeDef*>(ADC123_COMMON_BASE))
#define DAC (reinterpret_cast<DAC_TypeDef*>(DAC_BASE))
#define TIM5 (reinterpret_cast<TIM_TypeDef*>(TIM5_BASE))

// ---------------------------------------------------------------------------
// Fields in use. `X` is the mask in place, `X_Pos` its lowest bit.

// RCC_CR
inline constexpr uint32_t RCC_CR_HSEON = 1u << 16;
inline constexpr uint32_t RCC_CR_HSERDY = 1u << 17;
inline constexpr uint32_t RCC_CR_PLLON = 1u << 24;
// Set by hardware once the PLL has locked. The system clock must not be switched to the PLL before
// that, and PLLCFGR must be settled before PLLON is set.
inline constexpr uint32_t RCC_CR_PLLRDY = 1u << 25;
// RCC_PLLCFGR
inline constexpr uint32_t RCC_PLLCFGR_PLLM = 0x3Fu << 0;
// PLLN is passed as a plain number and shifted by this amount: 336 becomes 336 << 6 = 0x5400. The
// nine-bit field holds at most 511.
inline constexpr uint32_t RCC_PLLCFGR_PLLN_Pos = 6;
inline constexpr uint32_t RCC_PLLCFGR_PLLN = 0x1FFu << RCC_PLLCFGR_PLLN_Pos;
// Holds a code, not the divisor: 0, 1, 2 and 3 divide by 2, 4, 6 and 8.
inline constexpr uint32_t RCC_PLLCFGR_PLLP = 0x3u << 16;
inline constexpr uint32_t RCC_PLLCFGR_PLLSRC = 1u << 22;
// RCC_CFGR
inline constexpr uint32_t RCC_CFGR_SW = 0x3u << 0;
// Read-only echo of SW, two bits higher. A request of 2 in SW reads back as 2 << 2 = 8 once the
// switch has taken place.
inline constexpr uint32_t RCC_CFGR_SWS = 0x3u << 2;
inline constexpr uint32_t RCC_CFGR_HPRE = 0xFu << 4;
inline constexpr uint32_t RCC_CFGR_PPRE1 = 0x7u << 10;
inline constexpr uint32_t RCC_CFGR_PPRE2 = 0x7u << 13;
// RCC_AHB1ENR
inline constexpr uint32_t RCC_AHB1ENR_GPIOAEN = 1u << 0;
inline constexpr uint32_t RCC_AHB1ENR_GPIOBEN = 1u << 1;
inline constexpr uint32_t RCC_AHB1ENR_GPIOCEN = 1u << 2;
inline constexpr uint32_t RCC_AHB1ENR_GPIODEN = 1u << 3;
inline constexpr uint32_t RCC_AHB1ENR_GPIOEEN = 1u << 4;
inline constexpr uint32_t RCC_AHB1ENR_GPIOHEN = 1u << 7;
// RCC_APB1ENR
inline constexpr uint32_t RCC_APB1ENR_TIM5EN = 1u << 3;
inline constexpr uint32_t RCC_APB1ENR_PWREN = 1u << 28;
inline constexpr uint32_t RCC_APB1ENR_DACEN = 1u << 29;
// RCC_APB2ENR
inline constexpr uint32_t RCC_APB2ENR_ADC1EN = 1u << 8;
inline constexpr uint32_t RCC_APB2ENR_ADC2EN = 1u << 9;
inline constexpr uint32_t RCC_APB2ENR_SYSCFGEN = 1u << 14;

// FLASH_ACR
inline constexpr uint32_t FLASH_ACR_LATENCY = 0xFu << 0;

// PWR_CR
inline constexpr uint32_t PWR_CR_VOS = 1u << 14;

// GPIOx_BSRR
inline constexpr uint32_t GPIO_BSRR_BS8 = 1u << 8;
// Resets pin 8; it is BS8 moved up 16 bits. If both bits are written at once, the set bit wins.
inline constexpr uint32_t GPIO_BSRR_BR8 = 1u << 24;

// ADC_SR
inline constexpr uint32_t ADC_SR_OVR = 1u << 5;
// ADC_CR1
inline constexpr uint32_t ADC_CR1_EOCIE = 1u << 5;
inline constexpr uint32_t ADC_CR1_SCAN = 1u << 8;
inline constexpr uint32_t ADC_CR1_DISCEN = 1u << 11;
inline constexpr uint32_t ADC_CR1_DISCNUM = 0x7u << 13;
inline constexpr uint32_t ADC_CR1_RES = 0x3u << 24;
// ADC_CR2
inline constexpr uint32_t ADC_CR2_ADON = 1u << 0;
inline constexpr uint32_t ADC_CR2_CONT = 1u << 1;
inline constexpr uint32_t ADC_CR2_DMA = 1u << 8;
inline constexpr uint32_t ADC_CR2_DDS = 1u << 9;
inline constexpr uint32_t ADC_CR2_EOCS = 1u << 10;
inline constexpr uint32_t ADC_CR2_ALIGN = 1u << 11;
inline constexpr uint32_t ADC_CR2_EXTSEL = 0xFu << 24;
// A nonzero edge code arms the external trigger. LL_ADC_REG_Init clears this field, and
// LL_ADC_REG_StartConversionExtTrig later ORs the edge in.
inline constexpr uint32_t ADC_CR2_EXTEN = 0x3u << 28;
// ADC_SQR1
inline constexpr uint32_t ADC_SQR1_L = 0xFu << 20;
// ADC_SQRx / ADC_SMPRx field widths
inline constexpr uint32_t ADC_SQR_SQ_FIELD = 0x1Fu;
// Width masks at bit 0, unlike the masks in place above; the caller shifts them to the channel or
// rank.
inline constexpr uint32_t ADC_SMPR_SMP_FIELD = 0x7u;
// ADC_CCR
inline constexpr uint32_t ADC_CCR_MULTI = 0x1Fu << 0;
inline constexpr uint32_t ADC_CCR_DELAY = 0xFu << 8;
inline constexpr uint32_t ADC_CCR_DDS = 1u << 13;
inline constexpr uint32_t ADC_CCR_DMA = 0x3u << 14;
inline constexpr uint32_t ADC_CCR_ADCPRE = 0x3u << 16;

// DAC_CR, channel 1 field group (channel 2: the same, 16 bits up)
inline constexpr uint32_t DAC_CR_EN1 = 1u << 0;
// Inverted sense: 0 leaves the output buffer on, which is why LL_DAC_OUTPUT_BUFFER_ENABLE is zero.
inline constexpr uint32_t DAC_CR_BOFF1 = 1u << 1;
// While this bit is clear, TSEL has no effect and a value written to the holding register moves to
// the output without a trigger.
inline constexpr uint32_t DAC_CR_TEN1 = 1u << 2;
inline constexpr uint32_t DAC_CR_TSEL1 = 0x7u << 3;
inline constexpr uint32_t DAC_CR_WAVE1 = 0x3u << 6;
inline constexpr uint32_t DAC_CR_MAMP1 = 0xFu << 8;
inline constexpr uint32_t DAC_CR_EN2 = DAC_CR_EN1 << 16;
// DAC_DHR12R2
inline constexpr uint32_t DAC_DHR12R2_DACC2DHR = 0x00000FFFu;

// TIMx_CR1
inline constexpr uint32_t TIM_CR1_CEN = 1u << 0;
inline constexpr uint32_t TIM_CR1_DIR = 1u << 4;
inline constexpr uint32_t TIM_CR1_CMS = 0x3u << 5;
// With preload on, a new ARR value waits for the next update event; setting UG in EGR forces one.
inline constexpr uint32_t TIM_CR1_ARPE = 1u << 7;
inline constexpr uint32_t TIM_CR1_CKD = 0x3u << 8;
// TIMx_CR2
inline constexpr uint32_t TIM_CR2_MMS = 0x7u << 4;
// TIMx_SMCR
inline constexpr uint32_t TIM_SMCR_SMS = 0x7u << 0;
inline constexpr uint32_t TIM_SMCR_MSM = 1u << 7;
inline constexpr uint32_t TIM_SMCR_ECE = 1u << 14;
// TIMx_EGR
inline constexpr uint32_t TIM_EGR_UG = 1u << 0;
// TIMx_CCMR1, channel 1 (channel 2: the same, 8 bits up; CCMR2 for 3, 4)
inline constexpr uint32_t TIM_CCMR1_CC1S = 0x3u << 0;
inline constexpr uint32_t TIM_CCMR1_OC1FE = 1u << 2;
inline constexpr uint32_t TIM_CCMR1_OC1PE = 1u << 3;
inline constexpr uint32_t TIM_CCMR1_OC1M = 0x7u << 4;
// TIMx_CCER, channel 1 (channel n: 4 (n - 1) bits up)
inline constexpr uint32_t TIM_CCER_CC1E = 1u << 0;
inline constexpr uint32_t TIM_CCER_CC1P = 1u << 1;
