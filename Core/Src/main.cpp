// Program entry: brings the chip up in a fixed order, builds the reference
// table, arms the converters and the sampling timer, then keeps the
// converters' overrun flags clear for ever. All signal processing happens in
// the ADC interrupt.
#include "main.h"

#include "clock_figures.h"
#include "dd.h"
#include "signal_chain.h"
#if defined(LOCKIN_CONFIGURED)
#include "instrument.h"
#endif

// The set-up functions stay out of line and keep their plain names, so that
// a debugger, the map file and the virtual board see each of them by name.
#define LOCKIN_SETUP __attribute__((noinline))

extern "C" {

LOCKIN_SETUP static void MX_GPIO_Init(void) {
  LL_GPIO_InitTypeDef GPIO_InitStruct = {};

  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOC);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOH);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOA);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOB);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOE);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOD);

  // Output bits low before the pins become outputs: no glitch at start-up.
  LL_GPIO_ResetOutputPin(GPIOE, LL_GPIO_PIN_8);
  LL_GPIO_ResetOutputPin(GPIOD, LD4_Pin | LD3_Pin | LD5_Pin | LD6_Pin);

  GPIO_InitStruct.Pin = BOOT1_Pin;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_INPUT;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  LL_GPIO_Init(BOOT1_GPIO_Port, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = LL_GPIO_PIN_8;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_OUTPUT;
  GPIO_InitStruct.Speed = LL_GPIO_SPEED_FREQ_LOW;
  GPIO_InitStruct.OutputType = LL_GPIO_OUTPUT_PUSHPULL;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  LL_GPIO_Init(GPIOE, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = LD4_Pin | LD3_Pin | LD5_Pin | LD6_Pin;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_OUTPUT;
  GPIO_InitStruct.Speed = LL_GPIO_SPEED_FREQ_LOW;
  GPIO_InitStruct.OutputType = LL_GPIO_OUTPUT_PUSHPULL;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  LL_GPIO_Init(GPIOD, &GPIO_InitStruct);
}

// The ADC interrupt line at priority 0 under the grouping in force.
static void EnableAdcInterruptLine(void) {
  __NVIC_SetPriority(ADC_IRQn, NVIC_EncodePriority(__NVIC_GetPriorityGrouping(), 0, 0));
  __NVIC_EnableIRQ(ADC_IRQn);
}

// ADC1, master of the pair: channel 1 (PA1), triggered by the rising edge
// of TIM5 channel 1; also the common block in dual regular simultaneous
// mode. Left switched off.
LOCKIN_SETUP static void MX_ADC1_Init(void) {
  LL_ADC_InitTypeDef ADC_InitStruct = {};
  LL_ADC_REG_InitTypeDef ADC_REG_InitStruct = {};
  LL_ADC_CommonInitTypeDef ADC_CommonInitStruct = {};
  LL_GPIO_InitTypeDef GPIO_InitStruct = {};

  LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_ADC1);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOA);

  GPIO_InitStruct.Pin = LL_GPIO_PIN_1;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_ANALOG;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  LL_GPIO_Init(GPIOA, &GPIO_InitStruct);

  EnableAdcInterruptLine();

  ADC_InitStruct.Resolution = LL_ADC_RESOLUTION_12B;
  ADC_InitStruct.DataAlignment = LL_ADC_DATA_ALIGN_RIGHT;
  ADC_InitStruct.SequencersScanMode = LL_ADC_SEQ_SCAN_DISABLE;
  LL_ADC_Init(ADC1, &ADC_InitStruct);

  ADC_REG_InitStruct.TriggerSource = LL_ADC_REG_TRIG_EXT_TIM5_CH1;
  ADC_REG_InitStruct.SequencerLength = LL_ADC_REG_SEQ_SCAN_DISABLE;
  ADC_REG_InitStruct.SequencerDiscont = LL_ADC_REG_SEQ_DISCONT_DISABLE;
  ADC_REG_InitStruct.ContinuousMode = LL_ADC_REG_CONV_SINGLE;
  ADC_REG_InitStruct.DMATransfer = LL_ADC_REG_DMA_TRANSFER_NONE;
  LL_ADC_REG_Init(ADC1, &ADC_REG_InitStruct);
  LL_ADC_REG_SetFlagEndOfConversion(ADC1, LL_ADC_REG_FLAG_EOC_UNITARY_CONV);

  ADC_CommonInitStruct.CommonClock = LL_ADC_CLOCK_SYNC_PCLK_DIV4;
  ADC_CommonInitStruct.Multimode = LL_ADC_MULTI_DUAL_REG_SIMULT;
  ADC_CommonInitStruct.MultiDMATransfer = LL_ADC_MULTI_REG_DMA_EACH_ADC;
  ADC_CommonInitStruct.MultiTwoSamplingDelay = LL_ADC_MULTI_TWOSMP_DELAY_5CYCLES;
  LL_ADC_CommonInit(__LL_ADC_COMMON_INSTANCE(ADC1), &ADC_CommonInitStruct);

  // LL_ADC_REG_Init leaves the edge off; this arms the trigger.
  LL_ADC_REG_StartConversionExtTrig(ADC1, LL_ADC_REG_TRIG_EXT_RISING);
  LL_ADC_REG_SetSequencerRanks(ADC1, LL_ADC_REG_RANK_1, LL_ADC_CHANNEL_1);
  LL_ADC_SetChannelSamplingTime(ADC1, LL_ADC_CHANNEL_1, LL_ADC_SAMPLINGTIME_3CYCLES);
}

