// TIM5 through the bus, without an image: each register's writable bits,
// the count between updates, the preloads, the flags and the interrupt
// line they drive.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "board.h"
#include "unmodelled_report.h"

namespace lockin::board {
namespace {

constexpr uint32_t kTim5 = 0x40000C00;
constexpr uint32_t kCr1 = 0x00, kDier = 0x0C, kSr = 0x10, kEgr = 0x14, kCcmr1 = 0x18,
                   kCcer = 0x20, kCnt = 0x24, kPsc = 0x28, kArr = 0x2C, kCcr1 = 0x34;
constexpr uint32_t kCen = 1, kArpe = 1u << 7, kUif = 1, kCc1if = 2;

// A board with TIM5's clock on; after reset the timer clock is the core's
// (16 MHz HSI, APB1 undivided), one tick per cycle with PSC = 0.
class Tim5 : public ::testing::Test {
 protected:
  Tim5() {
    board_.BusWrite(kRccBase + kRccApb1enr, 4, 1u << 3, 0, 0);
    board_.chip().Output("TIM5.IRQ")->Connect(InputOf(listen_));
  }
  void Write(uint32_t offset, uint32_t value, uint64_t cycle = 0) {
    board_.BusWrite(kTim5 + offset, 4, value, 0, cycle);
  }
  uint32_t Read(uint32_t offset, uint64_t cycle = 0) {
    return board_.BusRead(kTim5 + offset, 4, 0, cycle);
  }
  // CNT at `cycle`, the updates due by then run first: an access that
  // fires an event still sees the time as that event's cycle.
  uint32_t Count(uint64_t cycle) {
    board_.machine().events.RunUntil(cycle);
    return Read(kCnt, cycle);
  }
  void TearDown() override {
    EXPECT_TRUE(board_.Problems().empty()) << Describe(board_.Problems()[0]);
  }

  Board board_;
  bool line_ = false;  // TIM5's interrupt request as the timer drives it
  std::function<void(uint64_t, uint32_t)> listen_ = [this](uint64_t, uint32_t level) {
    line_ = level != 0;
  };
};

struct MaskCase {
  uint32_t offset;
  const char* name;
  uint32_t reads;       // after all ones are written (CEN and UG left out)
  uint32_t unmodelled;  // the bits of that write reported as having no model
};

TEST_F(Tim5, EachRegisterKeepsItsWritableBitsAndReportsThoseWithoutAModel) {
  static constexpr MaskCase kCases[] = {
      {0x00, "CR1", 0x3FE, 0x37E},          {0x04, "CR2", 0xF8, 0x88},
      {0x08, "SMCR", 0xFFF7, 0xFFF7},       {0x0C, "DIER", 0x5F5F, 0x5F40},
      {0x10, "SR", 0, 0},                   {0x14, "EGR", 0, 0x5E},
      {0x18, "CCMR1", 0xFFFF, 0x8787},      {0x1C, "CCMR2", 0xFFFF, 0x8787},
      {0x20, "CCER", 0xBBBB, 0xAAAA},       {0x28, "PSC", 0xFFFF, 0},
      {0x2C, "ARR", 0xFFFFFFFF, 0},         {0x34, "CCR1", 0xFFFFFFFF, 0},
      {0x38, "CCR2", 0xFFFFFFFF, 0},        {0x3C, "CCR3", 0xFFFFFFFF, 0},
      {0x40, "CCR4", 0xFFFFFFFF, 0},        {0x50, "OR", 0xC0, 0xC0},
  };
  for (const MaskCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.offset), 0u) << "resets to 0";
    Write(c.offset, c.offset == kCr1 ? ~kCen : c.offset == kEgr ? ~1u : 0xFFFFFFFFu);
    EXPECT_EQ(Read(c.offset), c.reads);
    EXPECT_STREQ(board_.trace().All().back().name, c.name);
    EXPECT_TRUE(ReportedUnmodelled(board_, kTim5 + c.offset, c.unmodelled));
    board_.machine().problems.clear();
  }
  EXPECT_EQ(Read(kCnt), 0u) << "a stopped counter that nothing moved";
  // The advanced timers' registers and the DMA burst registers.
  for (uint32_t offset : {0x30u, 0x44u, 0x48u, 0x4Cu}) {
    Read(offset);
    ASSERT_EQ(board_.Problems().size(), 1u);
    EXPECT_EQ(board_.Problems()[0].address, kTim5 + offset);
    EXPECT_EQ(board_.Problems()[0].kind, Problem::Kind::kUnmodelledAccess);
    board_.machine().problems.clear();
  }
}

