// The board as a kit: a model from the register table in a few lines, a
// second timer from one row of the chip's table, with its interrupt and
// trigger lines connected by name, and the table's refusals.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "peripheral.h"

namespace lockin::board {
namespace {

// A stub at the base of TIM6's window: a data register whose low byte is
// writable, and a status register that is read-only.
class Stub : public Peripheral {
 public:
  explicit Stub(Machine& machine)
      : Peripheral(machine, "STUB", 0x40001000, 0x400, {},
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

// 32 plain word registers at the start of a window, always clocked.
class Plain : public Peripheral {
 public:
  Plain(Machine& machine, std::string name, uint32_t base)
      : Peripheral(machine, std::move(name), base, 0x400, {}, Registers()) {}

 private:
  static std::vector<RegisterSpec> Registers() {
    static const std::string kNames[32] = {
        "R0",  "R1",  "R2",  "R3",  "R4",  "R5",  "R6",  "R7",  "R8",  "R9",  "R10",
        "R11", "R12", "R13", "R14", "R15", "R16", "R17", "R18", "R19", "R20", "R21",
        "R22", "R23", "R24", "R25", "R26", "R27", "R28", "R29", "R30", "R31"};
    std::vector<RegisterSpec> specs;
    for (uint32_t i = 0; i < 32; ++i) specs.push_back({.offset = 4 * i, .name = kNames[i].c_str()});
    return specs;
  }
};

// The bus keeps what it found for each address it was asked; more
// registers than it keeps, asked in turn and at every width, each answer
// as its own, and a model attached after a miss answers at once.
TEST(Assembly, EveryRegisterAnswersForItselfAtEveryWidthAndOrder) {
  Board board;
  constexpr uint32_t kBases[] = {0x40001000, 0x40001400, 0x40001800};
  EXPECT_EQ(board.BusRead(kBases[2] + 4, 4, 0, 0), 0u);
  ASSERT_EQ(board.Problems().size(), 1u) << "no model there yet";
  board.Reset();
  for (size_t i = 0; i < std::size(kBases); ++i) {
    board.Attach(std::make_unique<Plain>(board.machine(), "P" + std::to_string(i), kBases[i]));
  }
  std::vector<uint32_t> addresses;
  for (uint32_t base : kBases) {
    for (uint32_t offset = 0; offset < 0x80; offset += 4) addresses.push_back(base + offset);
  }
  auto value_of = [](uint32_t address) { return address * 2654435761u; };
  for (uint32_t a : addresses) board.BusWrite(a, 4, value_of(a), 0, 0);
  for (const bool backward : {false, true}) {
    for (size_t k = 0; k < addresses.size(); ++k) {
      const uint32_t a = addresses[backward ? addresses.size() - 1 - k : k];
      const uint32_t v = value_of(a);
      EXPECT_EQ(board.BusRead(a, 4, 0, 0), v) << std::hex << a;
      EXPECT_EQ(board.BusRead(a + 2, 2, 0, 0), v >> 16) << std::hex << a;
      EXPECT_EQ(board.BusRead(a + 1, 1, 0, 0), (v >> 8) & 0xFF) << std::hex << a;
      EXPECT_EQ(board.BusRead(a, 2, 0, 0), v & 0xFFFF) << std::hex << a;
    }
  }
  // A byte store at one width and a word read at the same address.
  board.BusWrite(kBases[1] + 3, 1, 0x5A, 0, 0);
  EXPECT_EQ(board.BusRead(kBases[1], 4, 0, 0), (value_of(kBases[1]) & 0x00FFFFFFu) | 0x5A000000u);
  const std::vector<Access>& trace = board.trace().All();
  ASSERT_FALSE(trace.empty());
  EXPECT_STREQ(trace.back().peripheral, "P1");
  EXPECT_STREQ(trace.back().name, "R0");
  EXPECT_TRUE(board.Problems().empty()) << Describe(board.Problems()[0]);
  // A word across two registers is no register, though a halfword there is.
  EXPECT_EQ(board.BusRead(kBases[0] + 2, 2, 0, 0), value_of(kBases[0]) >> 16);
  EXPECT_EQ(board.BusRead(kBases[0] + 2, 4, 0, 0), 0u);
  ASSERT_EQ(board.Problems().size(), 1u);
  EXPECT_EQ(board.Problems()[0].kind, Problem::Kind::kUnmodelledAccess);
}

// TIM2 is one row: its model, window, clock gate, interrupt line and
// shape. Its four channels' edges are trigger outputs any input may take.
TEST(Assembly, ASecondTimerFromOneRowDrivesItsInterruptAndFourTriggerOutputs) {
  constexpr int kTim2Irq = 28;
  Board board;
  std::string error;
  ASSERT_TRUE(board.Add({.make = Make<Tim>, .name = "TIM2", .base = 0x40000000,
                         .gate = {kRccApb1enr, 0}, .lines = {{"IRQ", "SCS.IRQ28"}},
                         .timer = {.bus = Bus::kApb1, .counter_bits = 32, .channels = 4}},
                        &error))
      << error;
  uint64_t edges[4] = {};
  std::function<void(uint64_t, uint32_t)> counters[4];
  for (int ch = 0; ch < 4; ++ch) {
    counters[ch] = [&edges, ch](uint64_t, uint32_t) { ++edges[ch]; };
    Line* cc = board.chip().Output("TIM2.CC" + std::to_string(ch + 1));
    ASSERT_NE(cc, nullptr) << ch + 1;
    cc->Connect(InputOf(counters[ch]));
  }
  auto write = [&](uint32_t offset, uint32_t value) {
    board.BusWrite(0x40000000 + offset, 4, value, 0, 0);
  };
  board.BusWrite(kRccBase + kRccApb1enr, 4, 1u << 0, 0, 0);  // TIM2EN
  write(0x2C, 99);                        // ARR: 100 ticks of 16 MHz per update
  write(0x18, (6u << 4) | (6u << 12));    // CCMR1: channels 1 and 2 in PWM mode 1
  write(0x1C, (6u << 4) | (6u << 12));    // CCMR2: channels 3 and 4 too
  for (uint32_t ch = 0; ch < 4; ++ch) write(0x34 + 4 * ch, 10 * (ch + 1));  // CCRx
  write(0x20, 0x1011);                    // CCER: CC1E, CC2E, CC4E; CC3E off
  write(0x0C, 1);                         // DIER: UIE
  write(0x00, 1);                         // CR1: CEN
  EXPECT_TRUE(board.Problems().empty()) << Describe(board.Problems()[0]);
  board.machine().events.RunUntil(1000);
  EXPECT_TRUE(board.nvic().IsPending(16 + kTim2Irq)) << "its update interrupt";
  EXPECT_FALSE(board.nvic().IsPending(16 + kTim5Irq)) << "TIM5 stays off";
  EXPECT_EQ(edges[0], 10u) << "one CC1 edge per update: 1000 cycles of 100";
  EXPECT_EQ(edges[1], 10u);
  EXPECT_EQ(edges[2], 0u) << "CC3E off: no edge";
  EXPECT_EQ(edges[3], 10u);
  EXPECT_EQ(board.Peek(0x40000010) & 0x1E, 0x1Eu) << "CC1IF-CC4IF, CC3E or not";
  EXPECT_EQ(board.tim5().Peek(0x24), 0u);
}

// A timer's bus, counter width and channels are its row's: a 16-bit TIM3
// keeps 16 bits of ARR, a two-channel TIM9 on APB2 has no CCR3, and with
// APB1 divided by 4 and APB2 not, TIM9 counts twice as fast as TIM3.
TEST(Assembly, ATimersBusWidthAndChannelsComeFromItsRow) {
  Board board;
  std::string error;
  ASSERT_TRUE(board.Add({.make = Make<Tim>, .name = "TIM3", .base = 0x40000400,
                         .gate = {kRccApb1enr, 1},
                         .timer = {.bus = Bus::kApb1, .counter_bits = 16, .channels = 4}},
                        &error))
      << error;
  ASSERT_TRUE(board.Add({.make = Make<Tim>, .name = "TIM9", .base = 0x40014000,
                         .gate = {kRccApb2enr, 16},
                         .timer = {.bus = Bus::kApb2, .counter_bits = 16, .channels = 2}},
                        &error))
      << error;
  auto write = [&](uint32_t address, uint32_t value) { board.BusWrite(address, 4, value, 0, 0); };
  write(kRccBase + kRccApb1enr, 1u << 1);
  write(kRccBase + kRccApb2enr, 1u << 16);
  write(kRccBase + 0x08, 5u << 10);  // CFGR: PPRE1 = /4, PPRE2 = /1
  write(0x40000000 + 0x400 + 0x2C, 0xFFFFFFFF);
  EXPECT_EQ(board.BusRead(0x40000400 + 0x2C, 4, 0, 0), 0xFFFFu) << "16 bits";
  EXPECT_EQ(board.tim5().Peek(0x2C), 0u);
  EXPECT_TRUE(board.Problems().empty()) << Describe(board.Problems()[0]);
  EXPECT_EQ(board.BusRead(0x40014000 + 0x3C, 4, 0, 0), 0u);
  ASSERT_EQ(board.Problems().size(), 1u) << "TIM9 has no CCR3";
  EXPECT_EQ(board.Problems()[0].kind, Problem::Kind::kUnmodelledAccess);
  board.machine().problems.clear();
  EXPECT_NE(board.chip().Output("TIM9.CC2"), nullptr);
  EXPECT_EQ(board.chip().Output("TIM9.CC3"), nullptr) << "two channels";
  write(0x40000400 + 0x2C, 999);
  write(0x40014000 + 0x2C, 999);
  write(0x40000400, 1);  // CEN
  write(0x40014000, 1);
  EXPECT_EQ(board.BusRead(0x40000400 + 0x24, 4, 0, 500), 500u * 8 / 16) << "APB1 timers: 8 MHz";
  EXPECT_EQ(board.BusRead(0x40014000 + 0x24, 4, 0, 500), 500u) << "APB2 timers: 16 MHz";
  EXPECT_TRUE(board.Problems().empty()) << Describe(board.Problems()[0]);
}

// A window may lie inside another only where its row says so; a line must
// name an output and an input the chip has. Nothing refused is added.
TEST(Assembly, AnOverlapOrAnUnknownLineIsRefusedUnlessDeclared) {
  Board board;
  struct Case {
    ChipRow row;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {{.make = Make<Tim>, .name = "TIMX", .base = 0x40000E00, .size = 0x100},
       "TIMX's window overlaps TIM5's"},
      {{.make = Make<Tim>, .name = "TIM5", .base = 0x40001000}, "two models named TIM5"},
      {{.make = Make<Tim>, .name = "TIM2", .base = 0x40000000, .lines = {{"IRQ", "SCS.IRQ82"}}},
       "no line from TIM2.IRQ to SCS.IRQ82"},
      {{.make = Make<Tim>, .name = "TIM2", .base = 0x40000000, .lines = {{"CC5", "SCS.IRQ28"}}},
       "no line from TIM2.CC5 to SCS.IRQ28"},
      {{.make = Make<Tim>, .name = "TIM2", .base = 0x40000000, .lines = {{"IRQ", "SCS.IRQ28"}}},
       nullptr},
      {{.make = Make<Tim>, .name = "TIMX", .base = 0x40000E00, .size = 0x100, .inside = "TIM5"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.name);
    const size_t models = board.chip().Models().size();
    std::string error;
    Peripheral* added = board.Add(c.row, &error);
    if (c.refusal) {
      EXPECT_EQ(added, nullptr);
      EXPECT_EQ(error, c.refusal);
      EXPECT_EQ(board.chip().Models().size(), models) << "nothing added";
    } else {
      EXPECT_NE(added, nullptr) << error;
      EXPECT_EQ(board.chip().Models().size(), models + 1);
    }
  }
  // The declared inner window answers there; the outer one around it.
  board.BusWrite(kRccBase + kRccApb1enr, 4, 1u << 3, 0, 0);
  board.BusRead(0x40000E00, 4, 0, 0);
  ASSERT_FALSE(board.trace().All().empty());
  EXPECT_STREQ(board.trace().All().back().peripheral, "TIMX");
  board.BusRead(0x40000C00, 4, 0, 0);
  EXPECT_STREQ(board.trace().All().back().peripheral, "TIM5");
  EXPECT_TRUE(board.Problems().empty()) << Describe(board.Problems()[0]);
  // The chip's own table declares SysTick inside the SCS.
  board.BusRead(0xE000E010, 4, 0, 0);
  EXPECT_STREQ(board.trace().All().back().peripheral, "SysTick");
}

}  // namespace
}  // namespace lockin::board
