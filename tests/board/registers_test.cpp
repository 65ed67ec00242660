// The register paths of RCC, GPIO, DAC, SysTick, FLASH and PWR that the
// firmware's own run does not take, on a board without an image: the
// register table's write rules, each model's masks and views, the side
// effects of its hooks, and the offsets the board has no model for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "peripheral.h"
#include "unmodelled_report.h"

namespace lockin::board {
namespace {

constexpr uint32_t kGpioA = 0x40020000, kGpioB = 0x40020400, kGpioC = 0x40020800;
constexpr uint32_t kDac = 0x40007400, kSysTick = 0xE000E010, kFlash = 0x40023C00,
                   kPwr = 0x40007000;

// A bare board with every port, the DAC and PWR clocked; accesses at a
// chosen cycle, as the core's loads and stores would make them.
class Registers : public ::testing::Test {
 protected:
  // These stores take the same bus path as the tests' own, at cycle 0 since cycle_ has not moved.
  // In the AHB1 value the low byte 0x9F holds bits 0 to 4 and bit 7, one for each port named
  // beside it.
  void SetUp() override {
    Write(kRccBase + kRccAhb1enr, 0x0010009F);             // GPIOA..E, GPIOH
    Write(kRccBase + kRccApb1enr, (1u << 28) | (1u << 29));  // PWR, DAC
  }
  // Each problem still on the board's list fails the test. A test that provokes a report on
  // purpose has to check it and then clear machine().problems before its body ends, which also
  // keeps unexpected reports from going unnoticed.
  void TearDown() override {
    for (const Problem& p : board_.Problems()) ADD_FAILURE() << Describe(p);
  }
  // The value sits in the low bits whatever the address, as a store instruction supplies it:
  // Write(base + 0x15, 0xAA, 1) puts 0xAA into bits 15:8 of the word at 0x14.
  void Write(uint32_t address, uint32_t value, unsigned size = 4) {
    board_.BusWrite(address, size, value, kPc, cycle_);
  }
  uint32_t Read(uint32_t address, unsigned size = 4) {
    return board_.BusRead(address, size, kPc, cycle_);
  }
  // Sets the cycle for later accesses and runs nothing by itself. Events that fell due in between
  // run when the next bus access arrives, so a test that wants to see their effect makes an access
  // after moving the time. The tests move it forward only.
  void At(uint64_t cycle) { cycle_ = cycle; }

  // A fixed program counter passed with each access, so that the tests can compare it with the one
  // a Problem carries.
  static constexpr uint32_t kPc = 0x08000100;
  Board board_;
  uint64_t cycle_ = 0;
};

// A model with one register of each kind the table declares.
class Kinds : public Peripheral {
 public:
  explicit Kinds(Machine& machine)
      : Peripheral(
            machine, "KINDS", 0x40001000, 0x400, {},
            {
                {.offset = 0x00, .name = "LOW", .reset = 0xA5A5A5A5, .writable = 0xFFFF},
                {.offset = 0x04, .name = "RESERVED", .reset = 0x20000000, .writable = 0xFF,
                 .reserved = ~0xFFu},
                {.offset = 0x08, .name = "W1C", .reset = 0x0F, .writable = 0xF0,
                 .clear_on_one = 0x0F},
                {.offset = 0x0C, .name = "W0C", .reset = 0x0F, .writable = 0,
                 .clear_on_zero = 0x0F},
                {.offset = 0x10, .name = "SETRESET", .reset = 0xFFFF0000,
                 .part_write_alone = true, .on_write = Hook<&Kinds::Written>},
                {.offset = 0x14, .name = "MERGED", .reset = 0x11223344,
                 .on_write = Hook<&Kinds::Written>},
                {.offset = 0x18, .name = "ENABLE", .reset = 0x3, .same_value_is_idle = true},
                {.offset = 0x1C, .name = "COUNT", .varies = true, .value = Hook<&Kinds::Count>,
                 .on_read = Hook<&Kinds::Counted>},
                {.offset = 0x20, .name = "TAKEN", .read_changes = true},
                {.offset = 0x24, .name = "FLAGS", .reset = 0x0F, .writable = 0,
                 .clear_on_zero = 0x0F, .unchanged_is_idle = true},
            }) {}
  bool counting = true;
  std::vector<uint32_t> written;  // the words the hooks saw
  int reads = 0;

 private:
  bool Counting() const override { return counting; }
  void Written(uint32_t, uint32_t word) { written.push_back(word); }
  // The value depends on the number of reads so far, which shows the order of value and hook: the
  // first read yields 1000, Counted then raises reads to 1, and a later peek yields 1001. If the
  // hook ran first, that read would yield 1001.
  uint32_t Count(uint32_t) const { return 1000 + static_cast<uint32_t>(reads); }
  void Counted() { ++reads; }
};

// A model whose one register answers through its hooks: reads are
// counted, bit 31 asks for what has no model, a rewrite changes nothing,
// and a read is stable only while bit 0 is clear (the model counts while
// it is set).
class Hooked : public Peripheral {
 public:
  explicit Hooked(Machine& machine)
      : Peripheral(machine, "HOOKED", 0x40001800, 0x400, {},
                   {{.offset = 0x00, .name = "DATA", .reset = 0x11223344, .varies = true,
                     .same_value_is_idle = true, .unmodelled = 0x80000000u,
                     .on_read = Hook<&Hooked::Counted>}}) {}
  uint32_t Data() const { return Stored(0x00); }
  int reads = 0;

