// Run control for a debugger: breakpoints, watchpoints, single steps, halts
// from another thread, caught faults, register and side-effect-free memory
// access; and a debugger that only continues changes no figure.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board.h"
#include "cycle_model.h"
#include "thumb.h"

namespace lockin::board {
namespace {

constexpr uint64_t kBootBudget = 100'000'000;

RunLimits Budget() {
  RunLimits limits;
  limits.max_cycle = kBootBudget;
  return limits;
}

class RunControl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(board_.Load(LOCKIN_FIRMWARE_IMAGE, &error)) << error;
  }
  uint32_t Address(const std::string& name) {
    const auto a = board_.image().Address(name);
    EXPECT_TRUE(a) << name;
    return a.value_or(0) & ~1u;
  }
  std::string FunctionAtPc() { return board_.FunctionAt(board_.cpu().Pc()); }

  Board board_{BoardOptions{.trace = false}};
};

// What a run leaves that any figure comes from.
struct Figures {
  uint64_t cycles, instructions;
  std::vector<uint64_t> entries, returns;
  bool operator==(const Figures&) const = default;
};

void PrintTo(const Figures& f, std::ostream* os) {
  *os << f.cycles << " cycles, " << f.instructions << " instructions, entries";
  for (const uint64_t e : f.entries) *os << ' ' << e;
  *os << ", returns";
  for (const uint64_t r : f.returns) *os << ' ' << r;
}

Figures FiguresOf(Board& board) {
  Figures f{board.Cycles(), board.cpu().Instructions(), {}, {}};
  for (const ExceptionPass& p : board.cpu().ExceptionPasses()) {
    f.entries.push_back(p.entry_cycle);
    f.returns.push_back(p.return_cycle);
  }
  return f;
}

constexpr uint64_t kEnd = 20'400'000;  // boot and some 20 samples

// The figures of one run from reset to kEnd, which must reach the sampling.
Figures WholeRun(Board& board) {
  EXPECT_EQ(board.RunUntilCycle(kEnd), StopReason::kCycleLimit);
  const Figures f = FiguresOf(board);
  EXPECT_GE(f.entries.size(), 10u) << "the run must reach the sampling";
  return f;
}

TEST_F(RunControl, ContinuingThroughHaltsAndUnusedDebugHooksChangesNoFigure) {
  const Figures plain = WholeRun(board_);

  // The same run, halted from another thread again and again, a breakpoint
  // and a watchpoint set and removed again on the way.
  board_.Reset();
  std::atomic<bool> done{false};
  std::thread halter([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      board_.cpu().Halt();
    }
  });
  const uint32_t never = Address("Default_Handler");
  int halts = 0;
  for (StopReason r = StopReason::kHalted; r == StopReason::kHalted;) {
    if (halts == 3) {
      ASSERT_TRUE(board_.cpu().InsertBreakpoint(never));
      ASSERT_TRUE(board_.cpu().InsertWatchpoint({0x2001F000, 4, true, true}));
      ASSERT_TRUE(board_.cpu().RemoveBreakpoint(never));
      ASSERT_TRUE(board_.cpu().RemoveWatchpoint({0x2001F000, 4, true, true}));
    }
    r = board_.RunUntilCycle(kEnd);
    if (r == StopReason::kHalted) ++halts;
    ASSERT_TRUE(r == StopReason::kHalted || r == StopReason::kCycleLimit) << Describe(r);
  }
  done = true;
  halter.join();
  EXPECT_GT(halts, 6) << "the halts must have landed inside the run";
  EXPECT_EQ(FiguresOf(board_), plain);
}

// A halt at each call of `observers`, until what this returns is called.
template <typename... Args>
std::function<void()> HaltAtEach(Observers<Args...>& observers, Cpu& cpu) {
  const auto id = observers.Add([&cpu](Args...) { cpu.Halt(); });
  return [&observers, id] { observers.Remove(id); };
}

