// The interrupt's headline figures, the board's deterministic estimates:
// the shipped pass costs at most 433 cycles, reads no data from flash and
// starts on a 128-bit flash line. The literal-steps image is the control:
// there the same checks must find a dearer pass and flash reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board.h"
#include "published_figures.h"

namespace lockin::board {
namespace {

using published::kShippedPassCycles;
constexpr int kAdcException = 16 + kAdcIrq;

struct Passes {
  uint64_t max_cycles = 0;
  uint64_t flash_data_reads = 0;
  size_t count = 0;
  uint32_t handler = 0;
};

Passes Measure(const char* image) {
  Passes p;
  Board board(BoardOptions{.trace = false});
  std::string error;
  EXPECT_TRUE(board.Load(image, &error)) << error;
  // Words over the whole range, so that every data-dependent path is taken.
  board.machine().analog_pa[2] = [](uint64_t n, double) {
    return static_cast<uint32_t>((n * 2731u + (n >> 3) * 977u) % 4096u);
  };
  RunLimits limits;
  limits.max_cycle = 60'000'000;
  const auto& passes = board.cpu().ExceptionPasses();
  limits.stop = [&] { return passes.size() > 300; };
  EXPECT_EQ(board.Run(limits), StopReason::kPredicate);
  for (const ExceptionPass& pass : passes) {
    if (pass.exception != kAdcException || pass.return_cycle == 0) continue;
    ++p.count;
    p.max_cycles = std::max(p.max_cycles, pass.return_cycle - pass.entry_cycle);
    p.flash_data_reads += pass.flash_data_reads;
  }
  p.handler = board.image().Address("ADC_IRQHandler").value_or(1) & ~1u;
  return p;
}

TEST(InterruptGuards, ShippedPassStaysAtItsCostWithoutFlashDataReads) {
  const Passes shipped = Measure(LOCKIN_FIRMWARE_IMAGE);
  ASSERT_GE(shipped.count, 300u);
  EXPECT_LE(shipped.max_cycles, kShippedPassCycles);
  EXPECT_EQ(shipped.flash_data_reads, 0u);
  EXPECT_EQ(shipped.handler % 16, 0u) << std::hex << shipped.handler;

  const Passes literal = Measure(LOCKIN_LITERAL_IMAGE);
  ASSERT_GE(literal.count, 300u);
  EXPECT_GT(literal.max_cycles, kShippedPassCycles) << "control";
  EXPECT_GT(literal.flash_data_reads, 0u) << "control";
}

}  // namespace
}  // namespace lockin::board
