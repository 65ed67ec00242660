// The system control space through the bus, without an image: each SCB
// register's writable bits, the NVIC's set and clear registers as whole
// words and as byte stores, the priorities, the software trigger, the
// key-guarded AIRCR and the fault status registers' write-1-to-clear.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "board.h"
#include "unmodelled_report.h"

namespace lockin::board {
namespace {

constexpr uint32_t kScs = 0xE000E000;
constexpr uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280, kIabr = 0x300,
                   kIpr = 0x400, kIcsr = 0xD04, kAircr = 0xD0C, kShcsr = 0xD24, kCfsr = 0xD28,
                   kHfsr = 0xD2C, kStir = 0xF00;

class Scs : public ::testing::Test {
 protected:
  void Store(uint32_t offset, unsigned size, uint32_t value) {
    board_.BusWrite(kScs + offset, size, value, 0, 0);
  }
  uint32_t Load(uint32_t offset, unsigned size = 4) {
    return board_.BusRead(kScs + offset, size, 0, 0);
  }
  void TearDown() override {
    EXPECT_TRUE(board_.Problems().empty()) << Describe(board_.Problems()[0]);
  }
  Board board_;
  NvicScb& nvic_ = board_.nvic();
};

struct MaskCase {
  uint32_t offset;
  const char* name;
  uint32_t reset;
  uint32_t reads;       // after all ones are written
  uint32_t unmodelled;  // the bits of that write reported as having no model
};

TEST_F(Scs, EachControlRegisterKeepsItsWritableBitsAndReportsThoseWithoutAModel) {
  static constexpr MaskCase kCases[] = {
      {0x004, "ICTR", 2, 2, 0},
      {0x008, "ACTLR", 0, 0x307, 0x307},
      {0xD00, "CPUID", 0x410FC241, 0x410FC241, 0},
      {0xD08, "VTOR", 0, 0x3FFFFF80, 0},
      {0xD10, "SCR", 0, 0x16, 0x06},  // SLEEPONEXIT, SLEEPDEEP
      {0xD14, "CCR", 0x200, 0x31B, 0x11B},
      {0xD24, "SHCSR", 0, 0x00070000, 0},
      {0xD34, "MMFAR", 0, 0xFFFFFFFF, 0},
      {0xD38, "BFAR", 0, 0xFFFFFFFF, 0},
      {0xD88, "CPACR", 0, 0x00F00000, 0},
      {0xF34, "FPCCR", 0xC0000000, 0xC0000000, 0},  // as at reset
      {0xF38, "FPCAR", 0, 0xFFFFFFF8, 0},
      {0xF3C, "FPDSCR", 0, 0x07C00000, 0x07C00000},
      {0xF00, "STIR", 0, 0, 0},
  };
  for (const MaskCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.offset), c.reset);
    Store(c.offset, 4, 0xFFFFFFFF);
    EXPECT_EQ(Load(c.offset), c.reads);
    EXPECT_STREQ(board_.trace().All().back().name, c.name);
    EXPECT_TRUE(ReportedUnmodelled(board_, kScs + c.offset, c.unmodelled));
    board_.machine().problems.clear();
  }
  Store(0xF34, 4, 0);
  EXPECT_EQ(Load(0xF34), 0u);
  EXPECT_TRUE(ReportedUnmodelled(board_, kScs + 0xF34, 0xC0000000)) << "lazy stacking off";
  board_.machine().problems.clear();
  EXPECT_TRUE(nvic_.FpAccessAllowed());
  EXPECT_EQ(nvic_.Vtor(), 0x3FFFFF80u);
  EXPECT_EQ(Load(kIspr) | Load(kIspr + 4) | Load(kIspr + 8), 0u) << "STIR: no interrupt 511";
  Load(0xD30);  // DFSR: debug is not modelled
  ASSERT_EQ(board_.Problems().size(), 1u);
  EXPECT_EQ(board_.Problems()[0].address, kScs + 0xD30);
  board_.machine().problems.clear();
}

// Stores to the set and clear registers act on the bits they hold and no
// others, whatever their size; the enables read back from both halves.
struct SetClearCase {
  const char* name;
  uint32_t offset;
  unsigned size;
  uint32_t value;  // in the store's own lanes
  uint32_t enables1, pending1;  // ISER1 and ISPR1 afterwards
};
// Test names and failure messages show the case by its name.
inline void PrintTo(const SetClearCase& c, std::ostream* os) { *os << c.name; }

class ScsSetClear : public Scs, public ::testing::WithParamInterface<SetClearCase> {};

