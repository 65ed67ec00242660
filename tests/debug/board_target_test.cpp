// The debugger's target on the board itself, without a socket: faults
// caught with their signals, break-ins within bounded simulated time,
// steps that cost what running costs, breakpoints that leave the run as it
// is.
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "board_target.h"
#include "clock_figures.h"
#include "description.h"

namespace lockin::debug {
namespace {

using board::Board;
using board::StopReason;

constexpr uint64_t kCoreBudget = 2'000'000;

struct FaultCase {
  const char* name;
  uint32_t scenario;  // what the core image does (tests/board/images/core.c)
  int signal;
};

class CaughtFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(CaughtFaults, StopAtTheHandlerWithTheFaultsSignal) {
  Board board;
  std::string error;
  ASSERT_TRUE(board.Load(LOCKIN_CORE_IMAGE, &error)) << error;
  const uint32_t scenario = GetParam().scenario;
  board.cpu().WriteMemory(*board.image().Address("scenario"), &scenario, 4);
  BoardTarget target(board, [&] { return board.RunUntilCycle(kCoreBudget); });
  const auto never = [] { return false; };

  target.SetCatchFaults(true);
  const StopEvent stop = target.Resume(false, never);
  EXPECT_EQ(stop.reason, StopEvent::Reason::kSignal);
  EXPECT_EQ(stop.signal, GetParam().signal);
  EXPECT_EQ(board.cpu().Pc(), *board.image().Address("HardFault_Handler") & ~1u);
  EXPECT_EQ(board.cpu().CurrentException(), 3u);