 private:
  bool Counting() const override { return (Data() & 1) != 0; }
  void Counted() { ++reads; }
};

// One store and the whole 32-bit word expected afterwards, not just the bytes stored. The offset
// may point inside a word, and is relative to the model's base.
struct WriteCase {
  uint32_t offset;
  unsigned size;
  uint32_t value;  // as the store puts it on the bus
  uint32_t after;
  const char* why;
};

// The W1C row traced: the register starts at 0x0F and 0x35 is written. The writable bits 7:4 take
// 3, and the ones in the low nibble 0101 clear bits 0 and 2 of 1111, leaving 1010, so 0x3A. In the
// W0C row the zeros clear instead, and 1111 becomes 0101.
TEST_F(Registers, TheTablesWriteRulesForEachKindOfBit) {
  Kinds& kinds = board_.Attach(std::make_unique<Kinds>(board_.machine()));
  const WriteCase cases[] = {
      {0x00, 4, 0x12345678, 0xA5A55678, "only the writable bits change"},
      {0x04, 4, 0xFFFFFF12, 0x00000012, "reserved bits read 0 once written"},
      {0x08, 4, 0x00000035, 0x0000003A, "a 1 clears a w1c bit, a 0 leaves it"},
      {0x0C, 4, 0xFFFFFFF5, 0x00000005, "a 0 clears a w0c bit, a 1 leaves it"},
      {0x12, 2, 0x00AB, 0x00AB0000, "a set/reset register's halfword stands alone"},
      {0x15, 1, 0xAA, 0x1122AA44, "an ordinary register's byte is merged"},
  };
  for (const WriteCase& c : cases) {
    Write(kinds.Base() + c.offset, c.value, c.size);
    // A part store is read back as a full word, so the offset is rounded down: the halfword at
    // 0x12 is checked through the word at 0x10.
    EXPECT_EQ(Read(kinds.Base() + (c.offset & ~3u)), c.after) << c.why;
  }
  // Two of the six stores reach rows with a write hook. The byte 0xAA at 0x15 arrives as
  // 0x1122AA44, already merged with the stored 0x11223344, while the halfword at 0x12 arrives with
  // zeros in its other half.
  EXPECT_EQ(kinds.written, (std::vector<uint32_t>{0x00AB0000, 0x1122AA44}))
      << "the hooks see the whole word written";
  // The idle skipper's questions, asked of the model and of the bus, which
  // answers from the register's row.
  struct IdleCase {
    uint32_t offset, value;
    bool idle;
    const char* why;
  };
  // These are questions about a possible write and store nothing, so the rows do not affect each
  // other. ENABLE and FLAGS still hold their reset values 0x3 and 0x0F, and W0C holds the 0x05
  // left by the stores above. Writing 0xFE to FLAGS would clear bit 0, hence not idle.
  const IdleCase idle_cases[] = {
      {0x18, 0x3, true, "an enable rewritten with its value"},
      {0x18, 0x1, false, "an enable changed"},
      {0x14, kinds.Peek(0x14), false, "the same value, not declared idle"},
      {0x24, 0xFF, true, "flags written to clear none that is set"},
      {0x24, 0xFE, false, "a set flag cleared"},
      {0x0C, 0xFF, false, "clears nothing, not declared idle"},
  };
  // The model and the bus work out their answers separately, so both are asked and have to agree.
  for (const IdleCase& c : idle_cases) {
    EXPECT_EQ(kinds.WriteChangesNothing(c.offset, c.value), c.idle) << c.why;
    EXPECT_EQ(board_.WriteWouldChangeNothing(kinds.Base() + c.offset, c.value), c.idle)
        << "on the bus: " << c.why;
  }
  uint32_t word = 0;
  EXPECT_FALSE(kinds.ReadIsStable(0x1C));
  EXPECT_FALSE(board_.PeekStable(kinds.Base() + 0x1C, &word));
  EXPECT_TRUE(kinds.ReadIsStable(0x14));
  EXPECT_TRUE(board_.PeekStable(kinds.Base() + 0x14, &word));
  EXPECT_EQ(word, kinds.Peek(0x14));
  // With the count stopped COUNT becomes stable but TAKEN does not: its read has an effect of its
  // own that does not depend on counting.
  kinds.counting = false;
  EXPECT_TRUE(kinds.ReadIsStable(0x1C)) << "a stopped count does not vary";
  EXPECT_TRUE(board_.PeekStable(kinds.Base() + 0x1C, &word));
  EXPECT_FALSE(kinds.ReadIsStable(0x20)) << "a read that takes what it reads, stopped or not";
  EXPECT_FALSE(board_.PeekStable(kinds.Base() + 0x20, &word));
  // A read runs the read hook after taking the value; a peek runs none.
  EXPECT_EQ(Read(kinds.Base() + 0x1C), 1000u);
  // Peeked twice, because a peek that ran the read hook would give 1002 the second time.
  EXPECT_EQ(kinds.Peek(0x1C), 1001u);
  EXPECT_EQ(kinds.Peek(0x1C), 1001u);
  EXPECT_EQ(kinds.reads, 1);
  // RESERVED holds 0x12 from the first group of stores. Its return to 0x20000000 shows that a
  // board reset reaches attached models and brings back even reserved bits that a write had turned
  // to 0.
  board_.Reset();
  EXPECT_EQ(kinds.Peek(0x04), 0x20000000u) << "reset restores the table's values";
}

struct MaskCase {
  uint32_t address;
  uint32_t written;
  uint32_t reads;
  const char* name;
};

// Writes a pattern and compares what remains. DAC.CR traced: 0xCF3FCF3F comes back as 0x0F3F0F3F,
// so bits 15:14 and 31:30 do not exist. Patterns leave out bits that would be reported as having
// no model, such as bit 6 of DAC.CR and bit 8 of FLASH.ACR; a row that adds such a bit ends in a
// failure at TearDown unless it is expected.
TEST_F(Registers, WritesKeepOnlyTheBitsTheRegisterHas) {
  const MaskCase cases[] = {
      {kRccBase + 0x0C, 0xFFFFFFFF, 0x00003F00, "RCC.CIR: the interrupt enables"},
      {kRccBase + 0x34, 0x000000C1, 0x000000C1, "RCC.AHB2ENR"},
      {kRccBase + 0x38, 0x00000001, 0x00000001, "RCC.AHB3ENR"},
      {kRccBase + 0x84, 0x70007FC0, 0x70007FC0, "RCC.PLLI2SCFGR"},
      {kGpioA + 0x04, 0xFFFFFFFF, 0x0000FFFF, "GPIOA.OTYPER"},
      {kGpioC + 0x14, 0xFFFF1234, 0x00001234, "GPIOC.ODR"},
      {kGpioC + 0x20, 0x12345678, 0x12345678, "GPIOC.AFRL"},
      {kGpioC + 0x24, 0x9ABCDEF0, 0x9ABCDEF0, "GPIOC.AFRH"},
      {kGpioA + 0x18, 0x00010000, 0x00000000, "GPIOA.BSRR reads 0"},
      {kDac + 0x00, 0xCF3FCF3F, 0x0F3F0F3F, "DAC.CR"},
      {kDac + 0x04, 0x00000003, 0x00000000, "DAC.SWTRIGR reads 0"},
      {kDac + 0x2C, 0x00000FFF, 0x00000000, "DAC.DOR1: read-only"},
      {kDac + 0x30, 0x00000FFF, 0x00000000, "DAC.DOR2: read-only"},
      {kDac + 0x34, 0xFFFFFFFF, 0x00000000, "DAC.SR: no underrun to clear"},
      {kSysTick + 0x4, 0xFFFFFFFF, 0x00FFFFFF, "SysTick.LOAD: 24 bits"},
      {kSysTick + 0xC, 0x00000000, 0x40002903, "SysTick.CALIB: read-only"},
      {kFlash + 0x00, 0xFFFFF8FF, 0x0000000F, "FLASH.ACR: ICRST and DCRST read 0"},
      {kPwr + 0x00, 0xFFFFFFFF, 0x0000C3FF, "PWR.CR"},
      {kPwr + 0x04, 0xFFFFFFFF, 0x00000300, "PWR.CSR: EWUP and BRE alone"},
  };
  for (const MaskCase& c : cases) {
    Write(c.address, c.written);
    EXPECT_EQ(Read(c.address), c.reads) << c.name;
  }
  // Of them all, CIR's enables alone ask for what has no model: an RCC
  // interrupt.
  EXPECT_TRUE(ReportedUnmodelled(board_, kRccBase + 0x0C, 0x00003F00));
  board_.machine().problems.clear();
}

TEST_F(Registers, OffsetsWithoutARegisterAreReportedWithAddressAndPc) {
  const uint32_t addresses[] = {
      kRccBase + 0x1C, kRccBase + 0x88, kGpioA + 0x1C /* LCKR: no lock sequence */,
      kGpioA + 0x28,   kDac + 0x38,     kFlash + 0x04 /* KEYR */, kPwr + 0x08,
  };
  for (uint32_t address : addresses) {
    // Clearing before each read makes entry 0 the report of this address, and the size check then
    // proves that one access gives one report.
    board_.machine().problems.clear();
    Read(address);
    ASSERT_EQ(board_.Problems().size(), 1u) << std::hex << address;
    EXPECT_EQ(board_.Problems()[0].kind, Problem::Kind::kUnmodelledAccess);
    EXPECT_EQ(board_.Problems()[0].address, address);
    EXPECT_EQ(board_.Problems()[0].pc, kPc);
  }
  // A halfword straddling two registers is no register's access either.
  board_.machine().problems.clear();
  // The two bytes lie at 0x13 and 0x14, the last of IDR and the first of ODR.
  Write(kGpioA + 0x13, 0xFFFF, 2);
  ASSERT_EQ(board_.Problems().size(), 1u);
  EXPECT_EQ(board_.Problems()[0].kind, Problem::Kind::kUnmodelledAccess);
  board_.machine().problems.clear();
  // A positive control: the registers beside them answer.
  EXPECT_EQ(Read(kRccBase + 0x84), 0x20003000u) << "PLLI2SCFGR";
  // These reads are made after the list was cleared, so a report from either would fail in
  // TearDown even if the value were right.
  EXPECT_EQ(Read(kGpioA + 0x24), 0u) << "AFRH";
}

// For a part store, address is that of the store itself and not of the register's word; a report
// is expected to carry the same address.
struct UnmodelledCase {
  uint32_t address;
  unsigned size;
  uint32_t value;
  bool reported;
  const char* what;
};

// A write is reported when it takes a bit without a model from its reset
// value; one that leaves such bits, or brings them back, is not.
TEST_F(Registers, WritesToBitsWithoutAModelAreReportedAndTheRestAreNot) {
  const UnmodelledCase cases[] = {
      {kRccBase + 0x10, 4, 0x00000001, true, "AHB1RSTR: a GPIOA reset"},
      {kRccBase + 0x10, 4, 0x00000001, false, "AHB1RSTR rewritten"},
      {kRccBase + 0x60, 4, 0x36FEC9FF, false, "APB1LPENR at its reset value"},
      {kRccBase + 0x60, 4, 0x36FEC9F7, true, "APB1LPENR: TIM5 stopped in sleep"},
      {kRccBase + 0x00, 4, 0x04000083, true, "CR: the I2S PLL on"},
      {kRccBase + 0x70, 4, 0x00000001, true, "BDCR: LSE on"},
      {kRccBase + 0x74, 4, 0x01000000, true, "CSR: RMVF"},
      {kRccBase + 0x80, 4, 0x80000000, true, "SSCGR: spread spectrum on"},
      {kRccBase + 0x0C, 4, 0x00BF0000, false, "CIR: the clear bits, with no flag set"},
      {kRccBase + 0x0C, 4, 0x00000800, true, "CIR: the HSE ready interrupt enabled"},
      {kDac + 0x00, 4, 0x00000001, false, "DAC.CR: EN1"},
      {kDac + 0x00, 4, 0x00000041, true, "DAC.CR: noise on channel 1"},
      {kDac + 0x03, 1, 0x10, true, "DAC.CR byte: DMAEN2"},
      {kDac + 0x00, 4, 0x003C0000, false, "DAC.CR: channel 2 on the software trigger"},
      {kDac + 0x00, 4, 0x003C0041, true, "DAC.CR: noise again"},
      {kDac + 0x00, 4, 0x001C0000, true, "DAC.CR: channel 2 on TIM5's TRGO"},
      {kDac + 0x02, 1, 0x04, true, "DAC.CR byte: channel 2 on TIM6's TRGO"},
      {kFlash + 0x00, 4, 0x00000005, false, "FLASH.ACR: five wait states"},
      {kFlash + 0x00, 4, 0x00000105, true, "FLASH.ACR: prefetch on"},
  };
  for (const UnmodelledCase& c : cases) {
    board_.machine().problems.clear();
    Write(c.address, c.value, c.size);
    if (!c.reported) {
      EXPECT_TRUE(board_.Problems().empty()) << c.what;
      continue;
    }
    ASSERT_EQ(board_.Problems().size(), 1u) << c.what;
    const Problem& p = board_.Problems()[0];
    EXPECT_EQ(p.kind, Problem::Kind::kUnmodelledAccess) << c.what;
    EXPECT_EQ(p.address, c.address) << c.what;
    EXPECT_EQ(p.pc, kPc) << c.what;
    EXPECT_TRUE(p.write) << c.what;
    EXPECT_TRUE(p.what.ends_with("no model")) << p.what;
  }
  EXPECT_TRUE(board_.machine().stop_requested) << "a run would stop";
  board_.machine().problems.clear();
}

struct ReportTextCase {
  uint32_t address;
  unsigned size;
  uint32_t value;
  const char* text;  // nullptr: nothing reported
};

// A report names the fields that hold the bits without a model, with the
// values the store gives them; a register without fields names the bits.
TEST_F(Registers, AReportNamesTheFieldsAndTheirValues) {
  constexpr uint32_t kAdc1 = 0x40012000, kTim5 = 0x40000C00;
  Write(kRccBase + kRccApb2enr, 1u << 8);                            // ADC1
  Write(kRccBase + kRccApb1enr, (1u << 28) | (1u << 29) | (1u << 3));  // PWR, DAC, TIM5
  const ReportTextCase cases[] = {
      {kAdc1 + 0x04, 4, 1u << 8, "ADC1.CR1.SCAN = 1 has no model"},
      {kAdc1 + 0x04, 4, 5u << 13, "ADC1.CR1.DISCNUM = 5 has no model"},
      {kAdc1 + 0x08, 4, 0x00000300, "ADC1.CR2.DMA = 1, DDS = 1 have no model"},
      {kAdc1 + 0x04, 4, 2u << 24, nullptr},  // RES: 8 bits, modelled
      {kTim5 + 0x00, 4, 1u << 4, "TIM5.CR1.DIR = 1 has no model"},
      {kTim5 + 0x00, 1, 0x0E, "TIM5.CR1.UDIS = 1, URS = 1, OPM = 1 have no model"},
      {kDac + 0x02, 1, 0x1C, "DAC.CR.TEN2 = 1, TSEL2 = 3 have no model"},
      {kFlash, 4, 0x00000105, "FLASH.ACR.PRFTEN = 1 has no model"},
      {kFlash, 4, 0x00000005, nullptr},
      {kRccBase + 0x10, 4, 1, "RCC.AHB1RSTR bits 0x00000001 have no model"},
  };
  for (const ReportTextCase& c : cases) {
    board_.machine().problems.clear();
    Write(c.address, c.value, c.size);
    if (!c.text) {
      EXPECT_TRUE(board_.Problems().empty()) << Describe(board_.Problems()[0]);
      continue;
    }
    ASSERT_EQ(board_.Problems().size(), 1u) << c.text;
    EXPECT_EQ(board_.Problems()[0].what, c.text);
    EXPECT_EQ(board_.Problems()[0].address, c.address) << c.text;
  }
  board_.machine().problems.clear();
  // The trace names the fields of what each access carried, of its bytes
  // alone.
  const std::vector<Access>& trace = board_.trace().All();
  auto last = [&](const char* name) {
    for (auto a = trace.rbegin(); a != trace.rend(); ++a) {
      if (std::string(a->name) == name) return DescribeFields(*a);
    }
    return std::string("none");
  };
  EXPECT_EQ(last("ACR"), "LATENCY = 5, PRFTEN = 0, ICEN = 0, DCEN = 0, ICRST = 0, DCRST = 0");
  EXPECT_EQ(last("CR1"), "CEN = 0, UDIS = 1, URS = 1, OPM = 1, DIR = 0, CMS = 0, ARPE = 0")
      << "a byte store: CKD lies in the next byte";
  EXPECT_EQ(last("AHB1RSTR"), "") << "a register without fields";
}

// A register whose settings without a model depend on its other bits: a
// mode field whose value 3 has no model, only while the enable bit is set.
class Modes : public Peripheral {
 public:
  explicit Modes(Machine& machine)
      : Peripheral(machine, "MODES", 0x40001400, 0x400, {},
                        {{.offset = 0x00, .name = "PLAIN"},
                         {.offset = 0x04, .name = "MODE",
                          .unmodelled_when = Hook<&Modes::ModeWithoutModel>}}) {}

