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
  Figures Run(FlashReadWatch watch, uint64_t piece = 0) {
    SCOPED_TRACE(testing::Message()
                 << "watch " << static_cast<int>(watch) << ", pieces of " << piece);
    Board board(BoardOptions{.trace = false, .flash_reads = watch});
    std::string error;
    EXPECT_TRUE(board.Load(GetParam().path, &error)) << error;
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

INSTANTIATE_TEST_SUITE_P(Board, FirmwareFlashReads,
                         ::testing::Values(Image{"Shipped", LOCKIN_FIRMWARE_IMAGE},
                                           Image{"WithLiterals", LOCKIN_LITERAL_IMAGE}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace lockin::board
