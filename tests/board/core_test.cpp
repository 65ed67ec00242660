// The board's core model on a small image of its own: faults and their
// escalation, the system exceptions' entry and return, priority grouping,
// the FP context across an exception, and ITSTATE across an interrupt.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board.h"

namespace lockin::board {
namespace {

constexpr uint64_t kBudget = 2'000'000;

class CoreImage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(board_.Load(LOCKIN_CORE_IMAGE, &error)) << error;
  }

  // Resets and selects a scenario of the image.
  void Select(uint32_t scenario) {
    board_.Reset();
    const auto address = board_.image().Address("scenario");
    ASSERT_TRUE(address);
    board_.cpu().WriteMemory(*address, &scenario, 4);
  }

  uint32_t Variable(const std::string& name) {
    const auto v = board_.ReadVariable(name);
    EXPECT_TRUE(v) << name;
    return v.value_or(0);
  }

  std::vector<uint32_t> Log() {
    std::vector<uint32_t> log;
    const auto base = board_.image().Address("event_log");
    for (uint32_t i = 0; i < Variable("event_count") && i < 16; ++i) {
      log.push_back(board_.cpu().ReadWord(*base + 4 * i).value());
    }
    return log;
  }

  uint32_t Function(const std::string& name) { return *board_.image().Address(name); }

  Board board_;
};

struct FaultCase {
  const char* name;
  uint32_t scenario;
  uint32_t cfsr_bit;
  bool expect_problem;  // the board records an invalid access
};
// Test names and failure messages show the case by its name.
inline void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public CoreImage, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, EndInHardFaultHandlerThroughEscalation) {
  const FaultCase& c = GetParam();
  Select(c.scenario);
  ASSERT_EQ(board_.RunToFunction("HardFault_Handler", kBudget), StopReason::kReachedPc);
  EXPECT_EQ(board_.cpu().CurrentException(), static_cast<uint32_t>(kExcHardFault));
  EXPECT_NE(board_.nvic().Cfsr() & c.cfsr_bit, 0u) << std::hex << board_.nvic().Cfsr();
  EXPECT_NE(board_.nvic().Hfsr() & kHfsrForced, 0u);
  // It stays there: the handler is an endless loop.
  EXPECT_EQ(board_.RunForCycles(10000), StopReason::kCycleLimit);
  EXPECT_EQ(board_.FunctionAt(board_.cpu().Pc()), std::string("HardFault_Handler"));
  bool invalid = false;
  for (const Problem& p : board_.Problems()) {
    if (p.kind == Problem::Kind::kInvalidAccess) invalid = true;
  }
  EXPECT_EQ(invalid, c.expect_problem);
}

INSTANTIATE_TEST_SUITE_P(
    CoreImage, Faults,
    ::testing::Values(FaultCase{"FpInstructionWithCpacrClosed", 1, kCfsrNoCoprocessor, false},
                      FaultCase{"ReadOfNoMemory", 2, kCfsrPreciseBusError, true},
                      FaultCase{"UndefinedInstruction", 3, kCfsrUndefinedInstruction, false},
                      FaultCase{"WriteToFlash", 4, kCfsrPreciseBusError, true}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(CoreImage, NoCoprocessorFaultStacksTheFpInstructionsAddress) {
  Select(1);
  ASSERT_EQ(board_.RunToFunction("HardFault_Handler", kBudget), StopReason::kReachedPc);
  const uint32_t sp = board_.cpu().Reg(UC_ARM_REG_SP);
  const uint32_t stacked_pc = board_.cpu().ReadWord(sp + 24).value();
  // fp_while_closed: movs r0, #1 (2 bytes), then the vmov.
  EXPECT_EQ(stacked_pc, Function("fp_while_closed") + 2);
  EXPECT_EQ(board_.cpu().Reg(UC_ARM_REG_LR), 0xFFFFFFF9u);
}

TEST_F(CoreImage, EnabledBusFaultIsTakenByItsOwnHandler) {
  Select(11);
  ASSERT_EQ(board_.RunToFunction("BusFault_Handler", kBudget), StopReason::kReachedPc);
  EXPECT_EQ(board_.nvic().Hfsr() & kHfsrForced, 0u);
}

TEST_F(CoreImage, SupervisorCallReturnsAndTheThreadGoesOn) {
  Select(5);
  ASSERT_EQ(board_.RunToFunction("finished", kBudget), StopReason::kReachedPc);
  EXPECT_EQ(Log(), (std::vector<uint32_t>{11, 1}));
  EXPECT_EQ(board_.nvic().ActiveCount(), 0);
}

TEST_F(CoreImage, PassesClearedWhileAnExceptionIsActiveKeepItsOpenPass) {
  Select(5);
  ASSERT_EQ(board_.RunToFunction("SVC_Handler", kBudget), StopReason::kReachedPc);
  board_.cpu().ClearExceptionPasses();
  ASSERT_EQ(board_.RunToFunction("finished", kBudget), StopReason::kReachedPc);
  const auto& passes = board_.cpu().ExceptionPasses();
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].exception, kExcSvcall);
  EXPECT_GT(passes[0].return_cycle, passes[0].entry_cycle) << "completed on its return";
  EXPECT_GT(passes[0].instructions, 0u);
}

