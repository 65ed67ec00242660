// The converters and their common block through the bus, without an image:
// writable bits, a conversion's timing and result, the flags and the
// interrupt line, the dual mode, the triggers, and what is not modelled.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "board.h"
#include "unmodelled_report.h"

namespace lockin::board {
namespace {

constexpr uint32_t kAdc1 = 0x40012000, kAdc2 = 0x40012100, kCommon = 0x40012300;
constexpr uint32_t kSr = 0x00, kCr1 = 0x04, kCr2 = 0x08, kSmpr1 = 0x0C, kSmpr2 = 0x10,
                   kSqr1 = 0x2C, kSqr3 = 0x34, kDr = 0x4C;
constexpr uint32_t kCsr = 0x00, kCcr = 0x04, kCdr = 0x08;
constexpr uint32_t kAwd = 1, kEoc = 2, kJeoc = 4, kStrt = 0x10, kOvr = 0x20;
constexpr uint32_t kAdon = 1, kCont = 2, kAlign = 1u << 11, kSwstart = 1u << 30;
constexpr uint32_t kEocie = 1u << 5;
constexpr uint32_t kWord = 0xABC;  // what PA0 reads, 12 bits

// The three converters clocked; after reset the ADC clock is PCLK2 / 2 =
// 8 MHz, two core cycles per ADC clock. PA0 reads kWord, PA1 0x123.
class Converters : public ::testing::Test {
 protected:
  Converters() {
    board_.BusWrite(kRccBase + kRccApb2enr, 4, 7u << 8, 0, 0);
    board_.machine().analog_pa[0] = [](uint64_t, double) { return kWord; };
    board_.machine().analog_pa[1] = [](uint64_t, double) { return 0x123u; };
    board_.chip().Output("ADC_Common.IRQ")->Connect(InputOf(listen_));
  }
  void Write(uint32_t address, uint32_t value, uint64_t cycle = 0) {
    board_.BusWrite(address, 4, value, 0, cycle);
  }
  uint32_t Read(uint32_t address, uint64_t cycle = 0) {
    return board_.BusRead(address, 4, 0, cycle);
  }
  // A single conversion of ADC1 started by software at `cycle`.
  void Convert(uint64_t cycle) {
    Write(kAdc1 + kCr2, kAdon, cycle);
    Write(kAdc1 + kCr2, kAdon | kSwstart, cycle);
  }
  Board board_;
  bool line_ = false;  // ADC_IRQn as the common block drives it
  std::function<void(uint64_t, uint32_t)> listen_ = [this](uint64_t, uint32_t level) {
    line_ = level != 0;
  };
};

struct MaskCase {
  uint32_t address;
  const char* name;
  uint32_t reset;
  uint32_t written;
  uint32_t reads;
  uint32_t unmodelled;  // the bits of the write reported as having no model
};

TEST_F(Converters, EachRegisterResetsKeepsItsWritableBitsAndReportsThoseWithoutAModel) {
  constexpr uint32_t kAll = 0xFFFFFFFFu;
  static constexpr MaskCase kCases[] = {
      {kAdc1 + 0x00, "SR", 0, kAll, 0, 0},
      // Scan and discontinuous modes, the analog watchdog.
      {kAdc1 + 0x04, "CR1", 0, kAll, 0x07C0FFFF, 0x00C0FF00},
      // ADON, CONT and SWSTART left out: they would start converting. DMA,
      // DDS and the injected group's trigger have no model, nor both edges
      // of an input with no connection (EXTEN 11, EXTSEL 1111).
      {kAdc1 + 0x08, "CR2", 0, ~(kAdon | kCont | kSwstart), 0x3F7F0F00, 0x3F7F0300},
      {kAdc1 + 0x0C, "SMPR1", 0, kAll, 0x07FFFFFF, 0},
      {kAdc1 + 0x10, "SMPR2", 0, kAll, 0x3FFFFFFF, 0},
      {kAdc1 + 0x14, "JOFR1", 0, kAll, 0xFFF, 0},
      {kAdc1 + 0x18, "JOFR2", 0, kAll, 0xFFF, 0},
      {kAdc1 + 0x1C, "JOFR3", 0, kAll, 0xFFF, 0},
      {kAdc1 + 0x20, "JOFR4", 0, kAll, 0xFFF, 0},
      {kAdc1 + 0x24, "HTR", 0xFFF, 0x123, 0x123, 0},
      {kAdc1 + 0x28, "LTR", 0, kAll, 0xFFF, 0},
      {kAdc1 + 0x2C, "SQR1", 0, kAll, 0x00FFFFFF, 0},
      {kAdc1 + 0x30, "SQR2", 0, kAll, 0x3FFFFFFF, 0},
      {kAdc1 + 0x34, "SQR3", 0, kAll, 0x3FFFFFFF, 0},
      {kAdc1 + 0x38, "JSQR", 0, kAll, 0x003FFFFF, 0},
      {kAdc1 + 0x3C, "JDR1", 0, kAll, 0, 0},
      {kAdc1 + 0x40, "JDR2", 0, kAll, 0, 0},
      {kAdc1 + 0x44, "JDR3", 0, kAll, 0, 0},
      {kAdc1 + 0x48, "JDR4", 0, kAll, 0, 0},
      {kAdc1 + 0x4C, "DR", 0, kAll, 0, 0},
      {kCommon + 0x00, "CSR", 0, kAll, 0, 0},
      // The interleaved delay, the common DMA, the internal channels.
      {kCommon + 0x04, "CCR", 0, kAll, 0x00C3EF1F, 0x00C0EF00},
      {kCommon + 0x08, "CDR", 0, kAll, 0, 0},
  };
  for (const MaskCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.address), c.reset);
    Write(c.address, c.written);
    EXPECT_EQ(Read(c.address), c.reads);
    EXPECT_STREQ(board_.trace().All().back().name, c.name);
    EXPECT_TRUE(ReportedUnmodelled(board_, c.address, c.unmodelled));
    board_.machine().problems.clear();
  }
  Read(kAdc1 + 0x50);
  Read(kCommon + 0x0C);
  ASSERT_EQ(board_.Problems().size(), 2u);
  EXPECT_EQ(board_.Problems()[0].kind, Problem::Kind::kUnmodelledAccess);
  EXPECT_EQ(board_.Problems()[1].address, kCommon + 0x0C);
}