 private:
  uint32_t ModeWithoutModel(uint32_t value, uint32_t mask) const {
    // Builds the register as it will stand after the store, because the enable bit or the mode
    // field may come from the stored part. For the byte 0x31 over a stored 0x30 this gives 0x31:
    // bit 0 is set and bits 5:4 are 3, so the field's bits 0x30 are returned. With 0x30 the enable
    // is clear and the answer is 0.
    const uint32_t mode = (Stored(0x04) & ~mask) | (value & mask);
    return (mode & 1) && ((mode >> 4) & 3) == 3 ? 0x30u : 0u;
  }
};

TEST_F(Registers, AModelsHooksAnswerTheBusAndItsIdleQuestions) {
  Hooked& hooked = board_.Attach(std::make_unique<Hooked>(board_.machine()));
  const uint32_t data = hooked.Base();
  EXPECT_EQ(Read(data), 0x11223344u);
  EXPECT_EQ(Read(data + 2, 1), 0x22u) << "a byte of the word";
  EXPECT_EQ(hooked.reads, 2);
  Write(data + 1, 0xAB, 1);
  EXPECT_EQ(hooked.Data(), 0x1122AB44u) << "a byte store merged into the word";
  Write(data, 0x00000002);
  EXPECT_EQ(hooked.Data(), 0x00000002u);
  uint32_t word = 0;
  EXPECT_TRUE(board_.PeekStable(data, &word));
  EXPECT_EQ(word, 0x00000002u);
  EXPECT_TRUE(board_.WriteWouldChangeNothing(data, 0x00000002));
  EXPECT_FALSE(board_.WriteWouldChangeNothing(data, 0x00000003));
  EXPECT_FALSE(board_.WriteWouldChangeNothing(data, 0x80000002)) << "a setting without a model";
  Write(data, 0x00000003);
  EXPECT_FALSE(board_.PeekStable(data, &word)) << "the model's own answer";
  EXPECT_EQ(hooked.reads, 2) << "the idle questions read nothing";
  EXPECT_TRUE(board_.Problems().empty());
  Write(data + 3, 0x80, 1);
  EXPECT_TRUE(ReportedUnmodelled(board_, data + 3, 0x80000000u));
  board_.machine().problems.clear();
}

TEST_F(Registers, ASettingWithoutAModelThatOtherBitsDecideIsReportedOnTheBus) {
  Modes& modes = board_.Attach(std::make_unique<Modes>(board_.machine()));
  EXPECT_FALSE(modes.MayReportUnmodelled(0x00)) << "nothing declared: the bus need not ask";
  EXPECT_TRUE(modes.MayReportUnmodelled(0x04)) << "a hook alone";
  // Each row starts from the mode the one before left. The register holds 0x30 when the byte 0x31
  // switches it on, which is the first report; 0x11 then moves the field to 1, so that the last
  // row enters the setting without a model again.
  const UnmodelledCase cases[] = {
      {modes.Base() + 0x00, 4, 0xFFFFFFFF, false, "PLAIN: any value"},
      {modes.Base() + 0x04, 4, 0x00000030, false, "MODE 3 while off"},
      {modes.Base() + 0x04, 1, 0x31, true, "MODE byte: 3 and on"},
      {modes.Base() + 0x04, 4, 0x00000011, false, "MODE 1 and on"},
      {modes.Base() + 0x04, 4, 0x00000031, true, "MODE 3 and on"},
  };
  for (const UnmodelledCase& c : cases) {
    board_.machine().problems.clear();
    Write(c.address, c.value, c.size);
    ASSERT_EQ(board_.Problems().size(), c.reported ? 1u : 0u) << c.what;
    if (c.reported) {
      EXPECT_EQ(board_.Problems()[0].kind, Problem::Kind::kUnmodelledAccess) << c.what;
      // The message names the mode field alone, 0x30, and not the enable bit that made the setting
      // count.
      EXPECT_NE(board_.Problems()[0].what.find("MODES.MODE bits 0x00000030"), std::string::npos)
          << board_.Problems()[0].what;
    }
  }
  board_.machine().problems.clear();
}

// The second start-up begins at cycle 32000 and would be ready at 64000, but it is switched off at
// 32100. Looking at 96000, well past that time, shows that the pending ready event was cancelled.
// The control register is changed by read-modify-write to leave the HSI bits alone, which the last
// check confirms.
TEST_F(Registers, HseSwitchedOffClearsItsReadyFlagAndCancelsItsStartUp) {
  constexpr uint32_t kCr = kRccBase + 0x00, kHseon = 1u << 16, kHserdy = 1u << 17;
  // 2000 µs of the 16 MHz HSI.
  constexpr uint64_t kStartUp = 32000;
  Write(kCr, Read(kCr) | kHseon);
  At(kStartUp);
  EXPECT_TRUE(Read(kCr) & kHserdy);
  Write(kCr, Read(kCr) & ~kHseon);
  EXPECT_FALSE(Read(kCr) & kHserdy) << "off: not ready";
  Write(kCr, Read(kCr) | kHseon);
  At(kStartUp + 100);
  Write(kCr, Read(kCr) & ~kHseon);
  At(3 * kStartUp);
  EXPECT_EQ(Read(kCr) & (kHseon | kHserdy), 0u) << "switched off before it was ready";
  EXPECT_EQ(Read(kCr) & 3u, 3u) << "HSI on and ready throughout";
}

// Writes two different configurations to tell which one is held: 0x2410 has 16 in its low six bits
// and 144 from bit 6 up, 0x5408 has 8 and 336. The write made while the PLL is on must be dropped,
// and the same write must succeed once it is off.
TEST_F(Registers, PllTakesItsConfigurationOnlyWhileItIsOff) {
  constexpr uint32_t kCr = kRccBase + 0x00, kPllcfgr = kRccBase + 0x04, kPllon = 1u << 24,
                     kPllrdy = 1u << 25;
  Write(kPllcfgr, 0x00002410);  // HSI / 16 × 144 / 2
  Write(kCr, Read(kCr) | kPllon);
  At(1600);  // 100 µs of HSI
  EXPECT_TRUE(Read(kCr) & kPllrdy);
  Write(kPllcfgr, 0x00005408);
  EXPECT_EQ(Read(kPllcfgr), 0x00002410u) << "ignored while on";
  Write(kCr, Read(kCr) & ~kPllon);
  EXPECT_FALSE(Read(kCr) & kPllrdy);
  Write(kPllcfgr, 0x00005408);
  EXPECT_EQ(Read(kPllcfgr), 0x00005408u);
}

// mode and pull are the pin's two-bit fields in MODER and PUPDR, odr its single output bit; high
// is the level that IDR should show.
struct IdrCase {
  uint32_t mode, pull, odr;
  bool high;
  const char* what;
};

TEST_F(Registers, IdrReadsOutputsBackAndOtherPinsAsTheirPullMakesThem) {
  const IdrCase cases[] = {
      {0, 0, 1, false, "floating input"},
      {0, 1, 0, true, "input pulled up"},
      {0, 2, 1, false, "input pulled down"},
      {1, 0, 1, true, "output high"},
      {1, 1, 0, false, "output low, pull-up or not"},
      // Nothing drives an alternate-function pin here; ODR does not reach it.
      {2, 0, 1, false, "alternate function, no pull, ODR high"},
      {2, 1, 0, true, "alternate function pulled up"},
      {2, 2, 1, false, "alternate function pulled down, ODR high"},
      {3, 1, 1, false, "analog"},
  };
  for (const IdrCase& c : cases) {
    // The three stores replace whole registers, so the other fifteen pins become floating inputs
    // that read 0 and IDR can be compared as a full word. Pin 9 needs its fields shifted by 18 and
    // its output bit by 9; pin 15 tries the top field.
    for (int pin : {0, 9, 15}) {
      Write(kGpioC + 0x00, c.mode << (2 * pin));
      Write(kGpioC + 0x0C, c.pull << (2 * pin));
      Write(kGpioC + 0x14, c.odr << pin);
      EXPECT_EQ(Read(kGpioC + 0x10), c.high ? 1u << pin : 0u) << c.what << ", pin " << pin;
    }
  }
}

struct OpenDrainCase {
  const char* what;
  uint32_t first_offset, first;    // written first, never reported
  uint32_t second_offset, second;  // then this, reporting `reported`
  uint32_t reported;
};

// The pins and the captures follow ODR as if it drove the pin: an output
// with an open-drain stage is reported, whichever register makes it one.
TEST_F(Registers, AnOpenDrainOutputIsReportedAndOtherPinTypesAreNot) {
  constexpr uint32_t kModer = 0x00, kOtyper = 0x04;
  constexpr uint32_t kOutput8 = 1u << 16, kAlternate8 = 2u << 16, kOpenDrain8 = 1u << 8;
  // The order of the two stores matters: the one that completes the pair of output and open-drain
  // is reported, at its own register. When MODER completes it, the report covers 3 << 16, both
  // bits of pin 8's mode field, though the store changes bit 16 alone.
  const OpenDrainCase cases[] = {
      {"push-pull output", kOtyper, 0, kModer, kOutput8, 0},
      {"open-drain input", kModer, 0, kOtyper, kOpenDrain8, 0},
      {"open-drain alternate function", kModer, kAlternate8, kOtyper, kOpenDrain8, 0},
      {"an output made open-drain", kModer, kOutput8, kOtyper, kOpenDrain8, kOpenDrain8},
      {"an open-drain pin made an output", kOtyper, kOpenDrain8, kModer, kOutput8, 3u << 16},
  };
  for (const OpenDrainCase& c : cases) {
    SCOPED_TRACE(c.what);
    Write(kGpioC + c.first_offset, c.first);
    EXPECT_TRUE(board_.Problems().empty()) << Describe(board_.Problems()[0]);
    Write(kGpioC + c.second_offset, c.second);
    EXPECT_TRUE(ReportedUnmodelled(board_, kGpioC + c.second_offset, c.reported));
    board_.machine().problems.clear();
    // Puts pin 8 back to a push-pull input, so that the next case's first store cannot complete an
    // open-drain output left from this one.
    Write(kGpioC + kModer, 0);
    Write(kGpioC + kOtyper, 0);
  }
  // A byte store to OTYPER's upper half: the pin it reaches is known.
  Write(kGpioC + kModer, kOutput8);
  // The byte's bit 0 is bit 8 of OTYPER, so the report names kOpenDrain8 at the byte's address.
  Write(kGpioC + kOtyper + 1, 0x01, 1);
  EXPECT_TRUE(ReportedUnmodelled(board_, kGpioC + kOtyper + 1, kOpenDrain8));
  board_.machine().problems.clear();
}

TEST_F(Registers, OdrAndBsrrDrivePinsAndEachChangeIsSeenOnce) {
  std::vector<uint32_t> seen;
  // The observer records changes of ODR, not stores: seven stores give five entries, since the
  // rewritten ODR and the BSRR store that sets PC0 again leave the value as it was. It holds a
  // reference to a local vector, so no pin may change after the test body has returned.
  board_.machine().on_gpio_output.Add([&](uint64_t, int port, uint32_t odr) {
    EXPECT_EQ(port, 'C');
    seen.push_back(odr);
  });
  // The rows run on from one another. From 0x12F0, the BSRR word 0x00300001 clears bits 4 and 5
  // and sets bit 0, giving 0x12C1. The halfword 0x1200 in the upper half then clears bits 12 and
  // 9, giving 0x00C1.
  const WriteCase cases[] = {
      {0x14, 4, 0xFFFF00F0, 0x00F0, "ODR: bits 15:0"},
      {0x14, 4, 0x000000F0, 0x00F0, "ODR rewritten: no change"},
      {0x15, 1, 0x12, 0x12F0, "an ODR byte merges"},
      {0x18, 4, 0x00300001, 0x12C1, "BSRR: set PC0, reset PC4 and PC5"},
      {0x18, 4, 0x00010001, 0x12C1, "BSRR: set wins over reset"},
      {0x1A, 2, 0x1200, 0x00C1, "a BSRR halfword at the top resets alone"},
      {0x18, 1, 0x02, 0x00C3, "a BSRR byte at the bottom sets alone"},
  };
  for (const WriteCase& c : cases) {
    Write(kGpioC + c.offset, c.value, c.size);
    EXPECT_EQ(board_.gpio('C').Odr(), c.after) << c.why;
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x00F0, 0x12F0, 0x12C1, 0x00C1, 0x00C3}));
}