TEST_P(ScsSetClear, AStoreActsOnTheBitsItHoldsAlone) {
  const SetClearCase& c = GetParam();
  Store(kIser + 4, 4, 0x80040001u);  // interrupts 32, 50, 63 enabled
  Store(kIspr + 4, 4, 0x80040001u);  // and pending
  Store(c.offset, c.size, c.value);
  EXPECT_EQ(Load(kIser + 4), c.enables1);
  EXPECT_EQ(Load(kIcer + 4), c.enables1);
  EXPECT_EQ(Load(kIspr + 4), c.pending1);
  EXPECT_EQ(Load(kIcpr + 4), c.pending1);
  EXPECT_EQ(nvic_.IrqEnabled(50), ((c.enables1 >> 18) & 1) != 0);
  EXPECT_EQ(nvic_.IsPending(16 + 50), ((c.pending1 >> 18) & 1) != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scs, ScsSetClear,
    ::testing::Values(
        SetClearCase{"IcerWord", kIcer + 4, 4, 1u << 18, 0x80000001u, 0x80040001u},
        SetClearCase{"IcerByte", kIcer + 6, 1, 0x04, 0x80000001u, 0x80040001u},
        SetClearCase{"IcerHalfword", kIcer + 6, 2, 0x8000, 0x00040001u, 0x80040001u},
        SetClearCase{"IcprByte", kIcpr + 4, 1, 0x01, 0x80040001u, 0x80040000u},
        SetClearCase{"IcprWord", kIcpr + 4, 4, 0xFFFFFFFFu, 0x80040001u, 0},
        SetClearCase{"IserByte", kIser + 5, 1, 0x02, 0x80040201u, 0x80040001u},
        SetClearCase{"IsprHalfword", kIspr + 4, 2, 0x0100, 0x80040001u, 0x80040101u},
        SetClearCase{"IabrIsReadOnly", kIabr + 4, 4, 0xFFFFFFFFu, 0x80040001u, 0x80040001u}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(Scs, TheLastWordHoldsOnlyTheInterruptsThisDeviceHas) {
  Store(kIser + 8, 4, 0xFFFFFFFF);
  EXPECT_EQ(Load(kIser + 8), 0x0003FFFFu) << "interrupts 64-81";
  Store(kIspr + 8, 4, 0xFFFFFFFF);
  EXPECT_EQ(Load(kIspr + 8), 0x0003FFFFu);
  Store(kIpr + 80, 4, 0xFFFFFFFF);
  EXPECT_EQ(Load(kIpr + 80), 0x0000F0F0u) << "IPR20: 80 and 81, four bits each";
  Store(kIcpr + 8, 4, 0xFFFFFFFF);
  Store(kStir, 4, 82);
  EXPECT_EQ(Load(kIspr + 8), 0u) << "STIR: no interrupt 82";
  Store(kStir, 4, 81 + 0x200);  // INTID is nine bits
  EXPECT_EQ(Load(kIspr + 8), 1u << 17) << "STIR pends 81";
}

TEST_F(Scs, PriorityBytesKeepTheirTopNibbleAndLeaveTheirNeighbours) {
  Store(kIpr + 48, 4, 0x40302010u);  // interrupts 48-51
  Store(kIpr + 50, 1, 0xF7);         // interrupt 50 alone
  EXPECT_EQ(Load(kIpr + 48), 0x40F02010u);
  EXPECT_EQ(nvic_.Priority(16 + 50), 0xF0);
  EXPECT_EQ(Load(kIpr + 49, 1), 0x20u) << "a byte load";
  Store(0xD1C + 3, 1, 0x80);  // SHPR2: SVCall
  EXPECT_EQ(nvic_.Priority(kExcSvcall), 0x80);
  Store(0xD18, 4, 0xFFFFFFFF);  // SHPR1: MemManage, BusFault, UsageFault and a reserved byte
  EXPECT_EQ(Load(0xD18), 0xF0F0F0F0u);
  EXPECT_EQ(nvic_.Priority(kExcUsageFault), 0xF0);
}

TEST_F(Scs, AircrTakesWritesOnlyWithItsKey) {
  EXPECT_EQ(Load(kAircr), 0xFA050000u);
  Store(kAircr, 4, 0x12340000u | (3u << 8) | 4u);
  EXPECT_EQ(Load(kAircr), 0xFA050000u) << "a wrong key";
  EXPECT_FALSE(nvic_.ResetRequested());
  Store(kAircr, 4, 0x05FA0000u | (3u << 8));
  EXPECT_EQ(Load(kAircr), 0xFA050300u);
  EXPECT_EQ(nvic_.PriorityGrouping(), 3u);
  EXPECT_FALSE(nvic_.ResetRequested());
  Store(kAircr, 4, 0x05FA0000u | 4u);  // SYSRESETREQ
  EXPECT_TRUE(nvic_.ResetRequested());
  Store(kAircr, 4, 0x05FA0000u | 1u);  // VECTRESET: a debugger's, without a model
  EXPECT_TRUE(ReportedUnmodelled(board_, kScs + kAircr, 1));
  board_.machine().problems.clear();
}

TEST_F(Scs, FaultStatusClearsWhereOnesAreWritten) {
  nvic_.EscalateFault(kExcBusFault, kCfsrPreciseBusError | kCfsrBusFaultAddressValid, 0, 0, 0,
                      0x60000000);
  nvic_.EscalateFault(kExcUsageFault, kCfsrUndefinedInstruction, 0, 0, 0);
  EXPECT_EQ(Load(0xD38), 0x60000000u) << "BFAR";
  const uint32_t cfsr = kCfsrPreciseBusError | kCfsrBusFaultAddressValid | kCfsrUndefinedInstruction;
  ASSERT_EQ(Load(kCfsr), cfsr);
  ASSERT_EQ(Load(kHfsr), kHfsrForced) << "both disabled: escalated";
  Store(kCfsr, 4, kCfsrPreciseBusError | kCfsrNoCoprocessor);
  EXPECT_EQ(Load(kCfsr), kCfsrBusFaultAddressValid | kCfsrUndefinedInstruction);
  Store(kCfsr + 2, 1, 0x01);  // UFSR's UNDEFINSTR by a byte store
  EXPECT_EQ(Load(kCfsr), kCfsrBusFaultAddressValid);
  Store(kHfsr, 4, 0);
  EXPECT_EQ(Load(kHfsr), kHfsrForced) << "zeros clear nothing";
  Store(kHfsr, 4, kHfsrForced);
  EXPECT_EQ(Load(kHfsr), 0u);
}

TEST_F(Scs, ShcsrShowsTheSystemExceptionsActiveAndPending) {
  Store(kShcsr, 4, 1u << 18);  // USGFAULTENA
  nvic_.Activate({kExcMemManage});
  nvic_.Activate({kExcSvcall});
  nvic_.Pend(kExcUsageFault);
  nvic_.Pend(kExcBusFault);
  EXPECT_EQ(Load(kShcsr), (1u << 18) | (1u << 0) | (1u << 7) | (1u << 12) | (1u << 14));
  EXPECT_EQ(Load(kIcsr) & 0x1FF, static_cast<uint32_t>(kExcSvcall)) << "VECTACTIVE";
  EXPECT_EQ(Load(kIcsr) & (1u << 11), 0u) << "two active: not returning to base";
  nvic_.Activate({16 + 50});
  EXPECT_EQ(Load(kIabr + 4), 1u << 18);
  EXPECT_EQ(Load(kIcsr) & (1u << 22), 0u) << "no external interrupt pending";
  Store(kIcsr, 4, (1u << 26) | (1u << 28));  // PENDSTSET, PENDSVSET
  EXPECT_TRUE(nvic_.IsPending(kExcSysTick) && nvic_.IsPending(kExcPendSv));
  Store(kIcsr, 4, (1u << 25) | (1u << 27));  // PENDSTCLR, PENDSVCLR
  EXPECT_FALSE(nvic_.IsPending(kExcSysTick) || nvic_.IsPending(kExcPendSv));
}

TEST_F(Scs, WithSevOnPendEachExceptionThatBecomesPendingIsOneEvent) {
  Store(kIspr + 4, 4, 1u << 8);  // before SEVONPEND: no event
  EXPECT_EQ(nvic_.PendEvents(), 0u);
  Store(0xD10, 4, kScrSevOnPend);
  Store(kIspr + 4, 4, (1u << 8) | (1u << 9) | (1u << 10) | (1u << 28));  // 40 again
  EXPECT_EQ(nvic_.PendEvents(), 3u) << "interrupts 41, 42 and 60, not 40 again";
  Store(kIcsr, 4, 1u << 26);  // PENDSTSET
  EXPECT_EQ(nvic_.PendEvents(), 4u);
  Store(kIcpr + 4, 4, 1u << 9);
  Store(kIspr + 4, 4, 1u << 9);
  EXPECT_EQ(nvic_.PendEvents(), 5u) << "cleared, then pending anew";
}

// BASEPRI masks the interrupts whose group priority is not above it, as
// PRIGROUP splits it: with PRIGROUP 5 only bits 7:6 are the group, so 0x50
// masks as 0x40 does and 0x30 masks everything.
struct BasepriCase {
  uint32_t prigroup;
  uint32_t basepri;
  int taken;  // of interrupt 3 at 0x40 and interrupt 5 at 0x70
};

TEST_F(Scs, BasepriMasksByGroupPriority) {
  static constexpr BasepriCase kCases[] = {
      {0, 0x00, 16 + 3}, {0, 0x50, 16 + 3}, {0, 0x40, 0},
      {5, 0x50, 0},      {5, 0x80, 16 + 3}, {5, 0x30, 0},
  };
  Store(kIpr, 4, 0x40u << 24);     // interrupt 3
  Store(kIpr + 4, 4, 0x70u << 8);  // interrupt 5
  Store(kIser, 4, (1u << 3) | (1u << 5));
  Store(kIspr, 4, (1u << 3) | (1u << 5));
  for (const BasepriCase& c : kCases) {
    Store(kAircr, 4, 0x05FA0000u | (c.prigroup << 8));
    EXPECT_EQ(nvic_.TakeablePending(0, c.basepri, 0), c.taken)
        << "PRIGROUP " << c.prigroup << ", BASEPRI 0x" << std::hex << c.basepri;
  }
  EXPECT_EQ(nvic_.TakeablePending(1, 0, 0), 0) << "PRIMASK";
}

// The core asks with the same masks again and again: each answer must
// follow every change since the last one, of whatever it depends on.
TEST_F(Scs, TheExceptionToTakeFollowsEachChangeOfWhatDecidesIt) {
  constexpr uint32_t kShpr3 = 0xD20;
  struct Step {
    const char* change;
    std::function<void()> make;
    int taken;
    uint32_t primask = 0;  // the masks are part of the question too
  };
  const Step kSteps[] = {
      {"interrupt 5 pending, enabled", [&] {
         Store(kIpr, 4, 0x40u << 24);     // interrupt 3
         Store(kIpr + 4, 4, 0x70u << 8);  // interrupt 5
         Store(kIser, 4, (1u << 3) | (1u << 5));
         Store(kIspr, 4, 1u << 5);
       }, 16 + 5},
      {"interrupt 3 pending too", [&] { Store(kIspr, 4, 1u << 3); }, 16 + 3},
      {"interrupt 3 disabled", [&] { Store(kIcer, 4, 1u << 3); }, 16 + 5},
      {"interrupt 3 enabled again", [&] { Store(kIser, 4, 1u << 3); }, 16 + 3},
      {"interrupt 3 below interrupt 5", [&] { Store(kIpr, 4, 0x80u << 24); }, 16 + 5},
      {"interrupt 5 no longer pending", [&] { Store(kIcpr, 4, 1u << 5); }, 16 + 3},
      {"SysTick at 0 active", [&] {
         Store(kShpr3, 4, 0x90u << 16);  // PendSV 0x90, SysTick 0
         nvic_.Activate({kExcSysTick, 0, 0, 0});
       }, 0},
      {"SysTick returned", [&] { nvic_.Deactivate(); }, 16 + 3},
      {"PendSV at 0x90 active", [&] { nvic_.Activate({kExcPendSv, 0, 0, 0}); }, 16 + 3},
      {"PRIGROUP 7: no group bits, nothing pre-empts", [&] { Store(kAircr, 4, 0x05FA0700u); }, 0},
      {"PRIGROUP 0 again", [&] { Store(kAircr, 4, 0x05FA0000u); }, 16 + 3},
      {"interrupt 7 at 0 by STIR, enabled", [&] {
         Store(kStir, 4, 7);
         Store(kIser, 4, 1u << 7);
       }, 16 + 7},
      {"nothing, but PRIMASK set", [] {}, 0, 1},
      {"nothing, PRIMASK clear again", [] {}, 16 + 7},
      {"NMI pending", [&] { Store(kIcsr, 4, 1u << 31); }, kExcNmi},
  };
  for (const Step& step : kSteps) {
    step.make();
    EXPECT_EQ(nvic_.TakeablePending(step.primask, 0, 0), step.taken) << "after: " << step.change;
  }
  nvic_.Reset();
  EXPECT_EQ(nvic_.TakeablePending(0, 0, 0), 0) << "after a reset";
}

}  // namespace
}  // namespace lockin::board