// The same run stopped at the points a halt from another thread lands on
// only now and then, here at every one of them: a halt an observer asks
// for lands at the next block boundary, or at the entry of the interrupt
// its event makes pending, where the engine is stopped before the entry is
// made; a stop predicate ends the run at each exception entry and return.
// Each run follows a whole one on the same board, whose translations, kept
// across the reset, are chained as a debugger's second run finds them: the
// engine's own PC there may be a block before's. The halts at the entries
// run alone, so that the loop reaches each entry as it does unhalted.
TEST_F(RunControl, StoppingAtEachInterruptReturnAndPinChangeChangesNoFigure) {
  const Figures plain = WholeRun(board_);
  Machine& m = board_.machine();
  Cpu& cpu = board_.cpu();
  for (const bool at_entries : {true, false}) {
    board_.Reset();
    std::vector<std::function<void()>> unobserve;
    RunLimits limits;
    limits.max_cycle = kEnd;
    uint32_t exception = 0;
    if (at_entries) {
      unobserve = {HaltAtEach(m.on_conversion, cpu)};
    } else {
      unobserve = {HaltAtEach(m.on_adc_trigger, cpu), HaltAtEach(m.on_exception_return, cpu),
                   HaltAtEach(m.on_gpio_output, cpu)};
      limits.stop = [&] {
        const uint32_t now = cpu.CurrentException();
        return std::exchange(exception, now) != now;
      };
    }
    size_t halts = 0, predicate_stops = 0;
    for (StopReason r = StopReason::kHalted; r != StopReason::kCycleLimit;) {
      r = board_.Run(limits);
      ASSERT_TRUE(r == StopReason::kHalted || r == StopReason::kPredicate ||
                  r == StopReason::kCycleLimit)
          << Describe(r);
      halts += r == StopReason::kHalted;
      predicate_stops += r == StopReason::kPredicate;
    }
    for (const std::function<void()>& remove : unobserve) remove();
    const size_t samples = plain.entries.size();
    if (at_entries) {
      EXPECT_GE(halts, samples);
    } else {
      EXPECT_GE(halts, 3 * samples) << "a trigger, a return and pin changes each sample";
      // The last sample's interrupt may not have returned yet.
      EXPECT_GE(predicate_stops, 2 * samples - 1) << "each entry and return";
    }
    EXPECT_EQ(FiguresOf(board_), plain) << (at_entries ? "halted at each entry" : "elsewhere");
  }
}

// The same run cut into pieces at cycles that fall anywhere (boot, main
// loop, interrupt), each piece a run of its own: the engine starts again
// wherever a piece ended, and no figure may change.
TEST_F(RunControl, ARunCutIntoPiecesChangesNoFigure) {
  const Figures whole = WholeRun(board_);

  board_.Reset();
  int pieces = 0;
  for (uint64_t at = 1'000'003; at < kEnd; at += 1'000'003 + 7919 * pieces) {
    ASSERT_EQ(board_.RunUntilCycle(at), StopReason::kCycleLimit);
    ++pieces;
  }
  ASSERT_EQ(board_.RunUntilCycle(kEnd), StopReason::kCycleLimit);
  EXPECT_GE(pieces, 15);
  EXPECT_EQ(FiguresOf(board_), whole);
}

// The same run stopped every 67 cycles over two sample periods: the stops
// land at each phase of the 22-cycle main-loop pass (67 = 3 x 22 + 1), of
// the trigger, the conversion, the interrupt and its return, so that the
// passes the idle skipper watches and counts start and end on either side
// of a stop, and a limit falls where an interrupt is due.
TEST_F(RunControl, StoppingEvery67CyclesOfTwoSamplesChangesNoFigure) {
  const Figures whole = WholeRun(board_);
  ASSERT_GE(whole.entries.size(), 4u);

  board_.Reset();
  const uint64_t from = whole.entries[1] - 500, to = whole.entries[3] + 500;
  ASSERT_EQ(board_.RunUntilCycle(from), StopReason::kCycleLimit);
  const uint64_t skipped = board_.cpu().IdlePassesSkipped();
  for (uint64_t at = from + 67; at < to; at += 67) {
    ASSERT_EQ(board_.RunUntilCycle(at), StopReason::kCycleLimit);
  }
  EXPECT_GT(board_.cpu().IdlePassesSkipped(), skipped) << "idle passes counted between stops";
  ASSERT_EQ(board_.RunUntilCycle(kEnd), StopReason::kCycleLimit);
  EXPECT_EQ(FiguresOf(board_), whole);
}