// An event that falls due before an access runs first and is stamped at its
// own cycle; the access after it keeps the access's cycle. The DAC's
// transfer to DOR is such an event, a pin write right after it the access.
TEST_F(Registers, AnAccessAfterADueEventKeepsItsOwnCycle) {
  std::vector<uint64_t> dac_cycles, pin_cycles;
  board_.machine().on_dac_output.Add(
      [&](uint64_t cycle, int, uint32_t) { dac_cycles.push_back(cycle); });
  board_.machine().on_gpio_output.Add(
      [&](uint64_t cycle, int, uint32_t) { pin_cycles.push_back(cycle); });
  At(1000);
  Write(kDac + 0x00, 0x00000001);  // EN1, no trigger: DOR follows one APB1 clock later
  Write(kDac + 0x08, 0x00000ABC);
  // The DAC's transfer is long due by now but has not run, as no access has come since cycle 1000.
  // The store below makes it run; stamped with the access's cycle it would show 2000 and fail the
  // upper bound.
  At(2000);
  Write(kGpioC + 0x18, 0x00000001);
  At(3000);
  Write(kGpioC + 0x18, 0x00010000);
  ASSERT_FALSE(dac_cycles.empty());
  EXPECT_GT(dac_cycles.back(), 1000u);
  EXPECT_LT(dac_cycles.back(), 2000u);
  EXPECT_EQ(pin_cycles, (std::vector<uint64_t>{2000, 3000}));
}