  // Off again: the handler's endless loop runs until the run's end.
  target.SetCatchFaults(false);
  const StopEvent end = target.Resume(false, never);
  EXPECT_EQ(end.reason, StopEvent::Reason::kExited);
  EXPECT_GE(board.Cycles(), kCoreBudget);
  EXPECT_EQ(board.cpu().CurrentException(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    CoreImage, CaughtFaults,
    testing::Values(FaultCase{"FpWhileClosed", 1, kSigIll}, FaultCase{"ReadOfNothing", 2, kSigBus},
                    FaultCase{"Undefined", 3, kSigIll}, FaultCase{"FlashWrite", 4, kSigBus}),
    [](const testing::TestParamInfo<FaultCase>& tested) { return std::string(tested.param.name); });

TEST(CaughtFaults, OffByDefaultTheHandlerRuns) {
  Board board;
  std::string error;
  ASSERT_TRUE(board.Load(LOCKIN_CORE_IMAGE, &error)) << error;
  const uint32_t scenario = 3;
  board.cpu().WriteMemory(*board.image().Address("scenario"), &scenario, 4);
  BoardTarget target(board, [&] { return board.RunUntilCycle(kCoreBudget); });
  // A break-in reaches the core in the handler's endless loop too.
  constexpr uint64_t kAt = 500'000;
  const StopEvent stop = target.Resume(false, [&] { return board.Cycles() >= kAt; });
  EXPECT_EQ(stop.signal, kSigInt);
  EXPECT_LE(board.Cycles(), kAt + kBreakInPollCycles + 1000);
  EXPECT_EQ(board.cpu().CurrentException(), 3u);
  EXPECT_EQ(target.Resume(false, [] { return false; }).reason, StopEvent::Reason::kExited);
  EXPECT_EQ(board.cpu().CurrentException(), 3u);
}

class FirmwareTarget : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(board.Load(LOCKIN_FIRMWARE_IMAGE, &error)) << error;
  }
  Board board;
  BoardTarget target{board, [this] { return board.RunUntilSeconds(1.0); }};
};

TEST_F(FirmwareTarget, ABreakInHaltsWithinThePollInterval) {
  // During the boot (no interrupt, the clock switches), once sampling runs,
  // and in the idle main loop between samples.
  for (const uint64_t at : {3'000'000ull, 25'000'000ull, 25'010'000ull, 60'000'000ull}) {
    const StopEvent stop = target.Resume(false, [&] { return board.Cycles() >= at; });
    EXPECT_EQ(stop.reason, StopEvent::Reason::kSignal) << at;
    EXPECT_EQ(stop.signal, kSigInt) << at;
    EXPECT_GE(board.Cycles(), at);
    EXPECT_LE(board.Cycles(), at + kBreakInPollCycles + 1000) << at;
    // Halted: nothing moves until the next resume.
    const uint64_t halted = board.Cycles();
    uint64_t pc = 0;
    EXPECT_TRUE(target.ReadRegister(kRegPc, &pc));
    EXPECT_EQ(board.Cycles(), halted);
  }
}

TEST_F(FirmwareTarget, SteppingThroughASampleCostsWhatRunningItCosts) {
  const uint32_t handler = *board.image().Address("ADC_IRQHandler") & ~1u;
  ASSERT_TRUE(target.InsertBreakpoint(BreakKind::kSoftware, handler, 2));
  ASSERT_EQ(target.Resume(false, [] { return false; }).reason, StopEvent::Reason::kSoftwareBreak);
  ASSERT_EQ(board.cpu().Pc(), handler);
  const uint64_t entry = board.Cycles();
  ASSERT_TRUE(target.RemoveBreakpoint(BreakKind::kSoftware, handler, 2));

  // The same pass on a second board, run, not stepped.
  Board reference;
  std::string error;
  ASSERT_TRUE(reference.Load(LOCKIN_FIRMWARE_IMAGE, &error)) << error;
  ASSERT_EQ(reference.RunToAddress(handler, 100'000'000), StopReason::kReachedPc);
  ASSERT_EQ(reference.Cycles(), entry);
  reference.cpu().ClearExceptionPasses();
  ASSERT_EQ(reference.RunUntilCycle(entry + clocks::kCyclesPerSample), StopReason::kCycleLimit);
  ASSERT_FALSE(reference.cpu().ExceptionPasses().empty());
  const board::ExceptionPass& pass = reference.cpu().ExceptionPasses().front();

  uint64_t steps = 0;
  while (board.cpu().CurrentException() != 0 && steps < 1000) {
    ASSERT_EQ(target.Resume(true, [] { return false; }).reason, StopEvent::Reason::kSignal);
    ++steps;
  }
  EXPECT_EQ(steps, pass.instructions);  // the last one returns too
  EXPECT_EQ(board.Cycles(), pass.return_cycle);
}

TEST_F(FirmwareTarget, AStepThatTakesTheInterruptStopsAtTheHandlersFirstInstruction) {
  const uint32_t handler = *board.image().Address("ADC_IRQHandler") & ~1u;
  Board reference;
  std::string error;
  ASSERT_TRUE(reference.Load(LOCKIN_FIRMWARE_IMAGE, &error)) << error;
  ASSERT_EQ(reference.RunToAddress(handler, 100'000'000), StopReason::kReachedPc);
  // Short of the first entry, in the main loop, then step by step.
  ASSERT_EQ(board.RunUntilCycle(reference.Cycles() - 300), StopReason::kCycleLimit);
  ASSERT_EQ(board.cpu().CurrentException(), 0u);
  int steps = 0;
  while (board.cpu().CurrentException() == 0 && steps < 1000) {
    const uint64_t instructions = board.cpu().Instructions();
    ASSERT_EQ(target.Resume(true, [] { return false; }).reason, StopEvent::Reason::kSignal);
    ++steps;
    if (board.cpu().CurrentException() != 0) {
      EXPECT_EQ(board.cpu().Instructions(), instructions);  // the entry was the step
    }
  }
  EXPECT_GT(steps, 1);
  EXPECT_EQ(board.cpu().CurrentException(), 16u + 18u);
  EXPECT_EQ(board.cpu().Pc(), handler);
  EXPECT_EQ(board.Cycles(), reference.Cycles());  // entered when running enters it
}

TEST_F(FirmwareTarget, ReadsOfRegistersHaveNoSideEffectsAndFlashRefusesWrites) {
  const uint32_t handler = *board.image().Address("ADC_IRQHandler") & ~1u;
  ASSERT_TRUE(target.InsertBreakpoint(BreakKind::kHardware, handler, 2));
  ASSERT_EQ(target.Resume(false, [] { return false; }).reason, StopEvent::Reason::kHardwareBreak);
  constexpr uint32_t kAdc2Sr = 0x40012100, kAdc2Dr = 0x4001214C;
  ASSERT_NE(*board.PeekRegister(kAdc2Sr) & 2, 0u);  // EOC: a conversion waits
  uint8_t dr[4];
  ASSERT_TRUE(target.ReadMemory(kAdc2Dr, dr, 4));
  EXPECT_NE(*board.PeekRegister(kAdc2Sr) & 2, 0u);  // still there
  uint8_t half[2];
  ASSERT_TRUE(target.ReadMemory(kAdc2Dr + 1, half, 2));  // bytes of a register
  EXPECT_EQ(half[0], dr[1]);
  EXPECT_FALSE(target.ReadMemory(0x40007800, dr, 4));  // nothing modelled there

  uint8_t before[4], after[4];
  const uint8_t ones[4] = {1, 2, 3, 4};
  ASSERT_TRUE(target.ReadMemory(0x08000100, before, 4));
  EXPECT_FALSE(target.WriteMemory(0x08000100, ones, 4));
  EXPECT_FALSE(target.WriteMemory(0x00000100, ones, 4));  // nor through its alias at 0
  ASSERT_TRUE(target.ReadMemory(0x08000100, after, 4));
  EXPECT_EQ(std::string(before, before + 4), std::string(after, after + 4));
  for (const board::Problem& p : board.Problems()) {
    EXPECT_EQ(p.kind, board::Problem::Kind::kClockOff) << board::Describe(p);
  }
}

}  // namespace
}  // namespace lockin::debug