TEST_F(RunControl, BreakpointsStopBeforeTheirInstructionAndAreLeftOnContinue) {
  const uint32_t build = Address("LockIn_BuildTable");
  // The third instruction: not a block's start.
  uint32_t inside = build;
  for (int i = 0; i < 2; ++i) {
    uint16_t hw[2] = {};
    ASSERT_TRUE(board_.cpu().ReadMemory(inside, hw, 4));
    inside += Decode(inside, hw[0], hw[1]).size;
  }
  ASSERT_TRUE(board_.cpu().InsertBreakpoint(build | 1));  // a Thumb address works too
  ASSERT_TRUE(board_.cpu().InsertBreakpoint(inside));
  ASSERT_EQ(board_.Run(Budget()), StopReason::kBreakpoint);
  EXPECT_EQ(board_.cpu().Pc(), build);
  const uint64_t instructions = board_.cpu().Instructions();
  ASSERT_EQ(board_.Run(Budget()), StopReason::kBreakpoint);
  EXPECT_EQ(board_.cpu().Pc(), inside);
  EXPECT_EQ(board_.cpu().Instructions() - instructions, 2u);
  // Removed, it stops no more: the run goes on to the interrupt.
  EXPECT_TRUE(board_.cpu().RemoveBreakpoint(inside));
  EXPECT_FALSE(board_.cpu().RemoveBreakpoint(inside));
  EXPECT_TRUE(board_.cpu().RemoveBreakpoint(build));
  ASSERT_TRUE(board_.cpu().InsertBreakpoint(Address("ADC_IRQHandler")));
  ASSERT_EQ(board_.Run(Budget()), StopReason::kBreakpoint);
  EXPECT_EQ(FunctionAtPc(), "ADC_IRQHandler");
  EXPECT_EQ(board_.cpu().CurrentException(), 16u + kAdcIrq);
}

// A breakpoint where the image never goes leaves the idle skipper on: the
// run counts the main loop's passes as without it, with the same figures.
TEST_F(RunControl, ABreakpointNeverReachedChangesNoFigureAndKeepsTheSkipping) {
  const Figures plain = WholeRun(board_);
  const uint64_t skipped = board_.cpu().IdlePassesSkipped();
  ASSERT_GT(skipped, 1000u);
  board_.Reset();
  ASSERT_TRUE(board_.cpu().InsertBreakpoint(Address("Default_Handler")));
  const uint64_t before = board_.cpu().IdlePassesSkipped();
  EXPECT_EQ(FiguresOf(board_).cycles, 0u);
  EXPECT_EQ(WholeRun(board_), plain);
  EXPECT_EQ(board_.cpu().IdlePassesSkipped() - before, skipped);
}

// A breakpoint in the idle main loop, set in the interrupt once the loop's
// passes are proven idle and kept: the return to the loop stops at it, and
// so does every pass after it; none is counted past it.
TEST_F(RunControl, ABreakpointInTheIdleLoopStopsEveryPass) {
  ASSERT_EQ(board_.RunUntilCycle(kEnd), StopReason::kCycleLimit);
  ASSERT_GT(board_.cpu().IdlePassesSkipped(), 0u);
  for (int i = 0; i < 20 && board_.cpu().CurrentException() != 0; ++i) {
    ASSERT_EQ(board_.RunForCycles(100), StopReason::kCycleLimit);
  }
  ASSERT_EQ(FunctionAtPc(), "main");
  const uint32_t loop = board_.cpu().Pc();
  const uint32_t handler = Address("ADC_IRQHandler");
  ASSERT_TRUE(board_.cpu().InsertBreakpoint(handler));
  ASSERT_EQ(board_.Run(Budget()), StopReason::kBreakpoint);
  const uint64_t entry = board_.Cycles();
  ASSERT_TRUE(board_.cpu().RemoveBreakpoint(handler));
  ASSERT_TRUE(board_.cpu().InsertBreakpoint(loop));
  ASSERT_EQ(board_.Run(Budget()), StopReason::kBreakpoint);
  ASSERT_EQ(board_.cpu().Pc(), loop);
  EXPECT_LT(board_.Cycles() - entry, 1000u) << "the first pass after the interrupt";
  uint64_t last = board_.Cycles();
  const uint64_t skipped = board_.cpu().IdlePassesSkipped();
  int passes = 0;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(board_.Run(Budget()), StopReason::kBreakpoint);
    ASSERT_EQ(board_.cpu().Pc(), loop);
    const uint64_t pass = board_.Cycles() - last;
    last = board_.Cycles();
    // One pass, or one with the interrupt's entry, body and return in it.
    ASSERT_TRUE(pass == 22 || (pass > 400 && pass < 1000)) << i << ": " << pass << " cycles";
    passes += pass == 22;
  }
  EXPECT_GT(passes, 1900);
  EXPECT_EQ(board_.cpu().IdlePassesSkipped(), skipped);
  // Removed, the loop is counted again.
  ASSERT_TRUE(board_.cpu().RemoveBreakpoint(loop));
  ASSERT_EQ(board_.RunForCycles(10 * 16802), StopReason::kCycleLimit);
  EXPECT_GT(board_.cpu().IdlePassesSkipped(), skipped);
}