// For the loads: the word stored through one view, and the 12-bit code that each channel should
// hold afterwards.
struct ViewCase {
  uint32_t offset;
  uint32_t written;
  uint32_t code1, code2;
  const char* name;
};

TEST_F(Registers, DacHoldingRegisterViewsLoadAndReadBothCodes) {
  Dac& dac = board_.dac();
  Write(kDac + 0x00, 0x003C003C);  // both on the software trigger: codes stay in the holders
  // A view takes its own bits and ignores the rest: right-aligned bits 11:0, left-aligned bits
  // 15:4, and eight-bit views shift the byte up by four. So 0xFFFFDEF0 through DHR12L1 loads
  // 0xDEF, and 0x12 through DHR8R1 loads 0x120. Single-channel views leave the other channel
  // alone, which is why code1 stays 0x120 over the next three rows.
  const ViewCase loads[] = {
      {0x08, 0xFFFFFABC, 0xABC, 0x000, "DHR12R1"}, {0x0C, 0xFFFFDEF0, 0xDEF, 0x000, "DHR12L1"},
      {0x10, 0xFFFFFF12, 0x120, 0x000, "DHR8R1"},  {0x14, 0xFFFFF345, 0x120, 0x345, "DHR12R2"},
      {0x18, 0xFFFF6780, 0x120, 0x678, "DHR12L2"}, {0x1C, 0xFFFFFF9A, 0x120, 0x9A0, "DHR8R2"},
      {0x20, 0x0DEF0ABC, 0xABC, 0xDEF, "DHR12RD"}, {0x24, 0x1230ABC0, 0xABC, 0x123, "DHR12LD"},
      {0x28, 0xFFFF5634, 0x340, 0x560, "DHR8RD"},
  };
  for (const ViewCase& c : loads) {
    Write(kDac + c.offset, c.written);
    EXPECT_EQ(dac.Dhr(1), c.code1) << c.name;
    EXPECT_EQ(dac.Dhr(2), c.code2) << c.name;
  }
  Write(kDac + 0x20, 0x0DEF0ABC);
  // The same two codes, 0xABC and 0xDEF, seen through each view. The eight-bit views drop the low
  // nibble, so 0xABC reads as 0xAB.
  const std::pair<uint32_t, uint32_t> views[] = {
      {0x08, 0x00000ABC}, {0x0C, 0x0000ABC0}, {0x10, 0x000000AB}, {0x14, 0x00000DEF},
      {0x18, 0x0000DEF0}, {0x1C, 0x000000DE}, {0x20, 0x0DEF0ABC}, {0x24, 0xDEF0ABC0},
      {0x28, 0x0000DEAB},
  };
  for (const auto& [offset, value] : views) {
    EXPECT_EQ(Read(kDac + offset), value) << dac.RegisterName(offset);
  }
  EXPECT_EQ(dac.Dor(1), 0u) << "triggered channels wait";
  EXPECT_EQ(dac.Dor(2), 0u);
}

