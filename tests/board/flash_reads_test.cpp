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