// A debugger that removes its breakpoint at each stop, steps over it, puts
// it back and continues (as gdb does) has the engine translate nothing
// again once the first hit has hooked the instructions: no code is
// dropped from the engine's cache, however many hits.
TEST_F(RunControl, BreakpointHitsAsADebuggerMakesThemDropNoTranslation) {
  const uint32_t handler = Address("ADC_IRQHandler");
  Cpu& cpu = board_.cpu();
  auto hit = [&] {
    ASSERT_TRUE(cpu.RemoveBreakpoint(handler));
    ASSERT_EQ(cpu.Step(), StopReason::kStepped);
    ASSERT_TRUE(cpu.InsertBreakpoint(handler));
    ASSERT_EQ(board_.Run(Budget()), StopReason::kBreakpoint);
    ASSERT_EQ(cpu.Pc(), handler);
  };
  ASSERT_TRUE(cpu.InsertBreakpoint(handler));
  ASSERT_EQ(board_.Run(Budget()), StopReason::kBreakpoint);
  hit();
  const uint64_t drops = cpu.EngineCounts().translation_drops;
  const size_t entries = cpu.ExceptionPasses().size();
  for (int i = 0; i < 50; ++i) hit();
  EXPECT_EQ(cpu.EngineCounts().translation_drops, drops);
  EXPECT_EQ(cpu.ExceptionPasses().size(), entries + 50) << "one sample a hit";
}

