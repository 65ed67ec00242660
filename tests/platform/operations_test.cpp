// Register effects of the LL-named operations that take an instance, on
// register blocks in host memory: which fields change, which stay, and the
// initialisation operations' refusal to touch a converter that is on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform.h"

namespace {

// Field n of width `bits` in a register value.
uint32_t Field(uint32_t value, uint32_t position, uint32_t bits) {
  // The mask is built by shifting 1 left by `bits`, so the width must stay below 32, where the
  // shift would be undefined. Field(0xA0, 4, 3) shifts to 0b1010 and keeps 0b010, which is 2.
  return (value >> position) & ((1u << bits) - 1u);
}

// ---------------------------------------------------------------------------
// GPIO

class GpioInit : public ::testing::Test {
 protected:
  // Every field starts non-zero, so that both writing and keeping show.
  void SetUp() override {
    port.MODER = 0xFFFFFFFFu;
    port.OTYPER = 0x0000FFFFu;
    port.OSPEEDR = 0xFFFFFFFFu;
    // Each hex digit 5 is 0b0101, so every pin's two-bit pull field starts at 1.
    // ExpectUnchangedExcept() compares against these start values as literals, so a change here
    // must be made there too.
    port.PUPDR = 0x55555555u;
    port.AFRL = 0x77777777u;
    port.AFRH = 0x77777777u;
    // In host memory BSRR is a plain word that keeps the last value written, which is how the
    // reset test can read it back.
    port.BSRR = 0;
  }
  // `pins` is a bit mask of the pins to skip. MODER, PUPDR and OSPEEDR hold two bits for each pin,
  // hence position 2 * pin, while OTYPER holds one. AFRL and AFRH are not covered, so a test that
  // cares about them compares them itself.
  void ExpectUnchangedExcept(uint32_t pins) const {
    for (uint32_t pin = 0; pin < 16; ++pin) {
      if ((pins & (1u << pin)) != 0) continue;
      EXPECT_EQ(Field(port.MODER, 2 * pin, 2), 3u) << "pin " << pin;
      EXPECT_EQ(Field(port.PUPDR, 2 * pin, 2), 1u) << "pin " << pin;
      EXPECT_EQ(Field(port.OSPEEDR, 2 * pin, 2), 3u) << "pin " << pin;
      EXPECT_EQ(Field(port.OTYPER, pin, 1), 1u) << "pin " << pin;
    }
  }
  GPIO_TypeDef port{};
};

TEST_F(GpioInit, OutputPinsTakeEveryField) {
  // The mask 0xF000 selects pins 12 to 15. Every value asked for differs from what SetUp() left:
  // mode 3 becomes 1, speed 3 becomes 0, type 1 becomes 0 and pull 1 becomes 0, so a field that
  // was not written would show.
  const LL_GPIO_InitTypeDef init = {0xF000, LL_GPIO_MODE_OUTPUT, LL_GPIO_SPEED_FREQ_LOW,
                                    LL_GPIO_OUTPUT_PUSHPULL, LL_GPIO_PULL_NO, 0};
  EXPECT_EQ(LL_GPIO_Init(&port, &init), SUCCESS);
  for (uint32_t pin = 12; pin <= 15; ++pin) {
    SCOPED_TRACE(pin);
    EXPECT_EQ(Field(port.MODER, 2 * pin, 2), 1u);
    EXPECT_EQ(Field(port.OSPEEDR, 2 * pin, 2), 0u);
    EXPECT_EQ(Field(port.OTYPER, pin, 1), 0u);
    EXPECT_EQ(Field(port.PUPDR, 2 * pin, 2), 0u);
  }
  ExpectUnchangedExcept(0xF000);
  // The record's alternate function is 0. Had it been applied to pins 12 to 15, the upper four
  // digits would have been cleared, giving 0x00007777.
  EXPECT_EQ(port.AFRH, 0x77777777u) << "no alternate function on an output";
  EXPECT_EQ(port.OTYPER & 0xFFFF0000u, 0u) << "reserved half untouched";
}

// Input and analog pins keep their speed and output type.
TEST_F(GpioInit, InputAndAnalogPinsKeepSpeedAndType) {
  struct Case {
    uint32_t pins;
    uint32_t mode;
  };
  for (const Case c : {Case{LL_GPIO_PIN_2, LL_GPIO_MODE_INPUT},
                       Case{LL_GPIO_PIN_4 | LL_GPIO_PIN_5, LL_GPIO_MODE_ANALOG},
                       Case{LL_GPIO_PIN_1, LL_GPIO_MODE_ANALOG}}) {
    // The previous case has altered the port, so the start values are put back before each one.
    SetUp();
    // Speed and output type are given as 0 while the registers hold 3 and 1, so writing either of
    // them would be visible below.
    const LL_GPIO_InitTypeDef init = {c.pins, c.mode, 0, 0, LL_GPIO_PULL_NO, 0};
    EXPECT_EQ(LL_GPIO_Init(&port, &init), SUCCESS);
    for (uint32_t pin = 0; pin < 16; ++pin) {
      if ((c.pins & (1u << pin)) == 0) continue;
      SCOPED_TRACE(pin);
      // The mode constant is compared directly because it equals the two-bit MODER value. Analog
      // is 3, which is also the start value, so for those cases it is the pull field going from 1
      // to 0 that shows the pin was processed.
      EXPECT_EQ(Field(port.MODER, 2 * pin, 2), c.mode);
      EXPECT_EQ(Field(port.PUPDR, 2 * pin, 2), 0u);
      EXPECT_EQ(Field(port.OSPEEDR, 2 * pin, 2), 3u);
      EXPECT_EQ(Field(port.OTYPER, pin, 1), 1u);
    }
    ExpectUnchangedExcept(c.pins);
  }
}

TEST_F(GpioInit, AlternatePinsTakeTheirFunctionInAfrlOrAfrh) {
  const LL_GPIO_InitTypeDef init = {LL_GPIO_PIN_3 | LL_GPIO_PIN_9, LL_GPIO_MODE_ALTERNATE,
                                    LL_GPIO_SPEED_FREQ_HIGH, LL_GPIO_OUTPUT_PUSHPULL,
                                    LL_GPIO_PULL_UP, 5};
  EXPECT_EQ(LL_GPIO_Init(&port, &init), SUCCESS);
  // Each pin has a four-bit function field, pins 0 to 7 in AFRL and 8 to 15 in AFRH. Pin 3 is the
  // digit at bits 12 to 15 of AFRL, and pin 9 is digit 9 - 8 = 1 of AFRH, at bits 4 to 7.
  EXPECT_EQ(port.AFRL, 0x77775777u);
  EXPECT_EQ(port.AFRH, 0x77777757u);
  // Bit 18 is 2 * 9, the speed of pin 9, and bit 6 below is 2 * 3, the mode of pin 3, so both pins
  // of the mask are sampled.
  EXPECT_EQ(Field(port.OSPEEDR, 18, 2), 2u);
  EXPECT_EQ(Field(port.MODER, 6, 2), 2u);
}

TEST_F(GpioInit, ResetOutputPinIsOneBsrrWriteOfTheHighHalf) {
  LL_GPIO_ResetOutputPin(&port, 0xF000);
  // Bits 16 to 31 of BSRR reset pins 0 to 15, so the pin mask appears shifted left by 16. The
  // second call leaves just bit 24, for pin 8, which shows a plain store and not an OR into the
  // old value.
  EXPECT_EQ(port.BSRR, 0xF0000000u);
  LL_GPIO_ResetOutputPin(&port, LL_GPIO_PIN_8);
  EXPECT_EQ(port.BSRR, 0x01000000u);
}

// ---------------------------------------------------------------------------
// ADC

// Three converters and their common block, laid out as in the chip.
struct AdcBlocks {
  // The converters sit 0x100 bytes apart with the common block at 0x300. LL_ADC_CommonInit() is
  // handed just the common block, so these distances must hold for it to find each converter's
  // ADON bit. `number` runs from 1 to 3; 4 would land on the common block.
  alignas(ADC_TypeDef) unsigned char bytes[0x400]{};
  ADC_TypeDef& adc(int number) { return *reinterpret_cast<ADC_TypeDef*>(bytes + 0x100 * (number - 1)); }
  ADC_Common_TypeDef& common() { return *reinterpret_cast<ADC_Common_TypeDef*>(bytes + 0x300); }
};

TEST(AdcInit, ActsOnlyWhileTheConverterIsOff) {
  AdcBlocks blocks;
  ADC_TypeDef& adc = blocks.adc(1);
  const LL_ADC_InitTypeDef init = {LL_ADC_RESOLUTION_12B, LL_ADC_DATA_ALIGN_RIGHT,
                                   LL_ADC_SEQ_SCAN_DISABLE};
  // The record asks for values that clear RES, SCAN and ALIGN, so these start set. EOCIE belongs
  // to none of the record's settings and shows whether other bits survive.
  adc.CR1 = ADC_CR1_RES | ADC_CR1_SCAN | ADC_CR1_EOCIE;
  adc.CR2 = ADC_CR2_ALIGN | ADC_CR2_ADON;
  EXPECT_EQ(LL_ADC_Init(&adc, &init), ERROR);
  EXPECT_EQ(adc.CR1, ADC_CR1_RES | ADC_CR1_SCAN | ADC_CR1_EOCIE);
  EXPECT_EQ(adc.CR2, ADC_CR2_ALIGN | ADC_CR2_ADON);

  // The plain assignment drops ADON, which turns the converter off. CR1 still holds its values
  // from the refused call, so the same record now has something to clear.
  adc.CR2 = ADC_CR2_ALIGN | ADC_CR2_EOCS;
  EXPECT_EQ(LL_ADC_Init(&adc, &init), SUCCESS);
  EXPECT_EQ(adc.CR1, ADC_CR1_EOCIE) << "RES and SCAN cleared, the rest kept";
  EXPECT_EQ(adc.CR2, ADC_CR2_EOCS) << "ALIGN cleared, the rest kept";
}

TEST(AdcRegInit, TakesTriggerSelectionButNotTheEdge) {
  AdcBlocks blocks;
  ADC_TypeDef& adc = blocks.adc(1);
  // Every field the record covers starts set except EXTSEL, which starts at 0 and has to become
  // non-zero. EOCIE, EOCS and the low five bits of SQR1 are there to be kept.
  adc.CR1 = ADC_CR1_DISCEN | ADC_CR1_DISCNUM | ADC_CR1_EOCIE;
  adc.CR2 = ADC_CR2_EXTEN | ADC_CR2_CONT | ADC_CR2_DMA | ADC_CR2_DDS | ADC_CR2_EOCS;
  adc.SQR1 = ADC_SQR1_L | 0x1Fu;
  const LL_ADC_REG_InitTypeDef init = {LL_ADC_REG_TRIG_EXT_TIM5_CH1, LL_ADC_REG_SEQ_SCAN_DISABLE,
                                       LL_ADC_REG_SEQ_DISCONT_DISABLE, LL_ADC_REG_CONV_SINGLE,
                                       LL_ADC_REG_DMA_TRANSFER_NONE};
  EXPECT_EQ(LL_ADC_REG_Init(&adc, &init), SUCCESS);
  EXPECT_EQ(adc.CR1, ADC_CR1_EOCIE);
  EXPECT_EQ(Field(adc.CR2, 24, 4), 0b1010u) << "EXTSEL: TIM5 CC1";
  // EXTEN went in as 0b11, so it was actively cleared. Initialisation stores which event triggers
  // a conversion, and the trigger stays off until LL_ADC_REG_StartConversionExtTrig() supplies an
  // edge.
  EXPECT_EQ(Field(adc.CR2, 28, 2), 0u) << "EXTEN: trigger still off";
  EXPECT_EQ(adc.CR2 & (ADC_CR2_CONT | ADC_CR2_DMA | ADC_CR2_DDS), 0u);
  EXPECT_EQ(adc.CR2 & ADC_CR2_EOCS, ADC_CR2_EOCS) << "kept";
  EXPECT_EQ(adc.SQR1, 0x1Fu) << "L = 0, the rest kept";

  LL_ADC_REG_StartConversionExtTrig(&adc, LL_ADC_REG_TRIG_EXT_RISING);
  EXPECT_EQ(Field(adc.CR2, 28, 2), 0b01u) << "EXTEN: rising edge";
  EXPECT_EQ(Field(adc.CR2, 24, 4), 0b1010u);

  adc.CR2 = adc.CR2 | ADC_CR2_ADON;
  const uint32_t before = adc.CR2;
  // With all members zero, this record would clear the EXTSEL value stored above if it were
  // applied, so an unchanged CR2 shows the refusal.
  const LL_ADC_REG_InitTypeDef software = {};
  EXPECT_EQ(LL_ADC_REG_Init(&adc, &software), ERROR);
  EXPECT_EQ(adc.CR2, before);
}

TEST(AdcChannels, RankAndSamplingTimeFields) {
  // `channel` is the constant passed to the calls, `number` the value that must land in the rank
  // field, and `smpPosition` the first bit of the channel's three-bit sampling field, which is 3 *
  // number.
  struct Case {
    uint32_t channel;
    uint32_t number;
    uint32_t smpPosition;
  };
  for (const Case c : {Case{LL_ADC_CHANNEL_1, 1, 3}, Case{LL_ADC_CHANNEL_2, 2, 6}}) {
    SCOPED_TRACE(c.number);
    AdcBlocks blocks;
    ADC_TypeDef& adc = blocks.adc(2);
    // Starting from all ones makes written zeros visible. For channel 1, SQR3 becomes 0xFFFFFFE1
    // and SMPR2 becomes 0xFFFFFFC7. SQR1 and SQR2 stay at their zero start, so a write to the
    // wrong rank register would show there.
    adc.SQR3 = 0xFFFFFFFFu;
    adc.SMPR1 = 0xFFFFFFFFu;
    adc.SMPR2 = 0xFFFFFFFFu;
    LL_ADC_REG_SetSequencerRanks(&adc, LL_ADC_REG_RANK_1, c.channel);
    EXPECT_EQ(adc.SQR3, 0xFFFFFFE0u | c.number) << "SQ1 = channel, other ranks kept";
    EXPECT_EQ(adc.SQR1, 0u);
    EXPECT_EQ(adc.SQR2, 0u);
    LL_ADC_SetChannelSamplingTime(&adc, c.channel, LL_ADC_SAMPLINGTIME_3CYCLES);
    EXPECT_EQ(adc.SMPR2, ~(0x7u << c.smpPosition)) << "SMPn = 000, the rest kept";
    EXPECT_EQ(adc.SMPR1, 0xFFFFFFFFu);
  }
}

TEST(AdcEnable, SetsAdonAndEocie) {
  AdcBlocks blocks;
  ADC_TypeDef& adc = blocks.adc(1);
  adc.CR2 = ADC_CR2_EOCS;
  LL_ADC_Enable(&adc);
  EXPECT_EQ(adc.CR2, ADC_CR2_EOCS | ADC_CR2_ADON);
  // EOCS is already set, so selecting the flag for each single conversion must leave CR2 as it
  // was, ADON included.
  LL_ADC_REG_SetFlagEndOfConversion(&adc, LL_ADC_REG_FLAG_EOC_UNITARY_CONV);
  EXPECT_EQ(adc.CR2, ADC_CR2_EOCS | ADC_CR2_ADON);
  LL_ADC_EnableIT_EOCS(&adc);
  EXPECT_EQ(adc.CR1, ADC_CR1_EOCIE);
}

TEST(AdcCommonInit, ActsOnlyWhileAllThreeConvertersAreOff) {
  const LL_ADC_CommonInitTypeDef init = {LL_ADC_CLOCK_SYNC_PCLK_DIV4, LL_ADC_MULTI_DUAL_REG_SIMULT,
                                         LL_ADC_MULTI_REG_DMA_EACH_ADC,
                                         LL_ADC_MULTI_TWOSMP_DELAY_5CYCLES};
  // Each pass uses fresh zeroed blocks with one converter on, so a check that looked at fewer than
  // three converters would fail for the one it missed.
  for (int on = 1; on <= 3; ++on) {
    SCOPED_TRACE("ADC" + std::to_string(on) + " on");
    AdcBlocks blocks;
    blocks.common().CCR = 0x00C0FFFFu;
    blocks.adc(on).CR2 = ADC_CR2_ADON;
    EXPECT_EQ(LL_ADC_CommonInit(&blocks.common(), &init), ERROR);
    EXPECT_EQ(blocks.common().CCR, 0x00C0FFFFu);
  }
  AdcBlocks blocks;
  // ADCPRE starts at 0b11 here, so reaching 0b01 needs the old field cleared first; an OR alone
  // would leave 0b11.
  blocks.common().CCR = 0x00C3FFFFu;  // VBATE, TSVREFE and every written field set
  EXPECT_EQ(LL_ADC_CommonInit(&blocks.common(), &init), SUCCESS);
  EXPECT_EQ(Field(blocks.common().CCR, 16, 2), 0b01u) << "ADCPRE: PCLK2 / 4";
  EXPECT_EQ(Field(blocks.common().CCR, 0, 5), 0b00110u) << "MULTI: dual regular simultaneous";
  EXPECT_EQ(Field(blocks.common().CCR, 14, 2), 0u) << "DMA";
  EXPECT_EQ(Field(blocks.common().CCR, 13, 1), 0u) << "DDS";
  EXPECT_EQ(Field(blocks.common().CCR, 8, 4), 0u) << "DELAY";
  EXPECT_EQ(blocks.common().CCR & 0x00C000E0u, 0x00C000E0u) << "other bits kept";
}

// ---------------------------------------------------------------------------
// DAC

TEST(DacInit, EachChannelFromTheSameRecordWhileOff) {
  DAC_TypeDef dac{};
  // TEN, MAMP and DMAEN of both channels set: the operation must keep them.
  const uint32_t kept = (DAC_CR_TEN1 | DAC_CR_MAMP1 | (1u << 12)) * 0x00010001u;
  // BOFF and WAVE start set and must be cleared, while TSEL starts at 0 and must become 0b111 for
  // the software trigger.
  dac.CR = kept | (DAC_CR_BOFF1 | DAC_CR_WAVE1) * 0x00010001u;
  const LL_DAC_InitTypeDef init = {LL_DAC_TRIG_SOFTWARE, LL_DAC_WAVE_AUTO_GENERATION_NONE, 0,
                                   LL_DAC_OUTPUT_BUFFER_ENABLE};
  EXPECT_EQ(LL_DAC_Init(&dac, LL_DAC_CHANNEL_1, &init), SUCCESS);
  EXPECT_EQ(Field(dac.CR, 3, 3), 0b111u);
  EXPECT_EQ(Field(dac.CR, 6, 2), 0u);
  EXPECT_EQ(Field(dac.CR, 1, 1), 0u);
  EXPECT_EQ(Field(dac.CR, 17, 1), 1u) << "channel 2 not yet touched";
  EXPECT_EQ(LL_DAC_Init(&dac, LL_DAC_CHANNEL_2, &init), SUCCESS);
  // Comparing the whole register also shows that MAMP survives: with no wave generation asked for,
  // the record's amplitude value is not written.
  EXPECT_EQ(dac.CR, kept | (DAC_CR_TSEL1 * 0x00010001u));
}

TEST(DacInit, RefusesAChannelThatIsOn) {
  DAC_TypeDef dac{};
  const LL_DAC_InitTypeDef init = {LL_DAC_TRIG_SOFTWARE, LL_DAC_WAVE_AUTO_GENERATION_NONE, 0,
                                   LL_DAC_OUTPUT_BUFFER_ENABLE};
  LL_DAC_Enable(&dac, LL_DAC_CHANNEL_1);
  EXPECT_EQ(dac.CR, DAC_CR_EN1);
  EXPECT_EQ(LL_DAC_Init(&dac, LL_DAC_CHANNEL_1, &init), ERROR);
  EXPECT_EQ(dac.CR, DAC_CR_EN1);
  EXPECT_EQ(LL_DAC_Init(&dac, LL_DAC_CHANNEL_2, &init), SUCCESS) << "channel 2 is still off";
  LL_DAC_Enable(&dac, LL_DAC_CHANNEL_2);
  // The accepted call left the software trigger in channel 2's TSEL field, 16 bits above TSEL1.
  // Channel 1's refused call left no trace.
  EXPECT_EQ(dac.CR, DAC_CR_EN1 | DAC_CR_EN2 | (DAC_CR_TSEL1 << 16));
  EXPECT_EQ(LL_DAC_Init(&dac, LL_DAC_CHANNEL_2, &init), ERROR);
}

// ---------------------------------------------------------------------------
// TIM

TEST(TimInit, PeriodPrescalerAndUpdateEvent) {
  TIM_TypeDef tim{};
  // Bit 3 and ARPE are outside what the record sets, so they must outlive the initialisation.
  tim.CR1 = TIM_CR1_DIR | TIM_CR1_CMS | TIM_CR1_CKD | TIM_CR1_ARPE | (1u << 3);
  const LL_TIM_InitTypeDef init = {0, LL_TIM_COUNTERMODE_UP, 8400, LL_TIM_CLOCKDIVISION_DIV1, 0};
  EXPECT_EQ(LL_TIM_Init(&tim, &init), SUCCESS);
  EXPECT_EQ(tim.CR1, TIM_CR1_ARPE | (1u << 3)) << "DIR, CMS, CKD cleared, the rest kept";
  EXPECT_EQ(tim.ARR, 8400u);
  EXPECT_EQ(tim.PSC, 0u);
  // UG forces an update event, which loads the new prescaler without waiting for the counter to
  // overflow. Hardware clears the bit itself; plain memory keeps it, so it can be checked.
  EXPECT_EQ(tim.EGR, TIM_EGR_UG);
  LL_TIM_DisableARRPreload(&tim);
  EXPECT_EQ(tim.CR1, 1u << 3);
  LL_TIM_EnableCounter(&tim);
  EXPECT_EQ(tim.CR1, (1u << 3) | TIM_CR1_CEN);
}

TEST(TimOutputCompare, ChannelOneInPwmModeOne) {
  TIM_TypeDef tim{};
  // Channel 1's enable and polarity bits start set so that clearing shows, and bit 4 is channel
  // 2's enable, which must be kept. CCMR1 is split likewise, with channel 2 in its upper byte.
  tim.CCER = TIM_CCER_CC1E | TIM_CCER_CC1P | (1u << 4);
  tim.CCMR1 = TIM_CCMR1_CC1S | TIM_CCMR1_OC1FE | (0xFFu << 8);
  tim.CR2 = 0x80u;
  tim.SMCR = TIM_SMCR_SMS | TIM_SMCR_ECE | TIM_SMCR_MSM;
  // Choosing the internal clock clears SMS and ECE but not MSM, which stays until
  // LL_TIM_DisableMasterSlaveMode() further down.
  LL_TIM_SetClockSource(&tim, LL_TIM_CLOCKSOURCE_INTERNAL);
  EXPECT_EQ(tim.SMCR, TIM_SMCR_MSM);
  // Preload is switched on before the channel is initialised, so LL_TIM_OC_Init() has to change
  // the mode bits around OC1PE without losing it. The low byte of CCMR1 ends as 0x6C.
  LL_TIM_OC_EnablePreload(&tim, LL_TIM_CHANNEL_CH1);
  const LL_TIM_OC_InitTypeDef init = {LL_TIM_OCMODE_PWM1, LL_TIM_OCSTATE_DISABLE, 0, 1,
                                      LL_TIM_OCPOLARITY_HIGH, 0, 0, 0};
  EXPECT_EQ(LL_TIM_OC_Init(&tim, LL_TIM_CHANNEL_CH1, &init), SUCCESS);
  EXPECT_EQ(Field(tim.CCMR1, 0, 2), 0u) << "CC1S: output";
  EXPECT_EQ(Field(tim.CCMR1, 4, 3), 0b110u) << "OC1M: PWM mode 1";
  EXPECT_EQ(Field(tim.CCMR1, 3, 1), 1u) << "OC1PE kept";
  EXPECT_EQ(Field(tim.CCMR1, 2, 1), 1u) << "OC1FE kept";
  EXPECT_EQ(tim.CCMR1 >> 8, 0xFFu) << "channel 2 kept";
  EXPECT_EQ(tim.CCR1, 1u);
  EXPECT_EQ(tim.CCER, 1u << 4) << "CC1P = 0, CC1E = 0, channel 2 kept";
  EXPECT_EQ(tim.CR2, 0x80u);
  LL_TIM_OC_DisableFast(&tim, LL_TIM_CHANNEL_CH1);
  EXPECT_EQ(Field(tim.CCMR1, 2, 1), 0u);
  LL_TIM_SetTriggerOutput(&tim, LL_TIM_TRGO_UPDATE);
  EXPECT_EQ(tim.CR2, 0xA0u) << "MMS = 010, TI1S kept";
  LL_TIM_DisableMasterSlaveMode(&tim);
  EXPECT_EQ(tim.SMCR, 0u);
  // Initialisation left the output disabled through LL_TIM_OCSTATE_DISABLE, so this separate call
  // is what sets CC1E.
  LL_TIM_CC_EnableChannel(&tim, LL_TIM_CHANNEL_CH1);
  EXPECT_EQ(tim.CCER, (1u << 4) | TIM_CCER_CC1E);
}

}  // namespace