TEST_F(Registers, DacSoftwareTriggerMovesEachChannelOnItsOwnBit) {
  // Both channels on the software trigger (TSEL 7).
  Write(kDac + 0x00, 0x003D003D);
  // The observer is added after the channels are enabled, so the list begins with the first
  // trigger.
  std::vector<std::pair<int, uint32_t>> outputs;
  board_.machine().on_dac_output.Add(
      [&](uint64_t, int channel, uint32_t code) { outputs.push_back({channel, code}); });
  Write(kDac + 0x20, 0x02220111);
  Write(kDac + 0x04, 0x1);
  // The transfer to DOR comes some clocks after the trigger, so the output is read at a later
  // cycle than the one that asked for it.
  At(10);
  EXPECT_EQ(Read(kDac + 0x2C), 0x111u) << "DOR1";
  EXPECT_EQ(Read(kDac + 0x30), 0x000u) << "DOR2 waits for its own trigger";
  Write(kDac + 0x04, 0x2);
  At(20);
  EXPECT_EQ(Read(kDac + 0x30), 0x222u) << "DOR2";
  // Enabling and disabling a channel changes its output at once.
  Write(kDac + 0x00, 0x003D003C);
  // Clearing EN1 takes channel 1's output to 0 without a trigger, hence the last entry. Channel 2
  // stays enabled and adds none.
  EXPECT_EQ(outputs, (std::vector<std::pair<int, uint32_t>>{{1, 0x111}, {2, 0x222}, {1, 0}}));
}