TEST_F(RunControl, StepsRunOneInstructionAndAnInterruptStopsAtItsHandler) {
  ASSERT_EQ(board_.RunToReturnOf("LockIn_BuildTable", kBootBudget), StopReason::kReachedPc);
  // Step through the start of sampling until the interrupt is taken.
  bool entered = false;
  for (int i = 0; i < 200000 && !entered; ++i) {
    uint16_t hw = 0;
    ASSERT_TRUE(board_.cpu().ReadMemory(board_.cpu().Pc(), &hw, 2));
    // The engine runs an IT instruction together with the ones it makes
    // conditional.
    const uint64_t it = (hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0 ? 4 : 0;
    const uint64_t before = board_.cpu().Instructions();
    const uint64_t cycles = board_.Cycles();
    const uint32_t exception = board_.cpu().CurrentException();
    ASSERT_EQ(board_.cpu().Step(), StopReason::kStepped);
    entered = exception == 0 && board_.cpu().CurrentException() != 0;
    if (!entered) {
      ASSERT_GE(board_.cpu().Instructions(), before + 1);
      ASSERT_LE(board_.cpu().Instructions(), before + 1 + it)
          << i << " at " << std::hex << board_.cpu().Pc() << " " << FunctionAtPc();
      ASSERT_GT(board_.Cycles(), cycles) << i;
    }
  }
  ASSERT_TRUE(entered);
  EXPECT_EQ(board_.cpu().Pc(), Address("ADC_IRQHandler")) << "its first instruction";
}

// Stepping charges what running charges: steps from reset through the
// clock set-up (a FLASH_ACR write changes the wait states inside a block
// there), then a run, reach the first interrupt at the free run's cycle
// and instruction.
TEST_F(RunControl, SteppingFromResetReachesTheInterruptWhenRunningDoes) {
  const uint32_t handler = Address("ADC_IRQHandler");
  ASSERT_EQ(board_.RunToAddress(handler, kBootBudget), StopReason::kReachedPc);
  const uint64_t free_cycles = board_.Cycles(), free_instructions = board_.cpu().Instructions();
  for (const int steps : {1000, 25000, 50000}) {
    board_.Reset();
    for (int i = 0; i < steps; ++i) ASSERT_EQ(board_.cpu().Step(), StopReason::kStepped) << i;
    ASSERT_TRUE(board_.cpu().InsertBreakpoint(handler));
    ASSERT_EQ(board_.Run(Budget()), StopReason::kBreakpoint);
    ASSERT_TRUE(board_.cpu().RemoveBreakpoint(handler));
    EXPECT_EQ(board_.Cycles(), free_cycles) << steps << " steps";
    EXPECT_EQ(board_.cpu().Instructions(), free_instructions) << steps << " steps";
  }
}

TEST_F(RunControl, SteppingThroughTheInterruptCostsWhatRunningItCosts) {
  ASSERT_EQ(board_.RunToReturnOf("LockIn_BuildTable", kBootBudget), StopReason::kReachedPc);
  ASSERT_TRUE(board_.cpu().InsertBreakpoint(Address("ADC_IRQHandler")));
  ASSERT_EQ(board_.Run(Budget()), StopReason::kBreakpoint);
  ASSERT_TRUE(board_.cpu().RemoveBreakpoint(Address("ADC_IRQHandler")));
  // The first pass stepped, the second run; the same code and state.
  const auto& passes = board_.cpu().ExceptionPasses();
  const size_t first = passes.size() - 1;
  int steps = 0;
  while (board_.cpu().CurrentException() != 0) {
    ASSERT_EQ(board_.cpu().Step(), StopReason::kStepped);
    ++steps;
  }
  EXPECT_EQ(static_cast<uint64_t>(steps), passes[first].instructions);
  const uint64_t stepped = passes[first].return_cycle - passes[first].entry_cycle;
  ASSERT_EQ(board_.Run(RunLimits{kBootBudget, 0, [&] {
              return passes.size() > first + 1 && passes.back().return_cycle != 0;
            }}),
            StopReason::kPredicate);
  const uint64_t run = passes.back().return_cycle - passes.back().entry_cycle;
  EXPECT_EQ(stepped, run);
}

TEST_F(RunControl, WatchpointsStopBeforeTheAccessAndSayWhichItWas) {
  const uint32_t phase = Address("ptrTable");
  const Cpu::Watchpoint writes{phase, 4, false, true};
  ASSERT_TRUE(board_.cpu().InsertWatchpoint(writes));
  // The reset handler clears .bss; then LockIn_BuildTable sets the phase.
  ASSERT_EQ(board_.Run(Budget()), StopReason::kWatchpoint);
  EXPECT_EQ(board_.cpu().LastHit().pc, board_.cpu().Pc());
  EXPECT_EQ(FunctionAtPc(), "Reset_Handler");
  ASSERT_EQ(board_.Run(Budget()), StopReason::kWatchpoint);
  Cpu::DebugHit hit = board_.cpu().LastHit();
  EXPECT_TRUE(hit.write);
  EXPECT_EQ(hit.watch, writes);
  EXPECT_EQ(hit.address, phase);
  EXPECT_EQ(FunctionAtPc(), "LockIn_BuildTable");
  EXPECT_EQ(hit.pc, board_.cpu().Pc());
  // Stopped before the storing instruction: the store comes with the step.
  EXPECT_EQ(board_.ReadVariable("ptrTable"), 0u);
  ASSERT_EQ(board_.cpu().Step(), StopReason::kStepped);
  EXPECT_EQ(board_.ReadVariable("ptrTable"), 4096u);
  EXPECT_TRUE(board_.cpu().RemoveWatchpoint(writes));

  // A read watch on a peripheral register: ADC2's data register.
  constexpr uint32_t kAdc2Dr = 0x4001214C;
  ASSERT_TRUE(board_.cpu().InsertWatchpoint({kAdc2Dr, 4, true, false}));
  ASSERT_EQ(board_.Run(Budget()), StopReason::kWatchpoint);
  hit = board_.cpu().LastHit();
  EXPECT_FALSE(hit.write);
  EXPECT_EQ(hit.address, kAdc2Dr);
  EXPECT_EQ(FunctionAtPc(), "ADC_IRQHandler");
  // A write watch on the same register is not a read one: the run goes on
  // from the read it stopped before, and the next stop is the next
  // sample's read.
  ASSERT_TRUE(board_.cpu().InsertWatchpoint({kAdc2Dr, 4, false, true}));
  const uint64_t cycles = board_.Cycles();
  ASSERT_EQ(board_.Run(Budget()), StopReason::kWatchpoint);
  EXPECT_FALSE(board_.cpu().LastHit().write);
  EXPECT_EQ(board_.cpu().LastHit().watch, (Cpu::Watchpoint{kAdc2Dr, 4, true, false}));
  EXPECT_GT(board_.Cycles() - cycles, 16000u) << "one sample period later";
}

TEST_F(RunControl, HaltFromAnotherThreadStopsARunAndTimeStandsStill) {
  std::thread halter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    board_.cpu().Halt();
  });
  const StopReason r = board_.Run(RunLimits{});
  halter.join();
  ASSERT_EQ(r, StopReason::kHalted);
  const uint64_t cycles = board_.Cycles();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(board_.Cycles(), cycles);
  // A halt asked for while nothing runs stops the next run at once.
  board_.cpu().Halt();
  EXPECT_EQ(board_.Run(RunLimits{}), StopReason::kHalted);
  EXPECT_EQ(board_.Cycles(), cycles);
  EXPECT_EQ(board_.RunForCycles(1000), StopReason::kCycleLimit) << "and only that one";
}