TEST_F(CoreImage, PendSvAndNmiPendedThroughIcsrReturn) {
  Select(6);
  ASSERT_EQ(board_.RunToFunction("finished", kBudget), StopReason::kReachedPc);
  EXPECT_EQ(Log(), (std::vector<uint32_t>{14, 1, 2, 1}));
  EXPECT_EQ(board_.nvic().ActiveCount(), 0);
  EXPECT_TRUE(board_.Problems().empty());
}

TEST_F(CoreImage, ExtendedFrameKeepsTheThreadsFpRegisters) {
  Select(7);
  ASSERT_EQ(board_.RunToFunction("finished", kBudget), StopReason::kReachedPc);
  EXPECT_EQ(Log(), (std::vector<uint32_t>{14}));
  const auto base = *board_.image().Address("fp_values");
  for (int i = 0; i < 16; ++i) {
    float f;
    board_.cpu().ReadMemory(base + 4 * i, &f, 4);
    EXPECT_EQ(f, static_cast<float>(i + 1)) << "s" << i;
  }
  const auto& passes = board_.cpu().ExceptionPasses();
  ASSERT_EQ(passes.size(), 1u);
  // Entry and return each stacked the FP registers.
  EXPECT_GE(passes[0].return_cycle - passes[0].entry_cycle,
            kExceptionEntryCycles + kExceptionReturnCycles + 2 * kFpFrameCycles);
}

// At the handler's first instruction, the extended frame holds the thread's
// S0-S15 in order after the basic frame, then FPSCR, and EXC_RETURN says so.
TEST_F(CoreImage, ExtendedFrameStacksS0ToS15ThenFpscr) {
  Select(7);
  ASSERT_EQ(board_.RunToFunction("PendSV_Handler", kBudget), StopReason::kReachedPc);
  uint32_t words[kExtendedFrameWords];
  ASSERT_TRUE(board_.cpu().ReadMemory(board_.cpu().Reg(UC_ARM_REG_SP), words, sizeof words));
  for (uint32_t i = 0; i < 16; ++i) {
    float f;
    std::memcpy(&f, &words[kBasicFrameWords + i], 4);
    EXPECT_EQ(f, static_cast<float>(i + 1)) << "s" << i;
  }
  EXPECT_EQ(words[kBasicFrameWords + 16], board_.cpu().ReadRegister(CoreRegister::kFpscr));
  EXPECT_EQ(board_.cpu().Reg(UC_ARM_REG_LR) & kExcReturnBasicFrame, 0u);
}

constexpr uint32_t kRigCode = 0x20000100;

// Thread code in SRAM that pends PendSV with `str r1, [r0]`, and a vector
// table whose PendSV handler is at `handler`.
void LoadPendSvRig(Board& board, const uint16_t* code, size_t bytes, uint32_t handler) {
  uint32_t vectors[kExcPendSv + 1] = {0x20001000};
  vectors[kExcPendSv] = handler | 1;
  ASSERT_TRUE(board.cpu().LoadBytes(kFlashBase, reinterpret_cast<const uint8_t*>(vectors),
                                    sizeof vectors));
  ASSERT_TRUE(board.cpu().WriteMemory(kRigCode, code, bytes));
  board.nvic().SetCpacr(0x00F00000);  // CP10 and CP11: full access
  board.cpu().SetReg(UC_ARM_REG_SP, 0x20001000);
  board.cpu().SetReg(UC_ARM_REG_R0, 0xE000ED04);  // ICSR
  board.cpu().SetReg(UC_ARM_REG_R1, 1u << 28);    // PENDSVSET
  board.cpu().SetReg(UC_ARM_REG_PC, kRigCode);
}

