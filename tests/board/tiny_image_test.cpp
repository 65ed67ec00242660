// Tiny images, each showing one behaviour of the core: vectors without the
// Thumb bit, WFE and WFI sleeping until their wake-up events, interrupts
// held by PRIMASK and BASEPRI until the window closes, YIELD,
// instruction fetches from execute-never regions (beside a fetch from a
// region that may execute but holds no memory), and a fault handler that
// returns into its fault. Each runs 2 ms from reset on the board, and again
// through lockin-board for its exit status and what it says.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "run_tool.h"

namespace lockin::board {
namespace {

constexpr double kRunSeconds = 0.002;  // eight SysTick periods of the images

struct TinyCase {
  const char* image;
  StopReason stop;
  const char* ends_in;       // function holding the PC at the end
  int exception;             // active exception at the end, 0 for thread mode
  uint32_t cfsr;             // CFSR at the end, every bit
  bool forced;               // HFSR.FORCED: escalated to HardFault
  const char* stacked_pc;    // the fault's stacked return address (symbol or 0x...), or null
  bool stacked_thumb;        // the stacked xPSR's T bit
  int passes;                // passes of the image's waiting loop, -1 when it has none
  int status;                // lockin-board's exit status
  const char* says;          // in lockin-board's output
};
// Test names and failure messages show the case by its image.
inline void PrintTo(const TinyCase& c, std::ostream* os) { *os << c.image; }

constexpr uint32_t kNone = 0;
constexpr int kThread = 0;

const TinyCase kCases[] = {
    // Vectors with bit 0 clear: EPSR.T is cleared and the first instruction
    // faults, stacked with T clear; UsageFault is off, so HardFault takes it.
    {"even_reset", StopReason::kCycleLimit, "HardFault_Handler", kExcHardFault,
     kCfsrInvalidState, true, "Reset_Handler", false, -1, 1,
     "fault: UsageFault (INVSTATE), taken as HardFault"},
    {"even_svc_vector", StopReason::kCycleLimit, "HardFault_Handler", kExcHardFault,
     kCfsrInvalidState, true, "SVC_Handler", false, -1, 1,
     "fault: UsageFault (INVSTATE), taken as HardFault"},
    // The undefined instruction's HardFault has an even vector: a fault in
    // HardFault locks the core up.
    {"even_hardfault_vector", StopReason::kLockup, "HardFault_Handler", kExcHardFault,
     kCfsrUndefinedInstruction, true, "faulting", true, -1, 1,
     "core lockup: UsageFault (INVSTATE) in HardFault"},
    // WFE: a SEV'd event completes the first at once; then each tick's entry
    // and return set the event register, so one WFE per tick completes at
    // once and the next sleeps: 5 passes for 3 ticks.
    {"wfe", StopReason::kCycleLimit, "finished", kThread, kNone, false, nullptr, true, 5, 0,
     "faults                 0"},
    {"wfe_sevonpend", StopReason::kCycleLimit, "finished", kThread, kNone, false, nullptr, true,
     -1, 0, "faults                 0"},
    // Masked, and without SEVONPEND, the pending SysTick is no wake-up event.
    {"wfe_masked", StopReason::kCycleLimit, "Reset_Handler", kThread, kNone, false, nullptr,
     true, -1, 0, "the run ended in Reset_Handler"},
    // WFI: one pass per tick; masked, the pending interrupt still wakes it.
    {"wfi", StopReason::kCycleLimit, "finished", kThread, kNone, false, nullptr, true, 3, 0,
     "faults                 0"},
    {"wfi_masked", StopReason::kCycleLimit, "finished", kThread, kNone, false, nullptr, true, -1,
     0, "faults                 0"},
    // A tick pending inside a window masked by CPSID or BASEPRI waits for
    // its end: one pass per window, no fault.
    {"mask_windows", StopReason::kCycleLimit, "finished", kThread, kNone, false, nullptr, true,
     3, 0, "faults                 0"},
    {"yield", StopReason::kCycleLimit, "finished", kThread, kNone, false, nullptr, true, -1, 0,
     "faults                 0"},
    // Execute-never regions: MemManage IACCVIOL, the faulting address
    // stacked; escalated while MemManage is off.
    {"fetch_peripheral", StopReason::kCycleLimit, "HardFault_Handler", kExcHardFault,
     kCfsrInstructionAccessViolation, true, "0x40020000", true, -1, 1,
     "fault: MemManage (IACCVIOL), taken as HardFault by the instruction at 0x40020000"},
    {"fetch_ppb", StopReason::kCycleLimit, "HardFault_Handler", kExcHardFault,
     kCfsrInstructionAccessViolation, true, "0xE000E000", true, -1, 1,
     "fault: MemManage (IACCVIOL), taken as HardFault by the instruction at 0xE000E000"},
    {"fetch_external_device", StopReason::kCycleLimit, "HardFault_Handler", kExcHardFault,
     kCfsrInstructionAccessViolation, true, "0xC0000000", true, -1, 1,
     "fault: MemManage (IACCVIOL), taken as HardFault by the instruction at 0xC0000000"},
    {"fetch_memmanage_enabled", StopReason::kCycleLimit, "MemManage_Handler", kExcMemManage,
     kCfsrInstructionAccessViolation, false, "0x40020000", true, -1, 1,
     "fault: MemManage (IACCVIOL) by the instruction at 0x40020000"},
    // Control: external RAM may execute; with no memory there it is a bus
    // error on the fetch.
    {"fetch_no_memory", StopReason::kCycleLimit, "HardFault_Handler", kExcHardFault,
     kCfsrInstructionBusError, true, "0x60000000", true, -1, 1,
     "fault: BusFault (IBUSERR), taken as HardFault by the instruction at 0x60000000"},
    // CCM holds data only: the core cannot fetch from it.
    {"fetch_ccm", StopReason::kCycleLimit, "HardFault_Handler", kExcHardFault,
     kCfsrInstructionBusError, true, "0x10000000", true, -1, 1,
     "fault: BusFault (IBUSERR), taken as HardFault by the instruction at 0x10000000"},
    // The handler returns to the undefined instruction: the run stops.
    {"handler_returns", StopReason::kFaultStorm, "Reset_Handler", kThread,
     kCfsrUndefinedInstruction, true, nullptr, true, -1, 1, "stopped: fault storm"},
};

std::string ImagePath(const TinyCase& c) {
  return std::string(LOCKIN_TINY_IMAGES) + "/" + c.image + ".elf";
}

class TinyImage : public ::testing::TestWithParam<TinyCase> {};

TEST_P(TinyImage, CoreDoesWhatTheArchitectureSays) {
  const TinyCase& c = GetParam();
  Board board;
  std::string error;
  ASSERT_TRUE(board.Load(ImagePath(c), &error)) << error;
  EXPECT_EQ(board.RunUntilSeconds(kRunSeconds), c.stop) << Describe(c.stop);
  const uint32_t pc = board.cpu().Pc();
  EXPECT_EQ(std::string(board.FunctionAt(pc)), c.ends_in) << std::hex << pc;
  EXPECT_EQ(board.cpu().CurrentException(), static_cast<uint32_t>(c.exception));
  EXPECT_EQ(board.nvic().Cfsr(), c.cfsr) << std::hex << board.nvic().Cfsr();
  EXPECT_EQ((board.nvic().Hfsr() & kHfsrForced) != 0, c.forced);
  if (c.stacked_pc) {
    const std::string name = c.stacked_pc;
    const uint32_t expected = name.rfind("0x", 0) == 0
                                  ? static_cast<uint32_t>(std::stoul(name, nullptr, 16))
                                  : board.image().Address(name).value_or(0);
    ASSERT_NE(expected, 0u) << name;
    const uint32_t sp = board.cpu().Reg(UC_ARM_REG_SP);
    EXPECT_EQ(board.cpu().ReadWord(sp + 24).value(), expected) << std::hex << *board.cpu().ReadWord(sp + 24);
    EXPECT_EQ((board.cpu().ReadWord(sp + 28).value() >> 24) & 1, c.stacked_thumb ? 1u : 0u);
  }
  if (c.passes >= 0) {
    EXPECT_EQ(board.ReadVariable("passes").value_or(0), static_cast<uint32_t>(c.passes));
  }
  // Every fault the core took is on the list; a run without one lists none.
  size_t faults = 0;
  for (const Problem& p : board.Problems()) faults += p.kind == Problem::Kind::kFault;
  EXPECT_EQ(faults > 0, c.cfsr != kNone) << faults;
}

TEST_P(TinyImage, LockinBoardExitsWithTheStatusAndSaysWhy) {
  const TinyCase& c = GetParam();
  const test::ToolResult r =
      test::RunTool({LOCKIN_BOARD_PATH, "--image", ImagePath(c), "--seconds", "0.002"});
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.says << "\n" << r.out << r.err;
  // A fetch from no memory is a bus fault, not an unmodelled access.
  const bool bus_fault = c.cfsr & kCfsrInstructionBusError;
  EXPECT_NE(r.out.find("unmodelled accesses    0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(bus_fault ? "bus faults             1 " : "bus faults             0\n"),
            std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Core, TinyImage, ::testing::ValuesIn(kCases),
                         [](const auto& tested) { return std::string(tested.param.image); });

TEST(TinyImage, SleepsFastForwardInsteadOfRunning) {
  // Asleep for the whole run: time passes with no instruction executed.
  Board board;
  std::string error;
  ASSERT_TRUE(board.Load(std::string(LOCKIN_TINY_IMAGES) + "/wfe_masked.elf", &error)) << error;
  ASSERT_EQ(board.RunToAddress(*board.image().Address("asleep"), 100000), StopReason::kReachedPc);
  const uint64_t instructions = board.cpu().Instructions();
  EXPECT_EQ(board.RunForCycles(10'000'000), StopReason::kCycleLimit);
  EXPECT_TRUE(board.cpu().Sleeping());
  EXPECT_LE(board.cpu().Instructions() - instructions, 1u);  // the WFE itself
  // Control: the same image awake (WFI wakes for the masked interrupt)
  // reaches its end.
  ASSERT_TRUE(board.Load(std::string(LOCKIN_TINY_IMAGES) + "/wfi_masked.elf", &error)) << error;
  EXPECT_EQ(board.RunToFunction("finished", 100000), StopReason::kReachedPc);
  EXPECT_FALSE(board.cpu().Sleeping());
}

TEST(TinyImage, AFaultStormListsAHundredAndCountsTheRest) {
  const std::string path = std::string(LOCKIN_TINY_IMAGES) + "/handler_returns.elf";
  Board board;
  std::string error;
  ASSERT_TRUE(board.Load(path, &error)) << error;
  EXPECT_EQ(board.RunUntilSeconds(1.0), StopReason::kFaultStorm);
  EXPECT_EQ(board.Problems().size(), Machine::kProblemListLimit);
  EXPECT_EQ(board.Problems().size() + board.machine().problems_unlisted,
            board.cpu().FaultsTaken());
  EXPECT_GT(board.machine().problems_unlisted, 0u);

  const test::ToolResult r = test::RunTool({LOCKIN_BOARD_PATH, "--image", path, "--seconds", "1"});
  EXPECT_EQ(r.status, 1);
  std::istringstream err(r.err);
  size_t lines = 0;
  for (std::string line; std::getline(err, line);) ++lines;
  EXPECT_LE(lines, Machine::kProblemListLimit + 2) << "the list is capped";
  EXPECT_NE(r.err.find("more problems, not listed"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace lockin::board