TEST_F(RunControl, RunToNextEventStopsOnceThePeripheralEventHappened) {
  ASSERT_EQ(board_.RunUntilCycle(20'100'000), StopReason::kCycleLimit);  // sampling
  const uint64_t next = board_.machine().events.NextCycle();
  ASSERT_NE(next, Events::kNever);
  const uint64_t fired = board_.machine().events.Fired();
  ASSERT_EQ(board_.cpu().RunToNextEvent(), StopReason::kEvent);
  EXPECT_GE(board_.Cycles(), next);
  EXPECT_GT(board_.machine().events.Fired(), fired);
}

TEST_F(RunControl, EveryCoreRegisterReadsBackWhatWasWritten) {
  ASSERT_EQ(board_.RunToReturnOf("SystemInit", kBootBudget), StopReason::kReachedPc);
  Cpu& cpu = board_.cpu();
  const CoreRegister registers[] = {CoreRegister::kR0, CoreRegister::kR12, CoreRegister::kLr,
                                    CoreRegister::kPsp, CoreRegister::kMsp};
  uint32_t value = 0x11223340;
  for (CoreRegister r : registers) {
    cpu.WriteRegister(r, value);
    EXPECT_EQ(cpu.ReadRegister(r), value) << static_cast<int>(r);
    value += 0x01010104;
  }
  // d0 holds s0 and s1, d15 s30 and s31.
  for (CoreRegister r : {CoreRegister::kD0, CoreRegister::kD15}) {
    const uint64_t both = uint64_t{value} << 32 | (value ^ 0x5A5A5A5Au);
    cpu.WriteRegister(r, both);
    EXPECT_EQ(cpu.ReadRegister(r), both) << static_cast<int>(r);
    value += 0x01010104;
  }
  cpu.WriteRegister(CoreRegister::kFpscr, 0x03C00000);  // rounding mode, flush to zero
  EXPECT_EQ(cpu.ReadRegister(CoreRegister::kFpscr), 0x03C00000u);
  for (CoreRegister r : {CoreRegister::kBasepri, CoreRegister::kPrimask,
                         CoreRegister::kFaultmask}) {
    cpu.WriteRegister(r, 1);
    EXPECT_NE(cpu.ReadRegister(r), 0u) << static_cast<int>(r);
    cpu.WriteRegister(r, 0);
    EXPECT_EQ(cpu.ReadRegister(r), 0u) << static_cast<int>(r);
  }
  EXPECT_EQ(cpu.ReadRegister(CoreRegister::kSp), cpu.ReadRegister(CoreRegister::kMsp))
      << "thread mode on the main stack";
  // A PC write moves the next instruction.
  cpu.WriteRegister(CoreRegister::kPc, Address("Default_Handler") | 1);
  EXPECT_EQ(cpu.Pc(), Address("Default_Handler"));
}