// Three PendSV entries, each stacking the FP registers as they are then:
// after an FP instruction of the thread, and after a debugger's write,
// both since the return before.
TEST(ExtendedFrame, StacksTheFpRegistersAsTheyAreAtEachEntry) {
  constexpr uint32_t kHandler = kRigCode + 0x16;
  const uint16_t code[] = {
      0xEEB7, 0x0A00,  // vmov.f32 s0, #1.0
      0x6001,          // str r1, [r0]: PendSV pending
      0xE7FF,          // b next: the entry comes at the next block
      0xEEB0, 0x0A00,  // vmov.f32 s0, #2.0
      0x6001, 0xE7FF,  // pend, b next
      0x6001, 0xE7FF,  // pend, b next
      0xE7FE,          // b .
      0x4770,          // handler: bx lr
  };
  Board board(BoardOptions{.trace = false});
  LoadPendSvRig(board, code, sizeof code, kHandler);
  struct Expected {
    uint32_t s0, s1;
  };
  const uint32_t s1 = 0x40A00000;  // 5.0, written by the debugger before the third entry
  const Expected expected[] = {{0x3F800000, 0}, {0x40000000, 0}, {0x40000000, s1}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    if (i == 2) board.cpu().SetReg(UC_ARM_REG_S1, s1);
    ASSERT_EQ(board.RunToAddress(kHandler, 1000), StopReason::kReachedPc) << "entry " << i;
    uint32_t words[kExtendedFrameWords];
    ASSERT_TRUE(board.cpu().ReadMemory(board.cpu().Reg(UC_ARM_REG_SP), words, sizeof words));
    EXPECT_EQ(board.cpu().Reg(UC_ARM_REG_LR) & kExcReturnBasicFrame, 0u) << "entry " << i;
    EXPECT_EQ(words[kBasicFrameWords], expected[i].s0) << "entry " << i;
    EXPECT_EQ(words[kBasicFrameWords + 1], expected[i].s1) << "entry " << i;
    // The return, up to the thread's next instruction.
    ASSERT_EQ(board.RunToAddress(words[6], 1000), StopReason::kReachedPc) << "entry " << i;
  }
}