// The result as RES and ALIGN shape it, and the conversion time: the
// sampling time (3 ADC clocks) plus the resolution's bits.
struct ResolutionCase {
  uint32_t res;
  bool left;
  uint32_t dr;
  uint64_t cycles;
};

TEST_F(Converters, ResolutionAndAlignmentShapeTheResultAndTheConversionTime) {
  static constexpr ResolutionCase kCases[] = {
      {0, false, 0xABC, 30}, {0, true, 0xABC0, 30}, {1, false, 0x2AF, 26}, {1, true, 0xABC0, 26},
      {2, false, 0xAB, 22},  {2, true, 0xAB00, 22}, {3, false, 0x2A, 18},  {3, true, 0xA800, 18},
  };
  uint64_t t = 0;
  for (const ResolutionCase& c : kCases) {
    SCOPED_TRACE("RES " + std::to_string(c.res) + (c.left ? " left" : " right"));
    Write(kAdc1 + kCr1, c.res << 24, t);
    Write(kAdc1 + kCr2, kAdon | (c.left ? kAlign : 0), t);
    Write(kAdc1 + kCr2, kAdon | (c.left ? kAlign : 0) | kSwstart, t);
    EXPECT_EQ(Read(kAdc1 + kSr, t) & (kStrt | kEoc), kStrt);
    EXPECT_EQ(Read(kAdc1 + kSr, t + c.cycles - 1) & kEoc, 0u);
    EXPECT_EQ(Read(kAdc1 + kSr, t + c.cycles) & kEoc, kEoc);
    EXPECT_EQ(Read(kAdc1 + kDr, t + c.cycles), c.dr);
    EXPECT_EQ(Read(kAdc1 + kSr, t + c.cycles) & kEoc, 0u) << "reading DR took the result";
    t += 1000;
  }
  EXPECT_EQ(board_.adc1().Conversions(), 8u);
  EXPECT_EQ(board_.adc1().Overruns(), 0u);
}

// The sampling time of the selected channel: SMPR2 for 0-9, SMPR1 for
// 10-18, in ADC clocks; channels with no pin on this package read 0.
struct SamplingCase {
  uint32_t channel;
  uint32_t smpr_offset;
  uint32_t smpr;
  uint64_t cycles;  // core cycles to EOC at 12 bits
  uint32_t dr;
};

TEST_F(Converters, TheChannelsSamplingTimeComesFromItsSmprField) {
  static constexpr SamplingCase kCases[] = {
      {0, kSmpr2, 7u << 0, 2 * (480 + 12), kWord},
      {1, kSmpr2, 1u << 3, 2 * (15 + 12), 0x123},
      {9, kSmpr2, 3u << 27, 2 * (56 + 12), 0},
      {12, kSmpr1, 2u << 6, 2 * (28 + 12), 0},
      {18, kSmpr1, 5u << 24, 2 * (112 + 12), 0},
  };
  uint64_t t = 0;
  for (const SamplingCase& c : kCases) {
    SCOPED_TRACE("channel " + std::to_string(c.channel));
    Write(kAdc1 + kSmpr1, 0, t);
    Write(kAdc1 + kSmpr2, 0, t);
    Write(kAdc1 + c.smpr_offset, c.smpr, t);
    Write(kAdc1 + kSqr3, c.channel, t);
    Convert(t);
    EXPECT_EQ(Read(kAdc1 + kSr, t + c.cycles - 1) & kEoc, 0u);
    EXPECT_EQ(Read(kAdc1 + kDr, t + c.cycles), c.dr);
    t += 2000;
  }
}