// A debugger writes back registers as it read them (a G packet, a P of
// the PC before a step): that changes nothing, not even the next step's
// cycles, wherever the core stopped (inside a block, at a block's start).
TEST(RunControlRegisters, AWriteOfARegistersOwnValueChangesNothing) {
  const CoreRegister written[] = {CoreRegister::kPc,  CoreRegister::kXpsr, CoreRegister::kR0,
                                  CoreRegister::kSp,  CoreRegister::kD0,   CoreRegister::kPrimask,
                                  CoreRegister::kFpscr};
  // At a function's entry (reached by a taken branch), and at its first
  // single load or store right after another (pipelined with it).
  for (const char* function : {"LockIn_BuildTable", "ADC_IRQHandler"}) {
   for (const bool second : {false, true}) {
    // After each stop, two steps: their cycles and instructions.
    auto steps = [&](const CoreRegister* r) {
      Board board{BoardOptions{.trace = false}};
      std::string error;
      EXPECT_TRUE(board.Load(LOCKIN_FIRMWARE_IMAGE, &error)) << error;
      uint32_t at = *board.image().Address(function) & ~1u;
      uint16_t halves[2] = {};
      EXPECT_TRUE(board.cpu().ReadMemory(at, halves, 4));
      for (bool after_access = false; second;) {
        const Op op = Decode(at, halves[0], halves[1]);
        if (after_access && IsSingleLoadStore(op)) break;
        after_access = IsSingleLoadStore(op);
        at += op.size;
        EXPECT_TRUE(board.cpu().ReadMemory(at, halves, 4));
      }
      EXPECT_TRUE(board.cpu().InsertBreakpoint(at));
      EXPECT_EQ(board.Run(Budget()), StopReason::kBreakpoint);
      std::vector<uint64_t> figures;
      for (int i = 0; i < 2; ++i) {
        if (r) board.cpu().WriteRegister(*r, board.cpu().ReadRegister(*r));
        const uint64_t cycles = board.Cycles(), instructions = board.cpu().Instructions();
        board.cpu().Step();
        figures.push_back(board.Cycles() - cycles);
        figures.push_back(board.cpu().Instructions() - instructions);
      }
      return figures;
    };
    const std::vector<uint64_t> plain = steps(nullptr);
    for (const CoreRegister& r : written) {
      EXPECT_EQ(steps(&r), plain) << function << (second ? ", a pipelined access" : "") << ", register "
                                  << static_cast<int>(r);
    }
   }
  }
}

// xPSR's T bit is the core's EPSR.T: written clear, the next instruction
// faults with INVSTATE, as after a branch to an even address; it reads
// back clear until then.
TEST(RunControlRegisters, ClearingTheThumbBitFaultsAtTheNextInstruction) {
  for (const bool clear : {true, false}) {
    Board board{BoardOptions{.trace = false}};
    std::string error;
    ASSERT_TRUE(board.Load(LOCKIN_FIRMWARE_IMAGE, &error)) << error;
    ASSERT_EQ(board.RunToReturnOf("SystemInit", kBootBudget), StopReason::kReachedPc);
    Cpu& cpu = board.cpu();
    const uint64_t xpsr = cpu.ReadRegister(CoreRegister::kXpsr);
    ASSERT_NE(xpsr & kXpsrThumb, 0u);
    cpu.WriteRegister(CoreRegister::kXpsr, clear ? xpsr & ~uint64_t{kXpsrThumb} : xpsr);
    EXPECT_EQ(cpu.ReadRegister(CoreRegister::kXpsr) & kXpsrThumb, clear ? 0u : kXpsrThumb);
    cpu.SetCatchFaults(true);
    const uint32_t pc = cpu.Pc();
    RunLimits limits;
    limits.max_cycle = board.Cycles() + 100'000;
    if (!clear) {
      EXPECT_EQ(board.Run(limits), StopReason::kCycleLimit) << "the positive control runs on";
      continue;
    }
    ASSERT_EQ(board.Run(limits), StopReason::kFault);
    EXPECT_EQ(cpu.LastHit().fault, kExcUsageFault);
    EXPECT_EQ(cpu.LastHit().cfsr, kCfsrInvalidState);
    EXPECT_EQ(cpu.Pc(), *board.image().Address("HardFault_Handler") & ~1u);
    // The frame holds the faulting instruction's address and its xPSR, T clear.
    uint32_t frame[8] = {};
    ASSERT_TRUE(cpu.ReadMemory(static_cast<uint32_t>(cpu.ReadRegister(CoreRegister::kSp)), frame, 32));
    EXPECT_EQ(frame[6], pc);
    EXPECT_EQ(frame[7] & kXpsrThumb, 0u);
  }
}