// Seven PendSV entries in one run, each stacking the frame the state at
// its moment asks for, whatever the entries and returns before it left:
// a basic frame until the thread's first FP instruction sets FPCA, then
// the extended one with the FPSCR the return before wrote from the frame
// (the handler puts a value of its own there each time: one twice, then
// another twice), or the one the thread wrote itself since, and a basic
// frame again once the thread's MSR has cleared FPCA.
TEST(ExtendedFrame, EachEntryInOneRunStacksFpcaAndFpscrAsTheyAreThen) {
  constexpr uint32_t kHandler = kRigCode + 0x2C;
  const uint16_t code[] = {
      0x6001, 0xE7FF,          // str r1, [r0]: PendSV pending; b next: the entry comes here
      0xEEB7, 0x0A00,          // vmov.f32 s0, #1.0: FPCA set
      0x6001, 0xE7FF,          // pend, b next
      0x6001, 0xE7FF,          // pend, b next
      0x6001, 0xE7FF,          // pend, b next
      0x6001, 0xE7FF,          // pend, b next
      0xEEE1, 0x6A10,          // vmsr fpscr, r6
      0x6001, 0xE7FF,          // pend, b next
      0x2200, 0xF382, 0x8814,  // movs r2, #0; msr CONTROL, r2: FPCA clear
      0x6001, 0xE7FF,          // pend, b next
      0xE7FE,                  // b .
      // The handler logs EXC_RETURN and, with an extended frame, the
      // stacked FPSCR, which it then replaces with the next of a table.
      0x466B,                  // mov r3, sp
      0xF844, 0xEB04,          // str.w lr, [r4], #4
      0xF01E, 0x0F10,          // tst.w lr, #16
      0xD105,                  // bne: basic frame
      0x6E1A,                  // ldr r2, [r3, #96]: FPSCR
      0xF844, 0x2B04,          // str.w r2, [r4], #4
      0xF855, 0x2B04,          // ldr.w r2, [r5], #4
      0x661A,                  // str r2, [r3, #96]
      0x4770,                  // bx lr
  };
  static_assert(sizeof code == kHandler - kRigCode + 26);
  constexpr uint32_t kLog = 0x20000800, kTable = 0x20000900;
  constexpr uint32_t kThreadFpscr = 0x20000000;  // C
  const uint32_t table[] = {0x80000000u, 0x80000000u, 0x40000010u, 0x40000010u, 0};
  Board board(BoardOptions{.trace = false});
  LoadPendSvRig(board, code, sizeof code, kHandler);
  ASSERT_TRUE(board.cpu().WriteMemory(kTable, table, sizeof table));
  board.cpu().SetReg(UC_ARM_REG_R4, kLog);
  board.cpu().SetReg(UC_ARM_REG_R5, kTable);
  board.cpu().SetReg(UC_ARM_REG_R6, kThreadFpscr);
  RunLimits limits;
  limits.max_cycle = 3000;
  ASSERT_EQ(board.Run(limits), StopReason::kCycleLimit);
  // Every entry and return went on in the engine, as in a long run.
  EXPECT_EQ(board.cpu().EngineCounts().starts, 1u);
  ASSERT_EQ(board.cpu().ExceptionPasses().size(), 7u);
  uint32_t log[12] = {};
  ASSERT_TRUE(board.cpu().ReadMemory(kLog, log, sizeof log));
  constexpr uint32_t kBasic = kExcReturnThreadMsp, kExtended = kBasic & ~kExcReturnBasicFrame;
  EXPECT_EQ(log[0], kBasic);
  EXPECT_EQ(log[1], kExtended);  // log[2]: FPSCR as the thread had it
  const uint32_t expected[] = {kExtended, table[0], kExtended, table[1], kExtended, table[2],
                               kExtended, kThreadFpscr, kBasic};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(log[3 + i], expected[i]) << "log word " << 3 + i;
  }
}

// The last word of each memory (flash through both of its addresses) is
// read and written directly; a word that runs past the end is refused,
// as nothing is mapped after any of them.
TEST(MemoryEdges, TheLastWordIsTheMemorysAndOnePastTheEndIsRefused) {
  struct Edge {
    const char* name;
    uint32_t end;  // one past the last byte
    bool writable;
  };
  const Edge edges[] = {{"flash", kFlashBase + kFlashSize, false},
                        {"flash alias", kFlashSize, false},
                        {"SRAM", kSramBase + kSramSize, true},
                        {"CCM", kCcmBase + kCcmSize, true}};
  Board board(BoardOptions{.trace = false});
  const uint32_t word = 0xA5C3E1F0;
  ASSERT_TRUE(board.cpu().LoadBytes(kFlashBase + kFlashSize - 4,
                                    reinterpret_cast<const uint8_t*>(&word), 4));
  for (const Edge& e : edges) {
    if (e.writable) {
      ASSERT_TRUE(board.cpu().WriteMemory(e.end - 4, &word, 4)) << e.name;
    }
    EXPECT_EQ(board.cpu().ReadWord(e.end - 4), word) << e.name;
    uint32_t out = 0;
    EXPECT_TRUE(board.cpu().ReadMemory(e.end - 4, &out, 4)) << e.name;
    EXPECT_EQ(out, word) << e.name;
    EXPECT_EQ(board.cpu().ReadWord(e.end - 2), std::nullopt) << e.name;
    EXPECT_FALSE(board.cpu().ReadMemory(e.end - 2, &out, 4)) << e.name;
    if (e.writable) {
      EXPECT_FALSE(board.cpu().WriteMemory(e.end - 2, &word, 4)) << e.name;
    }
  }
}