// ADC2, slave of the pair: channel 2 (PA2), no trigger of its own. Left
// switched off.
LOCKIN_SETUP static void MX_ADC2_Init(void) {
  LL_ADC_InitTypeDef ADC_InitStruct = {};
  LL_ADC_REG_InitTypeDef ADC_REG_InitStruct = {};
  LL_GPIO_InitTypeDef GPIO_InitStruct = {};

  LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_ADC2);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOA);

  GPIO_InitStruct.Pin = LL_GPIO_PIN_2;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_ANALOG;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  LL_GPIO_Init(GPIOA, &GPIO_InitStruct);

  EnableAdcInterruptLine();

  ADC_InitStruct.Resolution = LL_ADC_RESOLUTION_12B;
  ADC_InitStruct.DataAlignment = LL_ADC_DATA_ALIGN_RIGHT;
  ADC_InitStruct.SequencersScanMode = LL_ADC_SEQ_SCAN_DISABLE;
  LL_ADC_Init(ADC2, &ADC_InitStruct);

  ADC_REG_InitStruct.SequencerLength = LL_ADC_REG_SEQ_SCAN_DISABLE;
  ADC_REG_InitStruct.SequencerDiscont = LL_ADC_REG_SEQ_DISCONT_DISABLE;
  ADC_REG_InitStruct.ContinuousMode = LL_ADC_REG_CONV_SINGLE;
  ADC_REG_InitStruct.DMATransfer = LL_ADC_REG_DMA_TRANSFER_NONE;
  LL_ADC_REG_Init(ADC2, &ADC_REG_InitStruct);
  LL_ADC_REG_SetFlagEndOfConversion(ADC2, LL_ADC_REG_FLAG_EOC_UNITARY_CONV);
  LL_ADC_REG_SetSequencerRanks(ADC2, LL_ADC_REG_RANK_1, LL_ADC_CHANNEL_2);
  LL_ADC_SetChannelSamplingTime(ADC2, LL_ADC_CHANNEL_2, LL_ADC_SAMPLINGTIME_3CYCLES);
}

// Both DAC channels (PA4, PA5) from one record: no trigger, no wave, output
// buffer on, so each holding-register write reaches the pin by itself.
// Left switched off.
LOCKIN_SETUP static void MX_DAC_Init(void) {
  LL_DAC_InitTypeDef DAC_InitStruct = {};
  LL_GPIO_InitTypeDef GPIO_InitStruct = {};

  LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_DAC1);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOA);

  GPIO_InitStruct.Pin = LL_GPIO_PIN_4 | LL_GPIO_PIN_5;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_ANALOG;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  LL_GPIO_Init(GPIOA, &GPIO_InitStruct);

  DAC_InitStruct.TriggerSource = LL_DAC_TRIG_SOFTWARE;
  DAC_InitStruct.WaveAutoGeneration = LL_DAC_WAVE_AUTO_GENERATION_NONE;
  DAC_InitStruct.OutputBuffer = LL_DAC_OUTPUT_BUFFER_ENABLE;
  LL_DAC_Init(DAC, LL_DAC_CHANNEL_1, &DAC_InitStruct);
  LL_DAC_Init(DAC, LL_DAC_CHANNEL_2, &DAC_InitStruct);
}

// TIM5: 8401 counts of 84 MHz per period; channel 1 in PWM mode 1 with
// compare value 1 rises once per period and triggers the ADC pair. Left
// stopped.
LOCKIN_SETUP static void MX_TIM5_Init(void) {
  LL_TIM_InitTypeDef TIM_InitStruct = {};
  LL_TIM_OC_InitTypeDef TIM_OC_InitStruct = {};

  LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_TIM5);

  TIM_InitStruct.Prescaler = lockin::clocks::kTim5Prescaler;
  TIM_InitStruct.CounterMode = LL_TIM_COUNTERMODE_UP;
#if defined(LOCKIN_CONFIGURED)
  TIM_InitStruct.Autoreload = lockin::instrument::kDesign.autoreload;
#else
  TIM_InitStruct.Autoreload = lockin::clocks::kTim5Autoreload;
