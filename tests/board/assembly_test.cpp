// The board as a kit: a model from the register table in a few lines, a
// second timer attached beside TIM5 with its interrupt line connected.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board.h"
#include "register_table.h"

namespace lockin::board {
namespace {

// A stub at the base of TIM6's window: a data register whose low byte is
// writable, and a status register that is read-only.
class Stub : public TablePeripheral {
 public:
  explicit Stub(Machine& machine)
      : TablePeripheral(machine, "STUB", 0x40001000, 0x400, {},
                        {{.offset = 0x00, .name = "DATA", .reset = 0x12340000, .writable = 0xFF,
                          .on_write = Hook<&Stub::Written>},
                         {.offset = 0x04, .name = "STATUS", .reset = 0x5, .writable = 0,
                          .on_write = Hook<&Stub::Written>}}) {}
  int writes = 0;

 private:
  void Written(uint32_t, uint32_t) { ++writes; }
};

TEST(Assembly, AStubFromTheRegisterTableAnswersOnTheBus) {
  Board board;
  Stub& stub = board.Attach(std::make_unique<Stub>(board.machine()));
  EXPECT_EQ(board.BusRead(0x40001000, 4, 0, 0), 0x12340000u) << "reset value";
  board.BusWrite(0x40001000, 4, 0xFFFFFFAB, 0, 0);
  EXPECT_EQ(board.Peek(0x40001000), 0x123400ABu) << "only the writable bits";
  board.BusWrite(0x40001004, 4, 0, 0, 0);
  EXPECT_EQ(board.Peek(0x40001004), 0x5u) << "read-only";
  EXPECT_EQ(stub.writes, 2);
  EXPECT_TRUE(board.Problems().empty());
  // An offset the table does not hold is reported as unmodelled, by name.
  board.BusRead(0x40001008, 4, 0x08000100, 0);
  ASSERT_EQ(board.Problems().size(), 1u);
  EXPECT_EQ(board.Problems()[0].kind, Problem::Kind::kUnmodelledAccess);
  EXPECT_NE(board.Problems()[0].what.find("STUB"), std::string::npos);
  // Reset returns the table's values.
  board.Reset();
  EXPECT_EQ(board.Peek(0x40001000), 0x12340000u);
}

TEST(Assembly, ASecondTimerRunsBesideTim5AndRaisesItsOwnInterrupt) {
  Board board;
  constexpr int kTim2Irq = 28;
  Tim& tim2 = board.Attach(
      std::make_unique<Tim>(board.machine(), "TIM2", 0x40000000, ClockGate{kRccApb1enr, 0}));
  board.ConnectIrq(tim2.irq, kTim2Irq);
  uint64_t edges = 0;
  tim2.cc1_output.Add([&](uint64_t) { ++edges; });
  auto write = [&](uint32_t address, uint32_t value) { board.BusWrite(address, 4, value, 0, 0); };
  write(kRccBase + kRccApb1enr, 1u << 0);   // TIM2EN
  write(0x40000000 + 0x2C, 99);             // ARR: 100 ticks of 16 MHz per update
  write(0x40000000 + 0x18, 6u << 4);        // CCMR1: OC1 in PWM mode 1
  write(0x40000000 + 0x34, 50);             // CCR1
  write(0x40000000 + 0x20, 1);              // CCER: CC1E
  write(0x40000000 + 0x0C, 1);              // DIER: UIE
  write(0x40000000 + 0x00, 1);              // CR1: CEN
  EXPECT_TRUE(board.Problems().empty()) << Describe(board.Problems()[0]);
  board.machine().events.RunUntil(1000);
  EXPECT_TRUE(board.nvic().IsPending(16 + kTim2Irq)) << "its update interrupt";
  EXPECT_FALSE(board.nvic().IsPending(16 + kTim5Irq)) << "TIM5 stays off";
  EXPECT_EQ(edges, 10u) << "one CC1 edge per update: 1000 cycles of 100";
  EXPECT_EQ(board.tim5().Peek(0x24), 0u);
}

}  // namespace
}  // namespace lockin::board