// A run that ends where an interrupt is about to be taken, then PRIMASK
// written from outside: the next run decides with the new mask (the
// control: without the write it takes the interrupt).
TEST(PendingAtAStop, IsTakenOrNotByTheMasksAsTheyAreWhenTheRunGoesOn) {
  const uint16_t code[] = {0x6001, 0xE7FF,  // pend, b next: the entry comes here
                           0xE7FE,          // b .
                           0x4770};         // handler: bx lr
  for (const bool masked : {false, true}) {
    Board board(BoardOptions{.trace = false});
    LoadPendSvRig(board, code, sizeof code, kRigCode + 6);
    RunLimits limits;
    limits.max_cycle = 1000;
    limits.stop = [&] { return board.nvic().IsPending(kExcPendSv); };
    ASSERT_EQ(board.Run(limits), StopReason::kPredicate);
    ASSERT_TRUE(board.cpu().ExceptionPasses().empty());
    if (masked) board.cpu().SetReg(UC_ARM_REG_PRIMASK, 1);
    EXPECT_EQ(board.RunForCycles(100), StopReason::kCycleLimit);
    EXPECT_EQ(board.cpu().ExceptionPasses().size(), masked ? 0u : 1u) << "masked " << masked;
    EXPECT_EQ(board.nvic().IsPending(kExcPendSv), masked) << "masked " << masked;
  }
}

TEST_F(CoreImage, InterruptInsideAnItBlockKeepsItsState) {
  Select(8);
  ASSERT_EQ(board_.RunToFunction("it_block_middle", kBudget), StopReason::kReachedPc);
  // Stopped between the two instructions of the IT block.
  EXPECT_NE(board_.cpu().Reg(UC_ARM_REG_XPSR) & 0x0600FC00u, 0u);
  board_.nvic().Pend(kExcNmi);
  ASSERT_EQ(board_.RunToFunction("finished", kBudget), StopReason::kReachedPc);
  EXPECT_EQ(Log(), (std::vector<uint32_t>{2}));
  EXPECT_EQ(Variable("result"), 100u);  // movne skipped: the condition held
}

TEST_F(CoreImage, GroupingSevenLetsNoInterruptPreemptAnother) {
  Select(9);
  ASSERT_EQ(board_.RunToFunction("finished", kBudget), StopReason::kReachedPc);
  // Interrupt 1 (priority 0) waits for interrupt 0 (priority 0x80) to end.
  EXPECT_EQ(Log(), (std::vector<uint32_t>{16, 17, 18}));
  // ICSR in its handler: VECTACTIVE 17, RETTOBASE set (nothing beneath it).
  EXPECT_EQ(Variable("irq1_icsr") & 0x1FFu, 17u);
  EXPECT_NE(Variable("irq1_icsr") & (1u << 11), 0u);
}

TEST_F(CoreImage, PreemptionBitsLetTheHigherPriorityIn) {
  Select(10);
  ASSERT_EQ(board_.RunToFunction("finished", kBudget), StopReason::kReachedPc);
  EXPECT_EQ(Log(), (std::vector<uint32_t>{16, 18, 17}));
  // Nested over interrupt 0: VECTACTIVE 17, RETTOBASE clear.
  EXPECT_EQ(Variable("irq1_icsr") & 0x1FFu, 17u);
  EXPECT_EQ(Variable("irq1_icsr") & (1u << 11), 0u);
}

TEST_F(CoreImage, ResetTakesStackPointerAndEntryFromTheVectorTable) {
  Select(0);
  EXPECT_EQ(board_.cpu().Reg(UC_ARM_REG_SP), 0x20020000u);
  EXPECT_EQ(board_.cpu().Pc(), Function("Reset_Handler"));
}

TEST_F(CoreImage, UnmodelledRegisterIsReportedWithAddressAndPc) {
  Select(0);
  // USART1 DR: a real register the board has no model for.
  ASSERT_EQ(board_.RunToFunction("finished", kBudget), StopReason::kReachedPc);
  board_.cpu().SetReg(UC_ARM_REG_R0, 0x40011004);
  const uint16_t ldr_r1_r0 = 0x6801;  // ldr r1, [r0]
  const uint32_t scratch = 0x2001F000;
  const uint16_t loop = 0xE7FE;       // b .
  board_.cpu().WriteMemory(scratch, &ldr_r1_r0, 2);
  board_.cpu().WriteMemory(scratch + 2, &loop, 2);
  board_.cpu().SetReg(UC_ARM_REG_PC, scratch);
  EXPECT_EQ(board_.RunForCycles(1000), StopReason::kProblem);
  ASSERT_EQ(board_.Problems().size(), 1u);
  EXPECT_EQ(board_.Problems()[0].kind, Problem::Kind::kUnmodelledAccess);
  EXPECT_EQ(board_.Problems()[0].address, 0x40011004u);
  EXPECT_EQ(board_.Problems()[0].pc, scratch);
}