#endif
  TIM_InitStruct.ClockDivision = LL_TIM_CLOCKDIVISION_DIV1;
  LL_TIM_Init(TIM5, &TIM_InitStruct);
  LL_TIM_DisableARRPreload(TIM5);
  LL_TIM_SetClockSource(TIM5, LL_TIM_CLOCKSOURCE_INTERNAL);
  LL_TIM_OC_EnablePreload(TIM5, LL_TIM_CHANNEL_CH1);

  TIM_OC_InitStruct.OCMode = LL_TIM_OCMODE_PWM1;
  TIM_OC_InitStruct.OCState = LL_TIM_OCSTATE_DISABLE;
  TIM_OC_InitStruct.OCNState = LL_TIM_OCSTATE_DISABLE;
  TIM_OC_InitStruct.CompareValue = 1;
  TIM_OC_InitStruct.OCPolarity = LL_TIM_OCPOLARITY_HIGH;
  LL_TIM_OC_Init(TIM5, LL_TIM_CHANNEL_CH1, &TIM_OC_InitStruct);
  LL_TIM_OC_DisableFast(TIM5, LL_TIM_CHANNEL_CH1);
  LL_TIM_SetTriggerOutput(TIM5, LL_TIM_TRGO_UPDATE);
  LL_TIM_DisableMasterSlaveMode(TIM5);
}

// The field codes handed to the clock set-up encode the clock figures.
namespace {
using namespace lockin::clocks;
// PPRE1/PPRE2: 0b0xx is /1, 0b1xx divides by 2 << xx.
constexpr uint32_t ApbDivider(uint32_t code) { return code < 4 ? 1 : 2u << (code & 3); }
static_assert(LL_RCC_PLLM_DIV_8 == kPllM);
static_assert(LL_RCC_PLLP_DIV_2 == kPllP / 2 - 1);
static_assert(LL_RCC_SYSCLK_DIV_1 == 0 && kAhbDivider == 1);
static_assert(ApbDivider(LL_RCC_APB1_DIV_4 >> 10) == kApb1Divider);
static_assert(ApbDivider(LL_RCC_APB2_DIV_2 >> 13) == kApb2Divider);
static_assert(LL_FLASH_LATENCY_5 == kFlashWaitStates);
// ADCPRE: PCLK2 divided by 2 × (code + 1).
static_assert(2 * ((LL_ADC_CLOCK_SYNC_PCLK_DIV4 >> 16) + 1) == kAdcPrescaler);
}  // namespace

// 168 MHz from the 8 MHz crystal through the PLL; AHB /1, APB1 /4, APB2 /2;
// five flash wait states; SysTick as a 1 ms time base without interrupt.
// Each wait polls without a time limit.
LOCKIN_SETUP void SystemClock_Config(void) {
  LL_FLASH_SetLatency(LL_FLASH_LATENCY_5);
  while (LL_FLASH_GetLatency() != LL_FLASH_LATENCY_5) {
  }
  LL_PWR_SetRegulVoltageScaling(LL_PWR_REGU_VOLTAGE_SCALE1);
  LL_RCC_HSE_Enable();
  while (LL_RCC_HSE_IsReady() != 1) {
  }
  LL_RCC_PLL_ConfigDomain_SYS(LL_RCC_PLLSOURCE_HSE, LL_RCC_PLLM_DIV_8, lockin::clocks::kPllN,
                              LL_RCC_PLLP_DIV_2);
  LL_RCC_PLL_Enable();
  while (LL_RCC_PLL_IsReady() != 1) {
  }
  // The dividers are set while HSI still drives the core.
  LL_RCC_SetAHBPrescaler(LL_RCC_SYSCLK_DIV_1);
  LL_RCC_SetAPB1Prescaler(LL_RCC_APB1_DIV_4);
  LL_RCC_SetAPB2Prescaler(LL_RCC_APB2_DIV_2);
  LL_RCC_SetSysClkSource(LL_RCC_SYS_CLKSOURCE_PLL);
  while (LL_RCC_GetSysClkSource() != LL_RCC_SYS_CLKSOURCE_STATUS_PLL) {
  }
  LL_Init1msTick(lockin::clocks::kHclkHz);
  LL_SetSystemCoreClock(lockin::clocks::kHclkHz);
}

// Error hook; nothing calls it.
void Error_Handler(void) {}

}  // extern "C"

int main(void) {
  LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_SYSCFG);
  // The power controller must be clocked before the clock set-up writes the
  // regulator scale.
  LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_PWR);
  // Before the converter set-up, which derives the ADC priority from it.
  NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_0);

  SystemClock_Config();
  MX_GPIO_Init();
  // All configuration before any enable: the ADC and DAC initialisation
  // operations change nothing on a converter that is already on.
  MX_ADC1_Init();
  MX_ADC2_Init();
  MX_DAC_Init();
  MX_TIM5_Init();

  // Complete before the first interrupt can see it; leaves the phase at
  // that of the first sample.
  LockIn_BuildTable();

  LL_DAC_Enable(DAC, LL_DAC_CHANNEL_1);
  LL_DAC_Enable(DAC, LL_DAC_CHANNEL_2);
  LL_ADC_Enable(ADC1);
  LL_ADC_Enable(ADC2);
  LL_ADC_EnableIT_EOCS(ADC1);
  LL_TIM_CC_EnableChannel(TIM5, LL_TIM_CHANNEL_CH1);
  // Last: the counter starts sampling.
  LL_TIM_EnableCounter(TIM5);

  // Writing 1 leaves an ADC SR flag as it is, so the write-back clears OVR
  // alone.
  for (;;) {
    ADC1->SR = ADC1->SR & ~ADC_SR_OVR;
    ADC2->SR = ADC2->SR & ~ADC_SR_OVR;
  }
}