TEST_F(Converters, APrescalerChangeRetimesTheConversions) {
  Write(kCommon + kCcr, 3u << 16);  // ADCPRE: PCLK2 / 8, eight cycles per ADC clock
  Convert(0);
  EXPECT_EQ(Read(kAdc1 + kSr, 119) & kEoc, 0u);
  EXPECT_EQ(Read(kAdc1 + kSr, 120) & kEoc, kEoc);
}

TEST_F(Converters, AnUnreadResultIsOverrunAndFlagsClearOnZero) {
  Convert(0);
  Write(kAdc1 + kCr2, kAdon | kSwstart, 100);
  EXPECT_EQ(Read(kAdc1 + kSr, 130) & (kEoc | kOvr), kEoc | kOvr);
  EXPECT_EQ(board_.adc1().Overruns(), 1u);
  EXPECT_FALSE(board_.adc1().WriteChangesNothing(kSr, ~kOvr));
  EXPECT_TRUE(board_.adc1().WriteChangesNothing(kSr, ~kAwd & ~kJeoc)) << "no set flag cleared";
  Write(kAdc1 + kSr, ~kOvr, 131);
  EXPECT_EQ(Read(kAdc1 + kSr, 131), kEoc | kStrt) << "a 0 clears OVR, the ones leave the rest";
  EXPECT_EQ(Read(kCommon + kCsr, 131), kEoc | kStrt) << "ADC1's flags in the common CSR";
}

// Each flag interrupts only with its enable in CR1.
struct InterruptCase {
  const char* name;
  uint32_t flag;
  uint32_t enable;
};

TEST_F(Converters, EachFlagDrivesTheSharedLineWithItsEnable) {
  static constexpr InterruptCase kCases[] = {
      {"AWD", kAwd, 1u << 6}, {"EOC", kEoc, kEocie}, {"JEOC", kJeoc, 1u << 7},
      {"OVR", kOvr, 1u << 26}};
  for (const InterruptCase& c : kCases) {
    SCOPED_TRACE(c.name);
    board_.adc2().ForceFlags(c.flag);
    EXPECT_FALSE(line_) << "flag without its enable";
    Write(kAdc2 + kCr1, c.enable);
    EXPECT_TRUE(line_);
    Write(kAdc2 + kCr1, ~c.enable & 0x040000E0u);  // every other enable
    EXPECT_FALSE(line_);
    Write(kAdc2 + kCr1, c.enable);
    Write(kAdc2 + kSr, ~c.flag);
    EXPECT_FALSE(line_) << "the flag cleared";
    Write(kAdc2 + kCr1, 0);
  }
}

TEST_F(Converters, SwitchingOffCancelsTheConversionUnderWay) {
  Convert(0);
  Write(kAdc1 + kCr2, 0, 10);
  EXPECT_EQ(Read(kAdc1 + kSr, 1000) & kEoc, 0u);
  EXPECT_EQ(board_.adc1().Conversions(), 0u);
  Write(kAdc1 + kCr2, kSwstart, 1000);
  EXPECT_EQ(Read(kAdc1 + kSr, 2000) & kEoc, 0u) << "SWSTART with ADON off starts nothing";
}

TEST_F(Converters, DualModeStartsAdc2WithAdc1AndCdrHoldsBoth) {
  Write(kAdc2 + kSqr3, 1);  // ADC2 on PA1
  Write(kAdc2 + kCr2, kAdon);
  // Independent: ADC2 starts on its own SWSTART.
  Write(kAdc2 + kCr2, kAdon | kSwstart, 0);
  EXPECT_EQ(Read(kAdc2 + kDr, 30), 0x123u);
  Write(kCommon + kCcr, 0x06, 100);  // MULTI: regular simultaneous
  Write(kAdc2 + kCr2, kAdon | kSwstart, 100);
  EXPECT_EQ(Read(kAdc2 + kSr, 200) & kEoc, 0u) << "in dual mode ADC2 follows ADC1 only";
  Convert(200);
  EXPECT_EQ(Read(kCommon + kCsr, 230), (kEoc | kStrt) | ((kEoc | kStrt) << 8));
  EXPECT_EQ(Read(kCommon + kCdr, 230), kWord | (0x123u << 16));
  EXPECT_EQ(Read(kAdc1 + kSr, 230) & kEoc, kEoc) << "CDR reads take no result";
}

// ADC1's external trigger: EXTEN's rising or both edges, EXTSEL's input.
struct TriggerCase {
  const char* name;
  uint32_t exten;
  uint32_t extsel;
  bool converts;
};