TEST_F(CoreImage, PeripheralWithItsClockOffReadsZeroIgnoresWritesAndIsReported) {
  Select(0);
  ASSERT_EQ(board_.RunToFunction("finished", kBudget), StopReason::kReachedPc);
  // GPIOA's clock is off after reset: MODER holds its reset value, unseen.
  const uint32_t scratch = 0x2001F000;
  const uint16_t code[] = {0x4802,   // ldr r0, [pc, #8] (GPIOA MODER)
                           0x6801,   // ldr r1, [r0]
                           0x6000,   // str r0, [r0]
                           0xE7FE,   // b .
                           0x0000, 0x0000, 0x0000, 0x4002};
  board_.cpu().WriteMemory(scratch, code, sizeof code);
  board_.cpu().SetReg(UC_ARM_REG_R1, 0xDEADBEEF);
  board_.cpu().SetReg(UC_ARM_REG_PC, scratch);
  EXPECT_EQ(board_.RunForCycles(1000), StopReason::kCycleLimit) << "the run goes on";
  EXPECT_EQ(board_.cpu().Reg(UC_ARM_REG_R1), 0u);
  EXPECT_EQ(board_.Peek(0x40020000), 0xA8000000u) << "the write was ignored";
  ASSERT_EQ(board_.Problems().size(), 2u);
  for (const Problem& p : board_.Problems()) {
    EXPECT_EQ(p.kind, Problem::Kind::kClockOff);
    EXPECT_EQ(p.address, 0x40020000u);
  }
  EXPECT_EQ(board_.Problems()[0].pc, scratch + 2);
  EXPECT_EQ(board_.Problems()[1].pc, scratch + 4);
  EXPECT_TRUE(board_.Problems()[1].write);
  EXPECT_EQ(board_.machine().Count(Problem::Kind::kClockOff), 2u);
  EXPECT_EQ(board_.machine().Count(Problem::Kind::kUnmodelledAccess), 0u);
  // The trace shows both as ignored: the read gave 0, the write was dropped.
  const auto& trace = board_.trace().All();
  ASSERT_GE(trace.size(), 2u);
  const Access& read = trace[trace.size() - 2];
  const Access& write = trace.back();
  EXPECT_TRUE(read.clock_off && !read.write);
  EXPECT_EQ(read.value, 0u);
  EXPECT_TRUE(write.clock_off && write.write);
  EXPECT_EQ(write.value, 0x40020000u) << "the value the store tried to write";
  EXPECT_EQ(std::string(write.peripheral) + "." + write.name, "GPIOA.MODER");
}

// ICSR.VECTPENDING: the pending enabled exception of highest priority.
struct PendingCase {
  const char* name;
  std::function<void(NvicScb&)> set_up;
  uint32_t vectpending;
};
// Test names and failure messages show the case by its name.
inline void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }

class VectPending : public ::testing::TestWithParam<PendingCase> {};

constexpr uint32_t kIcsrOffset = 0xD04, kAircrOffset = 0xD0C, kShpr3Offset = 0xD20;

// Interrupt `irq` at priority `priority`, pending, and enabled if `enable`.
void PendIrq(NvicScb& nvic, int irq, uint32_t priority, bool enable = true) {
  const uint32_t ipr = 0x400 + static_cast<uint32_t>(irq & ~3);
  const uint32_t shift = 8 * static_cast<uint32_t>(irq & 3);
  const uint32_t word = 4 * static_cast<uint32_t>(irq / 32), bit = 1u << (irq % 32);
  nvic.Write(ipr, (nvic.Peek(ipr) & ~(0xFFu << shift)) | (priority << shift));
  if (enable) nvic.Write(0x100 + word, bit);
  nvic.Write(0x200 + word, bit);
}

TEST_P(VectPending, NamesTheExceptionTheCoreWouldTakeNext) {
  Board board;
  GetParam().set_up(board.nvic());
  EXPECT_EQ((board.nvic().Peek(kIcsrOffset) >> 12) & 0x1FF, GetParam().vectpending);
}

