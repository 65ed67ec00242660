// Data reads from flash found from each block's code (the registers at its
// entry, and an engine hook on the few loads only the running registers
// address) must be exactly those the engine's memory hook on every load
// sees: the same reads, by the same instructions, at the same time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"

namespace lockin::board {
namespace {

struct Figures {
  uint64_t cycles, instructions, flash_reads;
  std::vector<uint64_t> entries, returns, pass_flash_reads;
  bool operator==(const Figures&) const = default;
};

Figures FiguresOf(Board& board) {
  Figures f{board.Cycles(), board.cpu().Instructions(), board.cpu().FlashDataReads(), {}, {}, {}};
  for (const ExceptionPass& p : board.cpu().ExceptionPasses()) {
    f.entries.push_back(p.entry_cycle);
    f.returns.push_back(p.return_cycle);
    f.pass_flash_reads.push_back(p.flash_data_reads);
  }
  return f;
}

constexpr uint64_t kEnd = 22'000'000;  // boot and some samples of either image

struct Image {
  const char* name;
  const char* path;
};

class FirmwareFlashReads : public ::testing::TestWithParam<Image> {
 protected:
  // `sweep`: the cycles between sweeps of the load hooks (0: as built);
  // `hooks`, when given, what became of them.
  Figures Run(FlashReadWatch watch, uint64_t piece = 0, uint64_t sweep = 0,
              Engine::LoadHookCounts* hooks = nullptr) {
    SCOPED_TRACE(testing::Message() << "watch " << static_cast<int>(watch) << ", pieces of "
                                    << piece << ", sweeps every " << sweep);
    Board board(BoardOptions{.trace = false, .flash_reads = watch});
    std::string error;
    EXPECT_TRUE(board.Load(GetParam().path, &error)) << error;
    if (sweep != 0) board.cpu().SetLoadSweepInterval(sweep);
    if (piece != 0) {
      for (uint64_t at = piece; at < kEnd; at += piece) {
        EXPECT_EQ(board.RunUntilCycle(at), StopReason::kCycleLimit);
      }
    }
    EXPECT_EQ(board.RunUntilCycle(kEnd), StopReason::kCycleLimit);
    EXPECT_EQ(board.cpu().FlashReadPredictionMisses(), 0u)
        << board.cpu().FirstFlashReadPredictionMiss();
    for (const Problem& p : board.Problems()) {
      if (p.kind != Problem::Kind::kClockOff) ADD_FAILURE() << Describe(p);
    }
    if (hooks) *hooks = board.cpu().LoadHookCounts();
    return FiguresOf(board);
  }
};

TEST_P(FirmwareFlashReads, PredictedAreThoseTheMemoryHookSees) {
  const Figures hooked = Run(FlashReadWatch::kMemoryHook);
  EXPECT_GE(hooked.entries.size(), 10u) << "the run must reach the sampling";
  EXPECT_GT(hooked.flash_reads, 0u) << "boot reads its data from flash";
  EXPECT_EQ(Run(FlashReadWatch::kBoth), hooked);
  EXPECT_EQ(Run(FlashReadWatch::kPredicted), hooked);
  // Cut into pieces, each a run of its own, the engine starting again
  // wherever one ended.
  EXPECT_EQ(Run(FlashReadWatch::kPredicted, 1'000'003), hooked);
  EXPECT_EQ(Run(FlashReadWatch::kMemoryHook, 1'000'003), hooked);
}

// Load hooks not called for a while are removed: a block holding one must
// have it again before it runs, or its reads go unseen. Swept every 10,007
// cycles, boot's hooked loads are removed and hooked again by the
// thousand.
TEST_P(FirmwareFlashReads, SweptLoadHooksAreHookedAgainBeforeTheirBlocksRun) {
  Engine::LoadHookCounts unswept, swept;
  const Figures hooked = Run(FlashReadWatch::kMemoryHook);
  EXPECT_EQ(Run(FlashReadWatch::kPredicted, 0, UINT64_MAX, &unswept), hooked);
  EXPECT_EQ(unswept.removed, 0u);
  EXPECT_GT(unswept.installed, 0u) << "some load must need a hook";
  EXPECT_EQ(Run(FlashReadWatch::kBoth, 0, 10'007, &swept), hooked);
  EXPECT_GT(swept.removed, 100u) << "hooks swept";
  EXPECT_GT(swept.added, unswept.added + 100) << "and hooked again";
  EXPECT_EQ(Run(FlashReadWatch::kPredicted, 1'000'003, 10'007), hooked);
}

// Small programs in flash reading flash data in each way the prediction
// tells apart: through a pointer loaded from memory, after a writeback,
// conditionally, by pairs, by a register index, as a literal.
struct ReadCase {
  const char* name;
  std::vector<uint16_t> code;  // at 0x08080000, ending in `b .`
  uint32_t r0, r1;
  uint64_t flash_reads;  // data reads from flash, literals included
};
inline void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SmallFlashReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SmallFlashReads, AreThoseTheMemoryHookSees) {
  const ReadCase& c = GetParam();
  constexpr uint32_t kCode = 0x08080000;
  const uint32_t data[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  const uint32_t pointer = 0x08080104;
  std::vector<uint64_t> cycles;
  for (const FlashReadWatch watch :
       {FlashReadWatch::kMemoryHook, FlashReadWatch::kBoth, FlashReadWatch::kPredicted}) {
    SCOPED_TRACE(testing::Message() << "watch " << static_cast<int>(watch));
    Board board(BoardOptions{.trace = false, .flash_reads = watch});
    ASSERT_TRUE(board.cpu().LoadBytes(kCode, reinterpret_cast<const uint8_t*>(c.code.data()),
                                      c.code.size() * 2));
    ASSERT_TRUE(
        board.cpu().LoadBytes(kCode + 0x100, reinterpret_cast<const uint8_t*>(data), sizeof data));
    ASSERT_TRUE(board.cpu().WriteMemory(0x20000000, &pointer, 4));
    board.flash().Write(0, 5);  // five wait states
    board.cpu().SetReg(UC_ARM_REG_SP, 0x20001000);
    board.cpu().SetReg(UC_ARM_REG_R0, c.r0);
    board.cpu().SetReg(UC_ARM_REG_R1, c.r1);
    board.cpu().SetReg(UC_ARM_REG_PC, kCode);
    const uint64_t start = board.Cycles();
    const uint32_t end = kCode + static_cast<uint32_t>(c.code.size() * 2) - 2;
    ASSERT_EQ(board.RunToAddress(end, 1000), StopReason::kReachedPc);
    EXPECT_EQ(board.cpu().FlashDataReads(), c.flash_reads);
    EXPECT_EQ(board.cpu().FlashReadPredictionMisses(), 0u)
        << board.cpu().FirstFlashReadPredictionMiss();
    EXPECT_TRUE(board.Problems().empty());
    cycles.push_back(board.Cycles() - start);
  }
  EXPECT_EQ(cycles[1], cycles[0]);
  EXPECT_EQ(cycles[2], cycles[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Board, SmallFlashReads,
    ::testing::Values(
        // ldr r3, [r0]; ldr r1, [r3]: the pointer comes from SRAM.
        ReadCase{"ThroughAPointerFromMemory", {0x6803, 0x6819, 0xE7FE}, 0x20000000, 0, 1},
        // ldr.w r1, [r0], #4; ldr r2, [r0]: the second from the written-back base.
        ReadCase{"AfterAWriteback", {0xF850, 0x1B04, 0x6802, 0xE7FE}, 0x08080100, 0, 2},
        // cmp r0, r0; it ne; ldrne r1, [r0]: not run.
        ReadCase{"ConditionalNotRun", {0x4280, 0xBF18, 0x6801, 0xE7FE}, 0x08080100, 0, 0},
        // cmp r0, r0; it eq; ldreq r1, [r0]: run.
        ReadCase{"ConditionalRun", {0x4280, 0xBF08, 0x6801, 0xE7FE}, 0x08080100, 0, 1},
        // ldrd r1, r2, [r0]: two words.
        ReadCase{"APair", {0xE9D0, 0x1200, 0xE7FE}, 0x08080100, 0, 2},
        // ldr.w r1, [r0, r1, lsl #2]: by an index.
        ReadCase{"ByARegisterIndex", {0xF850, 0x1021, 0xE7FE}, 0x08080100, 3, 1},
        // ldr r1, [r0] from SRAM: no flash read.
        ReadCase{"FromSram", {0x6801, 0xE7FE}, 0x20000010, 0, 0},
        // ldr r1, [pc, #4]: a literal, counted with no wait of its own.
        ReadCase{"ALiteral", {0x4901, 0xE7FE}, 0, 0, 1}),
    [](const auto& tested) { return std::string(tested.param.name); });

INSTANTIATE_TEST_SUITE_P(Board, FirmwareFlashReads,
                         ::testing::Values(Image{"Shipped", LOCKIN_FIRMWARE_IMAGE},
                                           Image{"WithLiterals", LOCKIN_LITERAL_IMAGE}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A load of flash addressed only by the registers as it runs, in rounds
// with a wait between them longer than the sweep interval: its hook is
// removed in each wait and must be back before the next round reads.
// Beside it, loads at an index shifted from a register at the block's
// entry need no hook: their reads are worked out as the block is entered.
TEST(SweptLoadHooks, ReadFlashAsTheMemoryHookSees) {
  struct Run {
    Figures figures;
    Engine::LoadHookCounts hooks;
    uint32_t sum;
  };
  auto run = [](FlashReadWatch watch, uint64_t sweep) {
    SCOPED_TRACE(testing::Message() << "watch " << static_cast<int>(watch) << ", sweeps every "
                                    << sweep);
    Board board(BoardOptions{.trace = false, .flash_reads = watch});
    std::string error;
    EXPECT_TRUE(board.Load(std::string(LOCKIN_TINY_IMAGES) + "/flash_pointer.elf", &error))
        << error;
    board.cpu().SetLoadSweepInterval(sweep);
    EXPECT_EQ(board.RunUntilCycle(40'000), StopReason::kCycleLimit);
    EXPECT_EQ(board.cpu().FlashReadPredictionMisses(), 0u)
        << board.cpu().FirstFlashReadPredictionMiss();
    EXPECT_TRUE(board.Problems().empty());
    return Run{FiguresOf(board), board.cpu().LoadHookCounts(), board.cpu().Reg(UC_ARM_REG_R4)};
  };
  const Run hooked = run(FlashReadWatch::kMemoryHook, 1000);
  EXPECT_EQ(hooked.sum, 3u * 3 * (1 + 2 + 3 + 4)) << "three rounds read the table thrice";
  for (const FlashReadWatch watch : {FlashReadWatch::kPredicted, FlashReadWatch::kBoth}) {
    const Run unswept = run(watch, UINT64_MAX);
    EXPECT_EQ(unswept.figures, hooked.figures);
    EXPECT_EQ(unswept.hooks.added, 1u) << "only the load through the pointer is hooked";
    EXPECT_EQ(unswept.hooks.removed, 0u);
    const Run swept = run(watch, 1000);
    EXPECT_EQ(swept.figures, hooked.figures);
    EXPECT_EQ(swept.sum, hooked.sum);
    // Removed in each wait, hooked again for the next round.
    EXPECT_GE(swept.hooks.removed, 3u);
    EXPECT_EQ(swept.hooks.added, 3u);
  }
}

}  // namespace
}  // namespace lockin::board