struct ModeCase {
  const char* name;
  uint32_t ccmr1;
  uint32_t unmodelled;
};

// Channel 1 drives the ADC's trigger only in PWM mode 1; every other output
// compare mode would move OC1REF in ways the timer does not make.
TEST_F(Tim5, Oc1mOtherThanFrozenOrPwm1IsReportedWhileTheChannelIsAnOutput) {
  constexpr uint32_t kOc1pe = 1u << 3;
  static constexpr ModeCase kCases[] = {
      {"Frozen", kOc1pe, 0},
      {"Pwm1", (6u << 4) | kOc1pe, 0},
      {"ActiveOnMatch", 1u << 4, 0x70},
      {"InactiveOnMatch", 2u << 4, 0x70},
      {"Toggle", (3u << 4) | kOc1pe, 0x70},
      {"ForceInactive", 4u << 4, 0x70},
      {"ForceActive", 5u << 4, 0x70},
      {"Pwm2", (7u << 4) | kOc1pe, 0x70},
      // An input: the same bits are IC1F, and CC1S is what has no model.
      {"InputFilter", (7u << 4) | 1, 0x1},
  };
  for (const ModeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Write(kCcmr1, c.ccmr1);
    EXPECT_EQ(Read(kCcmr1), c.ccmr1);
    EXPECT_TRUE(ReportedUnmodelled(board_, kTim5 + kCcmr1, c.unmodelled));
    board_.machine().problems.clear();
    board_.tim5().Reset();
  }
  // A byte store to channel 2's half still leaves channel 1 in its mode.
  Write(kCcmr1, 3u << 4);
  board_.machine().problems.clear();
  board_.BusWrite(kTim5 + kCcmr1 + 1, 1, 0, 0, 0);
  EXPECT_TRUE(ReportedUnmodelled(board_, kTim5 + kCcmr1 + 1, 0x70));
  board_.machine().problems.clear();
}

TEST_F(Tim5, CountsAtTheTimerClockOverPscPlusOneAndWrapsAtArr) {
  Write(kPsc, 3);
  Write(kArr, 9);
  Write(kEgr, 1);  // UG loads the prescaler
  Write(kCr1, kCen, 100);
  EXPECT_FALSE(board_.tim5().ReadIsStable(kCnt)) << "a running count";
  EXPECT_EQ(Count(100 + 4 * 7 + 3), 7u);
  EXPECT_EQ(Count(100 + 4 * 12), 2u) << "wrapped after ARR";
  // CNT written while running: the count goes on from the value written.
  board_.machine().events.RunUntil(200);
  Write(kCnt, 8, 200);
  EXPECT_EQ(Count(204), 9u);
  EXPECT_EQ(Count(208), 0u);
  // Stopped, it holds its count and its reads are stable again.
  Write(kCr1, 0, 214);
  EXPECT_EQ(Count(1000), 1u);
  EXPECT_TRUE(board_.tim5().ReadIsStable(kCnt));
}

TEST_F(Tim5, UpdateGenerationLoadsThePreloadsWithoutATriggerEdge) {
  uint64_t edges = 0;
  auto count = [&](uint64_t, uint32_t) { ++edges; };
  board_.chip().Output("TIM5.CC1")->Connect(InputOf(count));
  Write(kCr1, kArpe);
  Write(kCcmr1, (6u << 4) | (1u << 3));  // PWM mode 1, OC1PE
  Write(kCcer, 1);
  Write(kArr, 49);
  Write(kCcr1, 20);
  EXPECT_EQ(board_.tim5().ActiveArr(), 0u) << "ARPE: ARR waits for an update";
  EXPECT_EQ(board_.tim5().ActiveCcr(0), 0u) << "OC1PE: CCR1 waits too";
  Write(kEgr, 1, 10);
  EXPECT_EQ(board_.tim5().ActiveArr(), 49u);
  EXPECT_EQ(board_.tim5().ActiveCcr(0), 20u);
  EXPECT_EQ(Read(kSr), kUif) << "UIF, but no compare flag from software";
  EXPECT_EQ(edges, 0u);
  // The first wrap of the running counter is a real update: the edge comes.
  Write(kCr1, kArpe | kCen, 10);
  board_.machine().events.RunUntil(10 + 50);
  EXPECT_EQ(edges, 1u);
  EXPECT_EQ(Read(kSr), kUif | kCc1if);
}

