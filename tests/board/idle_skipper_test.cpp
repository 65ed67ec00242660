// The idle skipper on waiting loops that keep a register live or dead at
// their head, read the flags, write under IT, or read a peripheral register
// each tick toggles, so that the loop comes back to a state it was proven
// idle in (tests/board/images/tiny.S): each run with the skipper must end
// exactly as the same run without it, in time, instructions, registers,
// interrupts taken and what each tick finds, and must still skip where the
// loop is idle.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "board.h"

namespace lockin::board {
namespace {

// Eight SysTick periods of the images and a part of the ninth.
constexpr uint64_t kRunCycles = 8 * 4000 + 1234;

struct Ending {
  uint64_t cycles = 0, instructions = 0, skipped = 0, run = 0, replayed = 0;
  uint32_t ticks = 0;
  uint32_t seen = 0;  // what the loop held at each tick, mixed
  std::array<uint32_t, 17> regs{};  // r0-r12, SP, LR, PC, xPSR
  std::vector<uint64_t> entries;    // each interrupt's entry cycle
};

// `midway`, when given, runs part of the way and changes something from
// outside; the run then goes on to the same end.
Ending RunImage(const char* image, bool skipping,
                const std::function<void(Board&)>& midway = nullptr) {
  Board board(BoardOptions{.trace = false, .idle_skipping = skipping});
  std::string error;
  Ending e;
  if (!board.Load(std::string(LOCKIN_TINY_IMAGES) + "/" + image + ".elf", &error)) {
    ADD_FAILURE() << error;
    return e;
  }
  if (midway) midway(board);
  EXPECT_EQ(board.RunUntilCycle(kRunCycles), StopReason::kCycleLimit);
  e.cycles = board.Cycles();
  e.instructions = board.cpu().Instructions();
  e.skipped = board.cpu().IdlePassesSkipped();
  e.run = board.cpu().IdlePassesRun();
  e.replayed = board.cpu().IdlePassesReplayed();
  e.ticks = board.ReadVariable("ticks").value_or(0);
  e.seen = board.ReadVariable("seen").value_or(0);
  static constexpr int kIds[17] = {
      UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
      UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
      UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
      UC_ARM_REG_PC, UC_ARM_REG_XPSR};
  for (int i = 0; i < 17; ++i) e.regs[i] = board.cpu().Reg(kIds[i]);
  for (const ExceptionPass& p : board.cpu().ExceptionPasses()) e.entries.push_back(p.entry_cycle);
  return e;
}

struct LoopCase {
  const char* image;
  uint64_t least_skipped;  // the skipper is not idle itself
  int passes_run;          // passes run to a watched head; -1: as the ticks land
  uint64_t least_replayed = 0;  // kept passes that end in another state, done as counted
};
// Test names and failure messages show the case by its image.
inline void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.image; }

class IdleLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(IdleLoop, EndsExactlyAsTheRunWithoutSkipping) {
  const LoopCase& c = GetParam();
  const Ending slow = RunImage(c.image, false);
  const Ending fast = RunImage(c.image, true);
  EXPECT_EQ(slow.skipped, 0u);
  EXPECT_GE(fast.skipped, c.least_skipped);
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.instructions, slow.instructions);
  EXPECT_EQ(fast.ticks, 8u);
  EXPECT_EQ(fast.ticks, slow.ticks);
  EXPECT_EQ(fast.seen, slow.seen);
  for (size_t i = 0; i < fast.regs.size(); ++i) EXPECT_EQ(fast.regs[i], slow.regs[i]) << "reg " << i;
  EXPECT_EQ(fast.entries, slow.entries);
  if (c.passes_run >= 0) {
    EXPECT_EQ(fast.run, static_cast<uint64_t>(c.passes_run));
  }
  EXPECT_EQ(slow.replayed, 0u);
  EXPECT_GE(fast.replayed, c.least_replayed);
}

INSTANTIATE_TEST_SUITE_P(
    Board, IdleLoop,
    // The dead register's loop: one pass proves each stretch, the first
    // after entry and one after each of the 8 ticks, wherever r3 changed.
    ::testing::Values(LoopCase{"idle_dead", 4000, 1 + 8}, LoopCase{"idle_live", 3000, -1},
                      LoopCase{"idle_flags", 1000, -1}, LoopCase{"idle_it", 1000, -1},
                      // GPIOA.ODR toggled at each tick: a pass proves the
                      // loop idle at entry. The pass from the head each
                      // tick returns to reads the new ODR: it ends in
                      // another state and is kept. After the first tick it
                      // runs, and so does the pass proving the new state
                      // idle; after the second, only it. Every later tick
                      // brings back those states: its passes are done as
                      // the kept ones, none run.
                      LoopCase{"idle_periph", 4000, 4, 6}, LoopCase{"idle_periph_split", 3000, -1}),
    [](const auto& tested) { return std::string(tested.param.image); });

// A debugger's register write while the loop is stopped between the two
// blocks of a pass: the pass watched then ran in part from what the write
// replaced, and proves nothing of the state after it. Its load's base,
// pointed from GPIOA.ODR at GPIOA.IDR there, after the second tick or
// after the third: the run with the skipper must end as the run without.
TEST(IdleSkipperAndDebugger, ARegisterWrittenMidPassEndsAsWithoutSkipping) {
  constexpr uint32_t kGpioaIdr = 0x40020010;
  for (const uint64_t after : {8100u, 12500u}) {
    uint64_t stopped_at[2] = {};
    Ending ending[2];
    for (const bool skipping : {false, true}) {
      ending[skipping] = RunImage("idle_periph_split", skipping, [&](Board& board) {
        const uint32_t second = board.image().Address("idle_second").value_or(1) & ~1u;
        uint64_t at = after;
        while (board.cpu().Pc() != second && at < after + 100) {
          ASSERT_EQ(board.RunUntilCycle(++at), StopReason::kCycleLimit);
        }
        ASSERT_EQ(board.cpu().Pc(), second) << "stopped between the pass's blocks";
        stopped_at[skipping] = board.Cycles();
        board.cpu().WriteRegister(CoreRegister::kR1, kGpioaIdr);
      });
    }
    const Ending& slow = ending[0];
    const Ending& fast = ending[1];
    EXPECT_EQ(stopped_at[1], stopped_at[0]) << after;
    EXPECT_GE(fast.skipped, 3000u) << after;
    EXPECT_EQ(fast.cycles, slow.cycles) << after;
    EXPECT_EQ(fast.instructions, slow.instructions) << after;
    EXPECT_EQ(fast.ticks, 8u) << after;
    EXPECT_EQ(fast.seen, slow.seen) << after;
    EXPECT_EQ(fast.regs, slow.regs) << after;
  }
}

}  // namespace
}  // namespace lockin::board