TEST_F(Registers, SysTickCountsDownFromLoadAndFlagsEachZero) {
  constexpr uint32_t kCtrl = kSysTick, kLoad = kSysTick + 4, kVal = kSysTick + 8;
  constexpr uint32_t kCountflag = 1u << 16;
  SysTick& systick = board_.systick();
  Write(kLoad, 99);
  Write(kVal, 1234);  // any write clears it
  At(10);
  Write(kCtrl, 5);  // ENABLE, core clock
  struct Sample {
    uint64_t cycle;
    uint32_t val;
  };
  // LOAD 99 makes a period of 100 cycles. VAL is 0 when enabled at cycle 10, reloads to 99 at 11
  // and then equals 110 minus the cycle: 50 at cycle 60, 0 at cycle 110, and 99 again at 111.
  for (const Sample& s : {Sample{10, 0}, {11, 99}, {60, 50}, {110, 0}, {111, 99}}) {
    At(s.cycle);
    EXPECT_EQ(Read(kVal), s.val) << "cycle " << s.cycle;
  }
  EXPECT_EQ(Read(kCtrl), 5u | kCountflag) << "the zero at cycle 110";
  EXPECT_EQ(Read(kCtrl), 5u) << "cleared by the read";
  EXPECT_FALSE(systick.ReadIsStable(0x8)) << "VAL varies while counting";
  At(150);
  Write(kCtrl, 4);  // stopped at 99 - 39
  At(500);
  EXPECT_EQ(Read(kVal), 60u) << "stopped";
  EXPECT_TRUE(systick.ReadIsStable(0x8));
  EXPECT_EQ(Read(kCtrl), 4u);
  // Counting resumes from 60, one step in eight cycles. By cycle 580 the 80 cycles have taken 10
  // steps, giving 50; zero comes after 480 cycles, at 980, so the flag is up by 1060.
  Write(kCtrl, 1);  // again, at an eighth of the core clock
  At(580);
  EXPECT_EQ(Read(kVal), 50u) << "on from where it stopped";
  At(1060);
  EXPECT_EQ(Read(kCtrl) & kCountflag, kCountflag);
  Write(kVal, 0);
  EXPECT_EQ(Read(kVal), 0u);
  EXPECT_EQ(Read(kCtrl) & kCountflag, 0u) << "a VAL write clears COUNTFLAG";
}