// ARR and CCR1 written while the counter runs: at once without their
// preload bits, at the next update with them.
struct PreloadCase {
  const char* name;
  bool arpe, oc1pe;
};
// Test names and failure messages show the case by its name.
inline void PrintTo(const PreloadCase& c, std::ostream* os) { *os << c.name; }

class Tim5Preload : public Tim5, public ::testing::WithParamInterface<PreloadCase> {};

TEST_P(Tim5Preload, ArrAndCcr1TakeEffectAsTheirPreloadBitsSay) {
  const PreloadCase& c = GetParam();
  Write(kCcmr1, (6u << 4) | (c.oc1pe ? 1u << 3 : 0));
  Write(kArr, 99);
  Write(kCcr1, 10);
  Write(kCr1, (c.arpe ? kArpe : 0) | kCen);
  EXPECT_EQ(board_.tim5().ActiveArr(), 99u) << "loaded when the counter started";
  Write(kArr, 199, 30);
  Write(kCcr1, 150, 30);
  EXPECT_EQ(board_.tim5().ActiveArr(), c.arpe ? 99u : 199u);
  EXPECT_EQ(board_.tim5().ActiveCcr(0), c.oc1pe ? 0u : 150u);
  EXPECT_EQ(Count(40), 40u) << "the count goes on through the ARR write";
  // The update comes at the active ARR's wrap; both are loaded by then.
  board_.machine().events.RunUntil(c.arpe ? 100 : 200);
  EXPECT_EQ(Read(kSr) & kUif, kUif);
  EXPECT_EQ(board_.tim5().ActiveArr(), 199u);
  EXPECT_EQ(board_.tim5().ActiveCcr(0), 150u);
}

INSTANTIATE_TEST_SUITE_P(Tim5, Tim5Preload,
                         ::testing::Values(PreloadCase{"NoPreloads", false, false},
                                           PreloadCase{"ArrPreloaded", true, false},
                                           PreloadCase{"Ccr1Preloaded", false, true},
                                           PreloadCase{"BothPreloaded", true, true}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(Tim5, FlagsClearOnZeroAndTheInterruptLineFollowsThemAndTheEnables) {
  Write(kCcmr1, 6u << 4);
  Write(kCcr1, 5);
  Write(kArr, 9);
  Write(kCr1, kCen);
  board_.machine().events.RunUntil(10);
  ASSERT_EQ(Read(kSr), kUif | kCc1if);
  EXPECT_FALSE(line_) << "no flag enabled";
  Write(kDier, kCc1if, 10);
  EXPECT_TRUE(line_) << "CC1IE with CC1IF set";
  Write(kSr, ~kUif, 11);
  EXPECT_EQ(Read(kSr), kCc1if) << "a 0 clears UIF; a 1 leaves CC1IF";
  EXPECT_TRUE(line_);
  Write(kSr, ~kCc1if, 12);
  EXPECT_EQ(Read(kSr), 0u);
  EXPECT_FALSE(line_);
  Write(kDier, kUif, 12);
  board_.machine().events.RunUntil(20);
  EXPECT_TRUE(line_) << "UIE with the next update";
  Write(kDier, 0, 20);
  EXPECT_FALSE(line_);
}

TEST_F(Tim5, AClockChangeKeepsTheCountAndRetimesTheUpdates) {
  Write(kArr, 999);
  Write(kCr1, kCen);
  // APB1 divided by 4 at cycle 300: the timer clock falls to HCLK / 2.
  board_.BusWrite(kRccBase + 0x08, 4, 5u << 10, 0, 300);
  EXPECT_EQ(Count(400), 350u) << "300 ticks at the old rate, 50 at the new";
  EXPECT_EQ(Read(kSr, 1699) & kUif, 0u);
  EXPECT_EQ(Read(kSr, 1700) & kUif, kUif) << "the 700 ticks left, at half the rate";
}

}  // namespace
}  // namespace lockin::board