INSTANTIATE_TEST_SUITE_P(
    Nvic, VectPending,
    ::testing::Values(
        PendingCase{"NothingPending", [](NvicScb&) {}, 0},
        PendingCase{"DisabledInterruptIsPassedOver",
                    [](NvicScb& n) {
                      PendIrq(n, 3, 0x00, false);
                      PendIrq(n, 5, 0x80);
                    },
                    16 + 5},
        PendingCase{"LowerPriorityValueFirst",
                    [](NvicScb& n) {
                      PendIrq(n, 2, 0x40);
                      PendIrq(n, 7, 0x20);
                    },
                    16 + 7},
        PendingCase{"EqualPriorityToTheLowerNumber",
                    [](NvicScb& n) {
                      PendIrq(n, 9, 0x20);
                      PendIrq(n, 4, 0x20);
                    },
                    16 + 4},
        PendingCase{"GroupPriorityBeforeSubPriority",
                    [](NvicScb& n) {
                      n.Write(kAircrOffset, 0x05FA0000u | (5u << 8));  // group bits 7:6
                      PendIrq(n, 1, 0x70);                               // group 0x40, sub 0x30
                      PendIrq(n, 6, 0x80);                               // group 0x80
                    },
                    16 + 1},
        PendingCase{"SubPriorityWithinAGroup",
                    [](NvicScb& n) {
                      n.Write(kAircrOffset, 0x05FA0000u | (5u << 8));
                      PendIrq(n, 1, 0x70);  // group 0x40, sub 0x30
                      PendIrq(n, 6, 0x50);  // group 0x40, sub 0x10
                    },
                    16 + 6},
        PendingCase{"SystemExceptionByItsPriority",
                    [](NvicScb& n) {
                      n.Write(kShpr3Offset, 0x10u << 16);  // PendSV at 0x10
                      n.Write(kIcsrOffset, 1u << 28);
                      PendIrq(n, 0, 0x20);
                    },
                    kExcPendSv},
        // The enables of interrupt n sit at exception 16 + n: each of these
        // pairs straddles a word of one or the other.
        PendingCase{"HighestInterruptOfTheDevice",
                    [](NvicScb& n) {
                      PendIrq(n, 20, 0x20);
                      PendIrq(n, 81, 0x10);
                    },
                    16 + 81},
        PendingCase{"DisabledAcrossAWordIsPassedOver",
                    [](NvicScb& n) {
                      PendIrq(n, 47, 0x00, false);
                      PendIrq(n, 48, 0x40);
                      PendIrq(n, 15, 0x50);
                    },
                    16 + 48},
        PendingCase{"FirstInterruptOfTheSecondEnableWord",
                    [](NvicScb& n) {
                      PendIrq(n, 31, 0x30);
                      PendIrq(n, 32, 0x30, false);
                      PendIrq(n, 16, 0x30);
                    },
                    16 + 16},
        PendingCase{"NmiAboveAll",
                    [](NvicScb& n) {
                      PendIrq(n, 0, 0x00);
                      n.Write(kIcsrOffset, 1u << 31);
                    },
                    kExcNmi}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Code rewritten in SRAM after it has run: the new instructions run, not
// what the engine translated of the old ones.
TEST(SramCode, RewrittenAfterItRanRunsTheNewInstructions) {
  constexpr uint32_t kCode = 0x20001000;
  Board board(BoardOptions{.trace = false});
  board.cpu().SetReg(UC_ARM_REG_SP, 0x20000800);
  for (const uint16_t movs_r0 : {uint16_t{0x2001}, uint16_t{0x2002}}) {  // movs r0, #1 / #2
    const uint16_t code[] = {movs_r0, 0xE7FE};                            // b .
    ASSERT_TRUE(board.cpu().WriteMemory(kCode, code, sizeof code));
    board.cpu().SetReg(UC_ARM_REG_PC, kCode);
    ASSERT_EQ(board.RunForCycles(100), StopReason::kCycleLimit);
    EXPECT_EQ(board.cpu().Reg(UC_ARM_REG_R0), movs_r0 & 0xFFu);
  }
}

}  // namespace
}  // namespace lockin::board