TEST_F(Converters, TheExternalTriggerStartsAConversionOnlyAsExtenAndExtselSay) {
  static constexpr TriggerCase kCases[] = {
      {"Rising", 1, kAdcExtselTim5Cc1, true},
      {"Both", 3, kAdcExtselTim5Cc1, true},
      {"Falling", 2, kAdcExtselTim5Cc1, false},
      {"Disabled", 0, kAdcExtselTim5Cc1, false},
      {"AnotherInput", 1, kAdcExtselTim5Cc1 + 1, false},
  };
  uint64_t t = 0;
  for (const TriggerCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Write(kAdc1 + kCr2, kAdon | (c.exten << 28) | (c.extsel << 24), t);
    (*board_.chip().Output("TIM5.CC1"))(t, 1);  // TIM5's channel 1 edge
    Read(kAdc1 + kDr, t + 100);
    EXPECT_EQ(board_.adc1().Conversions(), c.converts ? 1u : 0u);
    board_.adc1().Reset();
    t += 1000;
  }
}

struct ArmedTrigger {
  const char* name;
  uint32_t adc;
  uint32_t exten, extsel;
  uint32_t unmodelled;
};

// Armed on an input no edge reaches, the converter would wait for ever
// without a word: reported. TIM5 CC1's rising edge is the one connected.
TEST_F(Converters, AnExternalTriggerThatNoEdgeWouldReachIsReported) {
  constexpr uint32_t kExtsel = 0xFu << 24, kExten = 3u << 28;
  constexpr uint32_t kTim1Cc1 = 0;
  static constexpr ArmedTrigger kCases[] = {
      {"Tim5Cc1Rising", kAdc1, 1, kAdcExtselTim5Cc1, 0},
      {"SelectedNotArmed", kAdc1, 0, kTim1Cc1, 0},
      {"Falling", kAdc1, 2, kAdcExtselTim5Cc1, kExten},
      {"BothEdges", kAdc1, 3, kAdcExtselTim5Cc1, kExten},
      {"AnInputWithNoSource", kAdc1, 1, kTim1Cc1, kExtsel},
      {"Adc2sOwnTrigger", kAdc2, 1, kAdcExtselTim5Cc1, kExten},
  };
  for (const ArmedTrigger& c : kCases) {
    SCOPED_TRACE(c.name);
    Write(c.adc + kCr2, (c.exten << 28) | (c.extsel << 24));
    EXPECT_TRUE(ReportedUnmodelled(board_, c.adc + kCr2, c.unmodelled));
    board_.machine().problems.clear();
    Write(c.adc + kCr2, 0);
  }
  // Set as the firmware sets it: the input first, then the edge.
  Write(kAdc1 + kCr2, kAdcExtselTim5Cc1 << 24);
  Write(kAdc1 + kCr2, (1u << 28) | (kAdcExtselTim5Cc1 << 24));
  EXPECT_TRUE(board_.Problems().empty()) << Describe(board_.Problems()[0]);
  // A second source connected where the board is assembled may be chosen.
  Line other;
  LineInput input;
  ASSERT_TRUE(board_.adc1().InputLine("EXTSEL0", &input));
  EXPECT_FALSE(board_.adc2().InputLine("EXTSEL0", &input)) << "ADC2 has no trigger of its own";
  other.Connect(input);
  Write(kAdc1 + kCr2, kAdon | (1u << 28) | (kTim1Cc1 << 24));
  EXPECT_TRUE(ReportedUnmodelled(board_, kAdc1 + kCr2, 0));
  other(100, 1);
  Read(kAdc1 + kDr, 200);
  EXPECT_EQ(board_.adc1().Conversions(), 1u) << "its edge converts";
}

TEST_F(Converters, ContinuousModeAndLongerSequencesAreReportedNotModelled) {
  Write(kAdc1 + kCr2, kAdon | kCont, 0);
  ASSERT_EQ(board_.Problems().size(), 1u);
  EXPECT_EQ(board_.Problems()[0].kind, Problem::Kind::kUnsupported);
  EXPECT_EQ(board_.Problems()[0].address, kAdc1 + kCr2);
  Write(kAdc1 + kCr2, kAdon, 0);
  Write(kAdc1 + kSqr1, 1u << 20, 0);  // L: two conversions
  Write(kAdc1 + kCr2, kAdon | kSwstart, 0);
  ASSERT_EQ(board_.Problems().size(), 2u);
  EXPECT_EQ(board_.Problems()[1].kind, Problem::Kind::kUnsupported);
  EXPECT_EQ(board_.Problems()[1].address, kAdc1 + kSqr1);
  EXPECT_EQ(Read(kAdc1 + kSr, 1000) & (kStrt | kEoc), 0u) << "nothing converted";
}

}  // namespace
}  // namespace lockin::board