TEST_F(RunControl, DebuggerReadsHaveNoSideEffectsAndWritesUseTheWritePath) {
  ASSERT_EQ(board_.RunToReturnOf("LockIn_BuildTable", kBootBudget), StopReason::kReachedPc);
  ASSERT_TRUE(board_.cpu().InsertBreakpoint(Address("ADC_IRQHandler")));
  ASSERT_EQ(board_.Run(Budget()), StopReason::kBreakpoint);
  constexpr uint32_t kAdc2Sr = 0x40012100, kAdc2Dr = 0x4001214C, kEoc = 1u << 1;
  ASSERT_NE(board_.Peek(kAdc2Sr) & kEoc, 0u) << "a result waits";
  uint8_t dr[4] = {};
  ASSERT_TRUE(board_.PeekMemory(kAdc2Dr, dr, 4));
  EXPECT_EQ(dr[0] | (dr[1] << 8) | (dr[2] << 16) | (dr[3] << 24), board_.adc2().Dr());
  EXPECT_NE(board_.Peek(kAdc2Sr) & kEoc, 0u) << "reading DR through the debugger cleared EOC";
  // Memory and a register across a window's edge, and what cannot be read.
  const uint32_t table = Address("Table");
  uint8_t bytes[8] = {};
  ASSERT_TRUE(board_.PeekMemory(table + 2, bytes, 8));
  uint8_t none[4];
  EXPECT_FALSE(board_.PeekMemory(0x60000000, none, 4)) << "nothing there";
  EXPECT_FALSE(board_.PeekMemory(0x40013000, none, 4)) << "no model there";

  // GPIOE BSRR: a debugger's write sets PE8 as the core's store would.
  constexpr uint32_t kGpioeBsrr = 0x40021018;
  const uint8_t set_pe8[4] = {0x00, 0x01, 0x00, 0x00};
  ASSERT_TRUE(board_.PokeMemory(kGpioeBsrr, set_pe8, 4));
  EXPECT_TRUE(board_.gpio('E').Odr() & (1u << 8));
  const uint8_t word[4] = {1, 2, 3, 4};
  EXPECT_TRUE(board_.PokeMemory(table, word, 4));
  EXPECT_EQ(board_.Peek(table), 0x04030201u);
  EXPECT_FALSE(board_.PokeMemory(0x08000000, word, 4)) << "flash";
  EXPECT_FALSE(board_.PokeMemory(0x40013000, word, 4)) << "no model";
}

TEST(RunControlFaults, ACaughtFaultStopsAtItsHandlersFirstInstruction) {
  for (const bool catching : {true, false}) {
    Board board;
    std::string error;
    ASSERT_TRUE(board.Load(LOCKIN_CORE_IMAGE, &error)) << error;
    const uint32_t undefined_instruction = 3;  // the core image's scenario
    board.cpu().WriteMemory(*board.image().Address("scenario"), &undefined_instruction, 4);
    board.cpu().SetCatchFaults(catching);
    RunLimits limits;
    limits.max_cycle = 2'000'000;
    if (catching) {
      ASSERT_EQ(board.Run(limits), StopReason::kFault);
      EXPECT_EQ(board.cpu().Pc(), *board.image().Address("HardFault_Handler") & ~1u);
      EXPECT_EQ(board.cpu().CurrentException(), static_cast<uint32_t>(kExcHardFault));
    } else {
      EXPECT_EQ(board.Run(limits), StopReason::kCycleLimit) << "the handler loops for ever";
    }
  }
}

}  // namespace
}  // namespace lockin::board