TEST_F(Registers, SysTickPendsItsExceptionAtEachZeroWithTickint) {
  constexpr uint32_t kCtrl = kSysTick, kLoad = kSysTick + 4, kVal = kSysTick + 8;
  NvicScb& nvic = board_.nvic();
  auto clear_pending = [&] { Write(0xE000ED04, 1u << 25); };  // ICSR.PENDSTCLR
  Write(kLoad, 99);
  Write(kVal, 0);
  At(10);
  Write(kCtrl, 7);
  Machine& m = board_.machine();
  // Runs the event queue directly, without a bus access, to bracket the exact cycle: enabled at 10
  // with a period of 100, the first zero is at 110 and the next at 210.
  m.events.RunUntil(109);
  EXPECT_FALSE(nvic.IsPending(kExcSysTick));
  m.events.RunUntil(110);
  EXPECT_TRUE(nvic.IsPending(kExcSysTick)) << "the first zero";
  // The pending state lasts until it is cleared, so without this the check at 209 would still see
  // the first zero's exception.
  clear_pending();
  m.events.RunUntil(209);
  EXPECT_FALSE(nvic.IsPending(kExcSysTick));
  m.events.RunUntil(210);
  EXPECT_TRUE(nvic.IsPending(kExcSysTick)) << "one period later";
  clear_pending();
  At(250);
  // The counter keeps running with ENABLE set, so several zeros pass before cycle 1000; none of
  // them may pend the exception.
  Write(kCtrl, 5);  // TICKINT off
  m.events.RunUntil(1000);
  EXPECT_FALSE(nvic.IsPending(kExcSysTick));
}

}  // namespace
}  // namespace lockin::board
