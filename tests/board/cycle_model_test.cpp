// The cycle model's decoder against binutils: for every instruction of the
// real images, as arm-none-eabi-objdump disassembles them, the decoded
// length and the load, store, FP and branch classes must agree. The cycle
// counts and the access-to-instruction matching rest on these. So must the
// registers each instruction uses, which the idle skipper's liveness rests
// on: what it reads or writes is what the disassembly names, it writes only
// what the disassembly says it writes, and the flag readers read the flags.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "board.h"
#include "clocks.h"
#include "cycle_model.h"
#include "published_figures.h"

namespace lockin::board {
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsConditionalBranch(const std::string& m) {
  static const char* const kConds[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hs",
                                       "lo", "hi", "ls", "ge", "lt", "gt", "le"};
  if (m.size() != 3 || m[0] != 'b') return false;
  for (const char* c : kConds) {
    if (m.substr(1) == c) return true;
  }
  return false;
}

struct Counts {
  size_t instructions = 0;
  size_t loads = 0, stores = 0, fp = 0, branches = 0;
  size_t classified = 0;  // with their register use
};

constexpr uint32_t kPc = 1u << 15;
constexpr uint16_t kEveryRegister = 0xFFFF;

// The registers an operand text names, by bit, in the order named.
std::vector<int> NamedRegisters(const std::string& operands) {
  static const std::regex reg(R"(\b(r1[0-2]|r[0-9]|sb|sl|fp|ip|sp|lr|pc)\b)");
  static const std::pair<const char*, int> kAliases[] = {{"sb", 9}, {"sl", 10}, {"fp", 11},
                                                         {"ip", 12}, {"sp", 13}, {"lr", 14},
                                                         {"pc", 15}};
  std::vector<int> named;
  for (auto it = std::sregex_iterator(operands.begin(), operands.end(), reg);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1].str();
    int n = -1;
    for (const auto& [alias, number] : kAliases) {
      if (name == alias) n = number;
    }
    named.push_back(n >= 0 ? n : std::stoi(name.substr(1)));
  }
  return named;
}

// What the disassembly says an instruction may write: nothing for stores,
// compares and branches, the list for LDM/POP, the first two operands for
// LDRD and the long multiplies, else the first operand; and a written-back
// base, SP for PUSH/POP, LR for BL/BLX.
uint32_t MayWrite(const std::string& m, const std::string& operands, const std::vector<int>& named) {
  uint32_t may = 0;
  auto bit = [](int n) { return 1u << n; };
  const bool none = StartsWith(m, "str") || StartsWith(m, "stm") || StartsWith(m, "push") ||
                    StartsWith(m, "cmp") || StartsWith(m, "cmn") || StartsWith(m, "tst") ||
                    StartsWith(m, "teq") || StartsWith(m, "cb") || StartsWith(m, "tb") ||
                    StartsWith(m, "it") || m == "b" || IsConditionalBranch(m) ||
                    StartsWith(m, "bx") || StartsWith(m, "bl") || StartsWith(m, "nop");
  if (StartsWith(m, "ldm") || StartsWith(m, "pop")) {
    for (int n : named) may |= bit(n);
  } else if (StartsWith(m, "ldrd") || StartsWith(m, "umull") || StartsWith(m, "smull") ||
             StartsWith(m, "umlal") || StartsWith(m, "smlal")) {
    for (size_t i = 0; i < named.size() && i < 2; ++i) may |= bit(named[i]);
  } else if (!none && !named.empty()) {
    may |= bit(named[0]);
  }
  // "[rn, #4]!", "[rn], #4", "rn!, {...}": the base is written back.
  static const std::regex writeback(R"(\[(\w+)[^\]]*\]!|\[(\w+)\], |(\w+)!)");
  std::smatch wb;
  if (std::regex_search(operands, wb, writeback)) {
    for (int group = 1; group <= 3; ++group) {
      const std::vector<int> base = NamedRegisters(wb[group].str());
      if (wb[group].matched && !base.empty()) may |= bit(base[0]);
    }
  }
  if (StartsWith(m, "push") || StartsWith(m, "pop")) may |= bit(13);
  if (StartsWith(m, "bl") && !IsConditionalBranch(m)) may |= bit(14);
  return may;
}

void CheckRegisterUse(const Op& in, const std::string& m, std::string operands,
                      const std::string& where, Counts& counts) {
  if (in.reads == kEveryRegister && in.writes == 0 && in.reads_flags) return;  // unclassified
  ++counts.classified;
  operands = operands.substr(0, operands.find('@'));  // "@ 0x844", "@ (8002380 <main+0xbc>)"
  operands = operands.substr(0, operands.find('<'));  // a branch target's symbol
  const std::vector<int> named = NamedRegisters(operands);
  uint32_t named_bits = 0;
  for (int n : named) named_bits |= 1u << n;
  uint32_t implicit = 0;
  if (StartsWith(m, "push") || StartsWith(m, "pop")) implicit |= 1u << 13;
  if (StartsWith(m, "bl") && !IsConditionalBranch(m)) implicit |= 1u << 14;
  const uint32_t used = (in.reads | in.writes) & ~kPc;
  EXPECT_EQ(used & ~(named_bits | implicit), 0u) << where << ": uses what it does not name";
  EXPECT_EQ(named_bits & ~kPc & ~used, 0u) << where << ": names what it does not use";
  EXPECT_EQ(in.writes & ~kPc & ~MayWrite(m, operands, named), 0u)
      << where << ": said to write what it may not";
  const bool flag_reader = StartsWith(m, "it") || IsConditionalBranch(m) || StartsWith(m, "adc") ||
                           StartsWith(m, "sbc") || StartsWith(m, "sel") ||
                           operands.find("rrx") != std::string::npos;
  EXPECT_TRUE(!flag_reader || in.reads_flags) << where << ": reads the flags";
}

// The registers a list names, "{r4, r5, lr}" or "{s16-s19}", in words.
uint32_t ListWords(const std::string& list) {
  static const std::regex item(R"(([rsd])(\d+)(?:-[sd](\d+))?|\b(sb|sl|fp|ip|sp|lr|pc)\b)");
  uint32_t words = 0;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), item);
       it != std::sregex_iterator(); ++it) {
    const auto& r = *it;
    if (r[4].matched) {
      ++words;
      continue;
    }
    const auto n = static_cast<uint32_t>(
        r[3].matched ? std::stoul(r[3].str()) - std::stoul(r[2].str()) + 1 : 1);
    words += r[1].str() == "d" ? 2 * n : n;
  }
  return words;
}

// The memory operand against the disassembly: "[rn, #imm]", "[rn, #imm]!",
// "[rn], #imm", "[rn, rm, lsl #s]"; "rn!, {list}", "{list}" (SP).
void CheckMemory(const Op& in, const std::string& m, const std::string& operands,
                 const std::string& where) {
  if (!in.is_load && !in.is_store) return;
  static const std::regex bracket(
      R"(\[(\w+)(?:, (?:#(-?\d+)|(\w+)(?:, lsl #(\d))?))?\](!)?(?:, #(-?\d+))?)");
  static const std::regex multiple(R"(^(?:(\w+)(!)?, )?\{([^}]*)\})");
  std::smatch b;
  if (std::regex_search(operands, b, bracket)) {
    EXPECT_EQ(in.mem.base, NamedRegisters(b[1].str()).at(0)) << where << ": base";
    EXPECT_EQ(in.mem.index, b[3].matched ? NamedRegisters(b[3].str()).at(0) : -1)
        << where << ": index";
    EXPECT_EQ(in.mem.shift, b[4].matched ? std::stoi(b[4].str()) : 0) << where << ": shift";
    const bool post = b[6].matched;
    const int32_t offset = b[2].matched ? std::stoi(b[2].str()) : 0;
    EXPECT_EQ(in.mem.post_indexed, post) << where << ": post-indexed";
    if (!post) {
      EXPECT_EQ(in.mem.offset, offset) << where << ": offset";
    }
    const bool writeback = b[5].matched || post;
    EXPECT_EQ(in.mem.writeback, writeback) << where << ": writeback";
    if (writeback) {
      EXPECT_EQ(in.mem.writeback_offset, post ? std::stoi(b[6].str()) : offset) << where;
    }
    EXPECT_EQ(in.mem.table_branch, StartsWith(m, "tb")) << where;
    if (in.mem.base == 15 && !in.mem.table_branch) {
      EXPECT_EQ(in.literal_address, ((in.address + 4) & ~3u) + static_cast<uint32_t>(offset))
          << where << ": literal";
    }
    return;
  }
  ASSERT_TRUE(std::regex_search(operands, b, multiple)) << where << ": no memory operand";
  const bool stack = StartsWith(m, "push") || StartsWith(m, "pop") || StartsWith(m, "vpush") ||
                     StartsWith(m, "vpop");
  const bool down = StartsWith(m, "push") || StartsWith(m, "vpush") || m.find("db") != std::string::npos;
  EXPECT_EQ(in.mem.base, b[1].matched ? NamedRegisters(b[1].str()).at(0) : 13) << where << ": base";
  const uint32_t words = ListWords(b[3].str());
  EXPECT_EQ(AccessSpan(in), 4 * words) << where << ": count";
  EXPECT_EQ(in.mem.decrement_before, down) << where;
  const bool writeback = b[2].matched || stack;
  EXPECT_EQ(in.mem.writeback, writeback) << where << ": writeback";
  if (writeback) {
    EXPECT_EQ(in.mem.writeback_offset, (down ? -4 : 4) * static_cast<int32_t>(words)) << where;
  }
}

// What the value tracking follows against the disassembly: the register
// written, and the immediate of a move or of arithmetic with one.
void CheckCompute(const Op& in, const std::string& m, const std::string& operands,
                  const std::string& where) {
  const Compute& c = in.compute;
  if (c.alu == Alu::kNone) return;
  const std::vector<int> named = NamedRegisters(operands);
  ASSERT_FALSE(named.empty()) << where;
  EXPECT_EQ(c.rd, named[0]) << where << ": destination";
  static const std::regex last_imm(R"(#(-?\d+)\s*$)");
  std::smatch i;
  const bool pc_relative = operands.find("pc") != std::string::npos;
  if (c.rm >= 0 || pc_relative || !std::regex_search(operands, i, last_imm)) return;
  if (c.alu != Alu::kMov && c.alu != Alu::kAdd && c.alu != Alu::kSub && c.alu != Alu::kAnd &&
      c.alu != Alu::kOrr && c.alu != Alu::kMovt) {
    return;
  }
  const auto imm = static_cast<uint32_t>(std::stoll(i[1].str()));
  const bool inverted = StartsWith(m, "bic") || StartsWith(m, "mvn");
  EXPECT_EQ(c.imm, inverted ? ~imm : imm) << where << ": immediate";
}

// IT, hints, the masks and the class against the mnemonic.
void CheckControl(const Op& in, const std::string& m, const std::string& where, bool load,
                  bool store, bool fp, bool branch) {
  const bool it = StartsWith(m, "it");
  EXPECT_EQ(in.it_count, it ? m.size() - 1 : 0u) << where << ": IT";
  static const std::pair<const char*, Hint> kHints[] = {
      {"nop", Hint::kNop}, {"yield", Hint::kYield}, {"wfe", Hint::kWfe}, {"wfi", Hint::kWfi},
      {"sev", Hint::kSev}};
  Hint hint = Hint::kNone;
  for (const auto& [name, h] : kHints) {
    if (m == name) hint = h;
  }
  EXPECT_EQ(in.hint, hint) << where << ": hint";
  EXPECT_EQ(in.writes_masks, StartsWith(m, "cps") || StartsWith(m, "msr")) << where << ": masks";
  OpKind kind = in.Classified() ? OpKind::kData : OpKind::kOther;
  if (StartsWith(m, "dsb") || StartsWith(m, "dmb") || StartsWith(m, "isb")) kind = OpKind::kBarrier;
  if (StartsWith(m, "cps") || StartsWith(m, "msr") || StartsWith(m, "mrs")) kind = OpKind::kSystem;
  if (hint != Hint::kNone) kind = OpKind::kHint;
  if (it) kind = OpKind::kIt;
  if (branch) kind = OpKind::kBranch;
  if (store) kind = OpKind::kStore;
  if (load) kind = OpKind::kLoad;
  if (fp) kind = OpKind::kFp;
  EXPECT_EQ(in.kind, kind) << where << ": kind";
}

// One line of a disassembly against the decoder.
void CheckLine(uint32_t address, uint16_t hw1, bool wide, uint16_t hw2, std::string mnemonic,
               const std::string& text_operands, const std::string& where, Counts& counts) {
  const Op in = Decode(address, hw1, hw2);
  ++counts.instructions;
  for (const char* suffix : {".w", ".n"}) {
    if (mnemonic.size() > 2 && mnemonic.substr(mnemonic.size() - 2) == suffix) {
      mnemonic.resize(mnemonic.size() - 2);
    }
  }
  const std::string& operands = text_operands;
  const bool hint = StartsWith(mnemonic, "pld") || StartsWith(mnemonic, "pli");
  const bool load = !hint && (StartsWith(mnemonic, "ldr") || StartsWith(mnemonic, "ldm") ||
                              StartsWith(mnemonic, "pop") || StartsWith(mnemonic, "vldr") ||
                              StartsWith(mnemonic, "vldm") || StartsWith(mnemonic, "vpop") ||
                              StartsWith(mnemonic, "tbb") || StartsWith(mnemonic, "tbh"));
  const bool store = StartsWith(mnemonic, "str") || StartsWith(mnemonic, "stm") ||
                     StartsWith(mnemonic, "push") || StartsWith(mnemonic, "vstr") ||
                     StartsWith(mnemonic, "vstm") || StartsWith(mnemonic, "vpush");
  const bool fp = mnemonic[0] == 'v';
  const bool writes_pc = StartsWith(operands, "pc,") || StartsWith(operands, "pc ") ||
                         ((load) && operands.find("pc}") != std::string::npos);
  const bool branch = mnemonic == "b" || (StartsWith(mnemonic, "bl") && mnemonic.size() <= 4) ||
                      StartsWith(mnemonic, "bx") || StartsWith(mnemonic, "cbz") ||
                      StartsWith(mnemonic, "cbnz") || StartsWith(mnemonic, "tbb") ||
                      StartsWith(mnemonic, "tbh") || IsConditionalBranch(mnemonic) ||
                      (writes_pc && mnemonic != "cmp");

  EXPECT_EQ(in.size, wide ? 4 : 2) << where;
  EXPECT_EQ(in.is_load, load) << where;
  EXPECT_EQ(in.is_store, store) << where;
  EXPECT_EQ(in.is_fp, fp) << where;
  EXPECT_EQ(in.is_branch, branch) << where;
  counts.loads += load;
  counts.stores += store;
  counts.fp += fp;
  counts.branches += branch;
  if (!in.is_fp) CheckRegisterUse(in, mnemonic, operands, where, counts);
  std::string plain = operands.substr(0, operands.find('@'));
  plain = plain.substr(0, plain.find('<'));
  while (!plain.empty() && std::isspace(static_cast<unsigned char>(plain.back()))) plain.pop_back();
  CheckMemory(in, mnemonic, plain, where);
  if (!in.is_fp) CheckCompute(in, mnemonic, plain, where);
  CheckControl(in, mnemonic, where, load, store, fp, branch);
}

// Every instruction objdump lists in the output of `command`.
Counts CheckListing(const std::string& command) {
  Counts counts;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run objdump";
    return counts;
  }
  // " 8000210:\te92d 4ff8 \tstmdb\tsp!, {r3, ...}"
  const std::regex line(R"(^\s*([0-9a-f]+):\s+([0-9a-f]{4})(?: ([0-9a-f]{4}))?\s+\t(\S+)\s*(.*)$)");
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::smatch m;
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!std::regex_search(text, m, line)) continue;
    const std::string mnemonic = m[4].str();
    if (mnemonic[0] == '.') continue;  // data in the code
    const auto address = static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
    const auto hw1 = static_cast<uint16_t>(std::stoul(m[2].str(), nullptr, 16));
    const bool wide = m[3].matched;
    const auto hw2 = wide ? static_cast<uint16_t>(std::stoul(m[3].str(), nullptr, 16)) : uint16_t{0};
    CheckLine(address, hw1, wide, hw2, mnemonic, m[5].str(),
              m[1].str() + " " + mnemonic + " " + m[5].str(), counts);
    if (::testing::Test::HasFailure()) break;  // the first disagreement is enough to read
  }
  pclose(pipe);
  return counts;
}

Counts CheckImage(const std::string& image) {
  return CheckListing(std::string(LOCKIN_ARM_OBJDUMP) + " -d '" + image + "'");
}

class DecoderAgainstObjdump : public ::testing::TestWithParam<const char*> {};

TEST_P(DecoderAgainstObjdump, EveryInstructionOfTheImage) {
  const Counts c = CheckImage(GetParam());
  EXPECT_GT(c.instructions, 100u);
  EXPECT_GT(c.loads, 10u);
  EXPECT_GT(c.stores, 10u);
  EXPECT_GT(c.fp, 5u);
  EXPECT_GT(c.branches, 10u);
  // Nearly every core instruction has its register use (FP ones make a pass
  // not idle anyway).
  EXPECT_GT(c.classified, (c.instructions - c.fp) * 9 / 10) << c.classified;
}

INSTANTIATE_TEST_SUITE_P(Images, DecoderAgainstObjdump,
                         ::testing::Values(LOCKIN_FIRMWARE_IMAGE, LOCKIN_LITERAL_IMAGE,
                                           LOCKIN_CORE_IMAGE),
                         [](const auto& tested) {
                           std::string name = tested.param;
                           name = name.substr(name.rfind('/') + 1);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A table of encodings the images may lack, each with what the decoder
// must make of it; objdump checks the whole table as it checks an image.
struct OpCase {
  const char* name;
  uint16_t hw1, hw2;  // hw2 unused for a 16-bit encoding
  bool wide;
  OpKind kind;
  Hint hint = Hint::kNone;
  uint8_t it_count = 0;
  bool writes_masks = false;
  bool writeback = false;
  int32_t writeback_offset = 0;
  Alu alu = Alu::kNone;
};
inline void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

using K = OpKind;
const OpCase kOpCases[] = {
    {"CpsidI", 0xB672, 0, false, K::kSystem, Hint::kNone, 0, true},
    {"CpsieI", 0xB662, 0, false, K::kSystem, Hint::kNone, 0, true},
    {"MsrPrimask", 0xF380, 0x8810, true, K::kSystem, Hint::kNone, 0, true},
    {"MrsPrimask", 0xF3EF, 0x8010, true, K::kSystem},
    {"Nop", 0xBF00, 0, false, K::kHint, Hint::kNop},
    {"Yield", 0xBF10, 0, false, K::kHint, Hint::kYield},
    {"Wfe", 0xBF20, 0, false, K::kHint, Hint::kWfe},
    {"Wfi", 0xBF30, 0, false, K::kHint, Hint::kWfi},
    {"Sev", 0xBF40, 0, false, K::kHint, Hint::kSev},
    {"NopWide", 0xF3AF, 0x8000, true, K::kHint, Hint::kNop},
    {"YieldWide", 0xF3AF, 0x8001, true, K::kHint, Hint::kYield},
    {"WfeWide", 0xF3AF, 0x8002, true, K::kHint, Hint::kWfe},
    {"WfiWide", 0xF3AF, 0x8003, true, K::kHint, Hint::kWfi},
    {"SevWide", 0xF3AF, 0x8004, true, K::kHint, Hint::kSev},
    {"ItEq", 0xBF08, 0, false, K::kIt, Hint::kNone, 1},
    {"MovEq", 0x2001, 0, false, K::kData, Hint::kNone, 0, false, false, 0, Alu::kMov},
    {"IttNe", 0xBF1C, 0, false, K::kIt, Hint::kNone, 2},
    {"MovNe0", 0x2001, 0, false, K::kData, Hint::kNone, 0, false, false, 0, Alu::kMov},
    {"MovNe1", 0x2102, 0, false, K::kData, Hint::kNone, 0, false, false, 0, Alu::kMov},
    {"IteteGt", 0xBFCB, 0, false, K::kIt, Hint::kNone, 4},
    {"MovGt", 0x2001, 0, false, K::kData, Hint::kNone, 0, false, false, 0, Alu::kMov},
    {"MovLe", 0x2002, 0, false, K::kData, Hint::kNone, 0, false, false, 0, Alu::kMov},
    {"MovGt2", 0x2003, 0, false, K::kData, Hint::kNone, 0, false, false, 0, Alu::kMov},
    {"MovLe2", 0x2004, 0, false, K::kData, Hint::kNone, 0, false, false, 0, Alu::kMov},
    {"Dsb", 0xF3BF, 0x8F4F, true, K::kBarrier},
    {"Isb", 0xF3BF, 0x8F6F, true, K::kBarrier},
    {"LdrPreIndexed", 0xF851, 0x0F04, true, K::kLoad, Hint::kNone, 0, false, true, 4},
    {"LdrPostIndexed", 0xF851, 0x0904, true, K::kLoad, Hint::kNone, 0, false, true, -4},
    {"StrPreIndexed", 0xF841, 0x0D08, true, K::kStore, Hint::kNone, 0, false, true, -8},
    {"LdrdPreIndexed", 0xE9F0, 0x2302, true, K::kLoad, Hint::kNone, 0, false, true, 8},
    {"StrdPostIndexed", 0xE860, 0x2302, true, K::kStore, Hint::kNone, 0, false, true, -8},
    {"LdmiaWriteback", 0xC806, 0, false, K::kLoad, Hint::kNone, 0, false, true, 8},
    {"LdmiaOfItsBase", 0xC803, 0, false, K::kLoad},
    {"Stmia", 0xC006, 0, false, K::kStore, Hint::kNone, 0, false, true, 8},
    {"Ldmdb", 0xE930, 0x0006, true, K::kLoad, Hint::kNone, 0, false, true, -8},
    {"StmdbSp", 0xE92D, 0x4010, true, K::kStore, Hint::kNone, 0, false, true, -8},
    {"VpushD8", 0xED2D, 0x8B02, true, K::kFp, Hint::kNone, 0, false, true, -8},
    {"VpopS16S17", 0xECBD, 0x8A02, true, K::kFp, Hint::kNone, 0, false, true, 8},
    {"VldmiaWriteback", 0xECB0, 0x0A04, true, K::kFp, Hint::kNone, 0, false, true, 16},
    {"TbbPc", 0xE8DF, 0xF001, true, K::kLoad},
    {"TbhShifted", 0xE8D0, 0xF011, true, K::kLoad},
    {"LdrShiftedIndex", 0xF851, 0x0022, true, K::kLoad},
    // A byte literal: a byte, not the literal's word.
    {"LdrbLiteral", 0xF89F, 0x0004, true, K::kLoad, Hint::kNone, 0, false, false, 0, Alu::kBounded},
    {"LdrhImmediate", 0x88C8, 0, false, K::kLoad, Hint::kNone, 0, false, false, 0, Alu::kBounded},
    {"Pld", 0xF890, 0xF004, true, K::kData},
    {"MovModifiedImmediate", 0xF04F, 0x4080, true, K::kData, Hint::kNone, 0, false, false, 0, Alu::kMov},
    {"MvnModifiedImmediate", 0xF46F, 0x417F, true, K::kData, Hint::kNone, 0, false, false, 0, Alu::kMov},
    {"Bic", 0xF023, 0x4200, true, K::kData, Hint::kNone, 0, false, false, 0, Alu::kAnd},
    {"AndSplat", 0xF003, 0x12FF, true, K::kData, Hint::kNone, 0, false, false, 0, Alu::kAnd},
    {"OrrSplat", 0xF043, 0x3201, true, K::kData, Hint::kNone, 0, false, false, 0, Alu::kOrr},
    {"AddShifted", 0xEB05, 0x04C6, true, K::kData, Hint::kNone, 0, false, false, 0, Alu::kAdd},
    {"SubShifted", 0xEBA5, 0x04A6, true, K::kData, Hint::kNone, 0, false, false, 0, Alu::kSub},
    {"Lsrs32", 0x0808, 0, false, K::kData, Hint::kNone, 0, false, false, 0, Alu::kMov},
    {"Movw", 0xF241, 0x2734, true, K::kData, Hint::kNone, 0, false, false, 0, Alu::kMov},
    {"Movt", 0xF2C2, 0x0700, true, K::kData, Hint::kNone, 0, false, false, 0, Alu::kMovt},
    {"Addw", 0xF201, 0x1023, true, K::kData, Hint::kNone, 0, false, false, 0, Alu::kAdd},
    {"Subw", 0xF2A1, 0x1023, true, K::kData, Hint::kNone, 0, false, false, 0, Alu::kSub},
    {"Ubfx", 0xF3C1, 0x1007, true, K::kData, Hint::kNone, 0, false, false, 0, Alu::kField},
    {"Uxtab", 0xFA51, 0xF092, true, K::kData, Hint::kNone, 0, false, false, 0, Alu::kField},
    {"Uxth", 0xB288, 0, false, K::kData, Hint::kNone, 0, false, false, 0, Alu::kField},
    {"AddSp", 0xA804, 0, false, K::kData, Hint::kNone, 0, false, false, 0, Alu::kAdd},
    {"SubSp", 0xB082, 0, false, K::kData, Hint::kNone, 0, false, false, 0, Alu::kSub},
    {"MovHigh", 0x46C8, 0, false, K::kData, Hint::kNone, 0, false, false, 0, Alu::kMov},
    {"AddHigh", 0x44C8, 0, false, K::kData, Hint::kNone, 0, false, false, 0, Alu::kAdd},
};
constexpr uint32_t kTableAddress = 0x08000100;

TEST(DecoderAgainstObjdump, TheTableOfEncodings) {
  const std::string path = ::testing::TempDir() + "/decoder_table.bin";
  std::vector<uint8_t> bytes;
  for (const OpCase& c : kOpCases) {
    for (const uint16_t hw : {c.hw1, c.hw2}) {
      bytes.push_back(static_cast<uint8_t>(hw));
      bytes.push_back(static_cast<uint8_t>(hw >> 8));
      if (!c.wide) break;
    }
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  const Counts c = CheckListing(std::string(LOCKIN_ARM_OBJDUMP) +
                                " -D -b binary -m arm -M force-thumb --adjust-vma=" +
                                std::to_string(kTableAddress) + " '" + path + "'");
  EXPECT_EQ(c.instructions, std::size(kOpCases));
  std::remove(path.c_str());
}

class OpFields : public ::testing::TestWithParam<OpCase> {};

TEST_P(OpFields, AreWhatTheEncodingSays) {
  const OpCase& c = GetParam();
  const Op op = Decode(kTableAddress, c.hw1, c.hw2);
  EXPECT_EQ(op.size, c.wide ? 4 : 2);
  EXPECT_EQ(op.kind, c.kind);
  EXPECT_EQ(op.hint, c.hint);
  EXPECT_EQ(op.it_count, c.it_count);
  EXPECT_EQ(op.writes_masks, c.writes_masks);
  EXPECT_EQ(op.mem.writeback, c.writeback);
  EXPECT_EQ(op.mem.writeback_offset, c.writeback_offset);
  EXPECT_EQ(op.compute.alu, c.alu);
}

INSTANTIATE_TEST_SUITE_P(Decoder, OpFields, ::testing::ValuesIn(kOpCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The cost of each instruction class, from the Cortex-M4 manual's tables.
struct CostCase {
  const char* name;
  uint16_t hw1, hw2;
  uint8_t cycles;
};
// Test names and failure messages show the case by its name.
inline void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name; }

class InstructionCost : public ::testing::TestWithParam<CostCase> {};

TEST_P(InstructionCost, IsTheModelsFigure) {
  const CostCase& c = GetParam();
  EXPECT_EQ(Decode(0x08000100, c.hw1, c.hw2).cycles, c.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    CycleModel, InstructionCost,
    ::testing::Values(CostCase{"Movs", 0x2001, 0, 1},          // movs r0, #1
                      CostCase{"Ldr", 0x6801, 0, 2},           // ldr r1, [r0]
                      CostCase{"PushFive", 0xB5F0, 0, 6},      // push {r4-r7, lr}
                      CostCase{"PopTwo", 0xBD10, 0, 3},        // pop {r4, pc}
                      CostCase{"Ldrd", 0xE9D0, 0x2300, 3},     // ldrd r2, r3, [r0]
                      CostCase{"LdmThree", 0xE890, 0x000E, 4}, // ldmia.w r0, {r1-r3}
                      CostCase{"Sdiv", 0xFB91, 0xF0F2, 7},     // sdiv r0, r1, r2
                      CostCase{"Vsqrt", 0xEEB1, 0x0AE0, 14},   // vsqrt.f32 s0, s1
                      CostCase{"Vdiv", 0xEE80, 0x0A81, 14},    // vdiv.f32 s0, s1, s2
                      CostCase{"Vmla", 0xEE00, 0x0A81, 3},     // vmla.f32 s0, s1, s2
                      CostCase{"Vadd", 0xEE30, 0x0A81, 1},     // vadd.f32 s0, s1, s2
                      CostCase{"Vldr", 0xED90, 0x0A02, 2},     // vldr s0, [r0, #8]
                      CostCase{"VpushFour", 0xED2D, 0x8A04, 5},// vpush {s16-s19}
                      CostCase{"VmovPair", 0xEC51, 0x0A10, 2}, // vmov r0, r1, s0, s1
                      CostCase{"Dsb", 0xF3BF, 0x8F4F, 3}),     // dsb sy
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(CostBlock, ASingleLoadOrStoreRightAfterAnotherCostsOne) {
  const uint16_t code[] = {0x6801, 0x6842, 0x6003, 0x2001, 0x6801};
  // ldr r1,[r0]; ldr r2,[r0,#4]; str r3,[r0]; movs r0,#1; ldr r1,[r0]
  const BlockCost b = CostBlock(0x20000000, reinterpret_cast<const uint8_t*>(code), sizeof code);
  ASSERT_EQ(b.instruction_count, 5u);
  const uint8_t expected[] = {2, 1, 1, 1, 2};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(b.instructions[i].cycles, expected[i]) << i;
  EXPECT_EQ(b.base_cycles, 7u);
}

TEST(CostBlock, FlashLinesOpenedByFetchesAndLiterals) {
  // Eight 16-bit instructions from 0x08000008: they span lines 0x0800000
  // and 0x0800001; the literal load reads from line 0x0800004.
  const uint16_t code[] = {0x2001, 0x2102, 0x2203, 0x2304,  // movs r0..r3
                           0x4c0d,                          // ldr r4, [pc, #52]
                           0x2505, 0x2606, 0x2707};         // movs r5..r7
  const BlockCost b = CostBlock(0x08000008, reinterpret_cast<const uint8_t*>(code), sizeof code);
  EXPECT_EQ(b.instruction_count, 8u);
  EXPECT_EQ(b.first_fetch_line, 0x08000008u / 16);
  EXPECT_EQ(b.instructions[4].literal_address, ((0x08000010u + 4) & ~3u) + 52);
  // Opens after the first: line 1 (0x08000010), the literal's line, line 1 again.
  EXPECT_EQ(b.flash_line_opens, 3u);
  EXPECT_EQ(b.last_line, 0x08000010u / 16);
  EXPECT_EQ(b.base_cycles, 7u + 2u);
  EXPECT_FALSE(b.ends_in_branch);
  // The same code in SRAM opens no flash line.
  const BlockCost ram = CostBlock(0x20000008, reinterpret_cast<const uint8_t*>(code), sizeof code);
  EXPECT_FALSE(ram.in_flash);
  EXPECT_EQ(ram.flash_line_opens, 0u);
}

// Data reads from flash through a register pointer: with prefetch and
// caches off, a read of another line than the open one pays the wait
// states, and so does the fetch that opens the code line again.
struct FlashReadCase {
  const char* name;
  uint16_t first;        // the load at 0x08080000
  uint32_t r0;           // its base
  uint32_t latency;      // FLASH_ACR.LATENCY
  bool split;            // stop after the load, then run on: the load ends its block
  uint64_t base_cycles;  // the two instructions' own cost
  uint32_t line_opens;   // lines opened, the first fetch's included
  uint16_t second = 0x2201;  // the instruction after it (movs r2, #1)
};
// Test names and failure messages show the case by its name.
inline void PrintTo(const FlashReadCase& c, std::ostream* os) { *os << c.name; }

class FlashDataReads : public ::testing::TestWithParam<FlashReadCase> {};

TEST_P(FlashDataReads, PayTheWaitStatesOfEveryLineTheyOpen) {
  const FlashReadCase& c = GetParam();
  constexpr uint32_t kCode = 0x08080000;
  const uint16_t code[] = {c.first, c.second, 0xE7FE /* b . */};
  Board board(BoardOptions{.trace = false});
  ASSERT_TRUE(board.cpu().LoadBytes(kCode, reinterpret_cast<const uint8_t*>(code), sizeof code));
  board.flash().Write(0, c.latency);
  board.cpu().SetReg(UC_ARM_REG_SP, 0x20001000);
  board.cpu().SetReg(UC_ARM_REG_R0, c.r0);
  board.cpu().SetReg(UC_ARM_REG_PC, kCode);
  const uint64_t start = board.Cycles();
  if (c.split) {
    ASSERT_EQ(board.RunToAddress(kCode + 2, 1000), StopReason::kReachedPc);
  }
  ASSERT_EQ(board.RunToAddress(kCode + 4, 1000), StopReason::kReachedPc);
  EXPECT_EQ(board.Cycles() - start, c.base_cycles + c.line_opens * c.latency);
  EXPECT_TRUE(board.Problems().empty());
}

constexpr uint16_t kLdrR1R0 = 0x6801;       // ldr r1, [r0]
constexpr uint16_t kLdmR0R1R2 = 0xC806;     // ldmia r0!, {r1, r2}
constexpr uint16_t kLdrR1Literal = 0x493F;  // ldr r1, [pc, #252]: 0x08080100

INSTANTIATE_TEST_SUITE_P(
    Board, FlashDataReads,
    ::testing::Values(
        FlashReadCase{"FromSram", kLdrR1R0, 0x20000000, 5, false, 3, 1},
        FlashReadCase{"FromTheCodesOwnLine", kLdrR1R0, 0x08080008, 5, false, 3, 1},
        FlashReadCase{"FromAnotherLine", kLdrR1R0, 0x08080100, 5, false, 3, 3},
        FlashReadCase{"FromAnotherLineThroughTheAliasAtZero", kLdrR1R0, 0x00080100, 5, false, 3,
                      3},
        FlashReadCase{"AtTheEndOfItsBlock", kLdrR1R0, 0x08080100, 5, true, 3, 3},
        FlashReadCase{"NoWaitStates", kLdrR1R0, 0x08080100, 0, false, 3, 3},
        FlashReadCase{"MultipleAcrossTwoLines", kLdmR0R1R2, 0x0808010C, 5, false, 4, 4},
        // Two loads of one word, each its own read: the first opens the data
        // line and the code line again for the second, which opens the data
        // line once more (the run stops before the next fetch).
        FlashReadCase{"TwoLoadsOfOneWord", kLdrR1R0, 0x08080100, 5, false, 3, 4, 0x6802},
        // A literal is costed with its block, and only once.
        FlashReadCase{"LiteralFromAnotherLine", kLdrR1Literal, 0, 5, false, 3, 3}),
    [](const auto& tested) { return std::string(tested.param.name); });

// What tells a load's address, from the block's code: a table index
// shifted from a register at the block's entry is known once the block is
// entered, from that register alone; a logical shift right keeps its bound;
// a base the block loads itself is known only as the load runs.
struct LoadReachCase {
  const char* name;
  std::vector<uint16_t> code;  // ends in the load
  Instruction::FlashReach reach;
  int entry_reg;               // for kAtEntry: its register, its value, the address
  uint32_t entry, address;
};
inline void PrintTo(const LoadReachCase& c, std::ostream* os) { *os << c.name; }

class LoadReach : public ::testing::TestWithParam<LoadReachCase> {};

TEST_P(LoadReach, IsWhatTheBlockTells) {
  const LoadReachCase& c = GetParam();
  const BlockCost block = CostBlock(0x08080000, reinterpret_cast<const uint8_t*>(c.code.data()),
                                    static_cast<uint32_t>(2 * c.code.size()));
  const Instruction& load = block.instructions.back();
  ASSERT_TRUE(load.is_load);
  EXPECT_EQ(load.flash_reach, c.reach);
  if (c.reach != Instruction::FlashReach::kAtEntry) return;
  EXPECT_EQ(load.address_form.reg, c.entry_reg);
  EXPECT_EQ(load.address_form.FromEntry(c.entry), c.address);
  EXPECT_TRUE(block.flash_entry_registers & (1u << c.entry_reg));
}

using Reach = Instruction::FlashReach;
INSTANTIATE_TEST_SUITE_P(
    CostBlock, LoadReach,
    ::testing::Values(
        // movs r7, #64; asrs r1, r5, #4; ldr r4, [r7, r1]: a negative r5 stays negative.
        LoadReachCase{"ArithmeticShiftOfANegativeRegister", {0x2740, 0x1129, 0x587C},
                      Reach::kAtEntry, 5, 0xFFFFFF00, 64 - 16},
        LoadReachCase{"ArithmeticShiftIntoFlash", {0x2740, 0x1129, 0x587C}, Reach::kAtEntry, 5,
                      0x80001000, 0xF8000100 + 64},
        // movs r0, #0; lsls r1, r3, #4; ldr r2, [r0, r1]
        LoadReachCase{"ShiftLeft", {0x2000, 0x0119, 0x5842}, Reach::kAtEntry, 3, 0x00800010,
                      0x08000100},
        // movw r7, #0; movt r7, #0x2000; lsrs r1, r5, #20; ldr r4, [r7, r1]:
        // within the first 4 KB of SRAM.
        LoadReachCase{"ShiftRightStaysBounded", {0xF240, 0x0700, 0xF2C2, 0x0700, 0x0D29, 0x587C},
                      Reach::kNever, -1, 0, 0},
        // adds r5, #1; asrs r1, r5, #4; ldr r4, [r7, r1] (r7 at entry): not followed.
        LoadReachCase{"ShiftOfARegisterChangedInTheBlock", {0x3501, 0x1129, 0x587C},
                      Reach::kWhenRun, -1, 0, 0},
        // movs r0, #0; ldr r6, [r0]; ldr r2, [r6, r1]: a base loaded in the block.
        LoadReachCase{"BaseLoadedInTheBlock", {0x2000, 0x6806, 0x5872}, Reach::kWhenRun, -1, 0,
                      0}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Each register access is stamped with the instruction that made it: a
// second load of the same register in one block is the second
// instruction's, while the words of one LDM are all the LDM's.
TEST(Board, EachAccessIsStampedWithTheInstructionThatMadeIt) {
  constexpr uint32_t kCode = 0x20001000;
  const uint16_t code[] = {0x6801,   // ldr r1, [r0]       RCC.CR
                           0x6802,   // ldr r2, [r0]       RCC.CR again
                           0xC818,   // ldmia r0!, {r3, r4}  RCC.CR, RCC.PLLCFGR
                           0xE7FE};  // b .
  Board board;
  ASSERT_TRUE(board.cpu().WriteMemory(kCode, code, sizeof code));
  board.cpu().SetReg(UC_ARM_REG_SP, 0x20002000);
  board.cpu().SetReg(UC_ARM_REG_R0, kRccBase);
  board.cpu().SetReg(UC_ARM_REG_PC, kCode);
  const uint64_t start = board.Cycles();
  ASSERT_EQ(board.RunToAddress(kCode + 6, 1000), StopReason::kReachedPc);
  const auto& all = board.trace().All();
  ASSERT_EQ(all.size(), 4u);
  const uint32_t pcs[] = {kCode, kCode + 2, kCode + 4, kCode + 4};
  // ldr 2, a load after a load 1, LDM 1 + 2 words.
  const uint64_t cycles[] = {0, 2, 3, 3};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].pc, pcs[i]) << "access " << i;
    EXPECT_EQ(all[i].cycle - start, cycles[i]) << "access " << i;
  }
  EXPECT_EQ(all[3].address, kRccBase + 4);
  EXPECT_TRUE(board.Problems().empty());
}

// Register accesses among loads and stores the code alone does not place
// (a base loaded in the block, a push from an SP not read at the block's
// entry), an IT pair of which one runs, an LDM through a base it writes
// back and its next load, LDM and STM of two registers and a store again
// to one of them: each is stamped with its instruction and cycle, alike
// whether loads are predicted, hooked, or both with every match checked
// from the registers alone.
TEST(Board, RegisterAccessesAreStampedAlikeByEveryWayOfMatching) {
  constexpr uint32_t kCode = 0x20001000;
  const uint16_t code[] = {
      0x683E,          // +00 ldr r6, [r7]          a pointer from flash: the entry is read
      0x6801,          // +02 ldr r1, [r0]          RCC.CR
      0x68B4,          // +04 ldr r4, [r6, #8]      SRAM, through the loaded pointer
      0x4289,          // +06 cmp r1, r1
      0xBF0C,          // +08 ite eq
      0x6842,          // +0A ldreq r2, [r0, #4]    RCC.PLLCFGR
      0x6883,          // +0C ldrne r3, [r0, #8]    not run
      0x6843,          // +0E ldr r3, [r0, #4]      RCC.PLLCFGR again
      0xC80C,          // +10 ldmia r0!, {r2, r3}   RCC.CR, RCC.PLLCFGR
      0x6804,          // +12 ldr r4, [r0]          RCC.CFGR, through the written-back base
      0x6074,          // +14 str r4, [r6, #4]      SRAM
      0xE7FF,          // +16 b +18                 a block of its own from here
      0xB403,          // +18 push {r0, r1}
      0x6806,          // +1A ldr r6, [r0]          RCC.CFGR
      0xE895, 0x000C,  // +1C ldmia.w r5, {r2, r3}  RCC.AHB1ENR, RCC.AHB2ENR
      0xE885, 0x000C,  // +20 stmia.w r5, {r2, r3}  the same, written back
      0x602A,          // +24 str r2, [r5]          RCC.AHB1ENR again
      0xBC03,          // +26 pop {r0, r1}
      0xE7FE};         // +28 b .
  constexpr uint32_t kFlashData = 0x08080100;
  constexpr uint32_t kPointer = 0x20000100;
  struct Stamp {
    uint32_t pc_offset, address_offset;  // from the code and from RCC
    uint64_t cycle;                      // from the start
    bool write;
  };
  // Loads and stores 2, or 1 right after another; LDM, STM, PUSH 1 + 2;
  // the branch to the next instruction pays no refill.
  const Stamp expected[] = {{0x02, 0x00, 2, false},  {0x0A, 0x04, 6, false},
                            {0x0E, 0x04, 9, false},  {0x10, 0x00, 10, false},
                            {0x10, 0x04, 10, false}, {0x12, 0x08, 13, false},
                            {0x1A, 0x08, 20, false}, {0x1C, 0x30, 22, false},
                            {0x1C, 0x34, 22, false}, {0x20, 0x30, 25, true},
                            {0x20, 0x34, 25, true},  {0x24, 0x30, 28, true}};
  for (const FlashReadWatch watch :
       {FlashReadWatch::kPredicted, FlashReadWatch::kMemoryHook, FlashReadWatch::kBoth}) {
    SCOPED_TRACE(testing::Message() << "watch " << static_cast<int>(watch));
    Board board(BoardOptions{.flash_reads = watch});
    ASSERT_TRUE(board.cpu().WriteMemory(kCode, code, sizeof code));
    ASSERT_TRUE(board.cpu().LoadBytes(kFlashData, reinterpret_cast<const uint8_t*>(&kPointer), 4));
    board.cpu().SetReg(UC_ARM_REG_SP, 0x20002000);
    board.cpu().SetReg(UC_ARM_REG_R0, kRccBase);
    board.cpu().SetReg(UC_ARM_REG_R5, kRccBase + 0x30);
    board.cpu().SetReg(UC_ARM_REG_R7, kFlashData);
    board.cpu().SetReg(UC_ARM_REG_PC, kCode);
    const uint64_t start = board.Cycles();
    ASSERT_EQ(board.RunToAddress(kCode + 0x28, 1000), StopReason::kReachedPc);
    const auto& all = board.trace().All();
    ASSERT_EQ(all.size(), std::size(expected));
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].pc, kCode + expected[i].pc_offset) << "access " << i;
      EXPECT_EQ(all[i].address, kRccBase + expected[i].address_offset) << "access " << i;
      EXPECT_EQ(all[i].cycle - start, expected[i].cycle) << "access " << i;
      EXPECT_EQ(all[i].write, expected[i].write) << "access " << i;
    }
    EXPECT_EQ(board.cpu().FlashDataReads(), 1u);
    EXPECT_EQ(board.cpu().FlashReadPredictionMisses(), 0u)
        << board.cpu().FirstFlashReadPredictionMiss();
    EXPECT_TRUE(board.Problems().empty());
  }
}

// Nothing is mapped between the alias at 0 and flash: a load from there is
// an invalid access, not a read of flash.
TEST(Board, ALoadBetweenTheAliasAndFlashIsAnInvalidAccess) {
  constexpr uint32_t kCode = 0x08080000;
  const uint16_t code[] = {kLdrR1R0, 0xE7FE /* b . */};
  Board board(BoardOptions{.trace = false});
  ASSERT_TRUE(board.cpu().LoadBytes(kCode, reinterpret_cast<const uint8_t*>(code), sizeof code));
  board.cpu().SetReg(UC_ARM_REG_SP, 0x20001000);
  board.cpu().SetReg(UC_ARM_REG_R0, kFlashSize);
  board.cpu().SetReg(UC_ARM_REG_PC, kCode);
  board.RunForCycles(1000);
  ASSERT_FALSE(board.Problems().empty());
  const Problem& p = board.Problems()[0];
  EXPECT_EQ(p.kind, Problem::Kind::kInvalidAccess);
  EXPECT_EQ(p.address, kFlashSize);
  EXPECT_EQ(p.pc, kCode);
  EXPECT_FALSE(p.write);
}

// A taken branch pays a pipeline refill of two cycles; one not taken does not.
TEST(Board, ATakenBranchPaysTheRefillAndOneNotTakenDoesNot) {
  constexpr uint32_t kCode = 0x20001000;
  for (const bool taken : {false, true}) {
    const uint16_t code[] = {static_cast<uint16_t>(taken ? 0x2001 : 0x2000),  // movs r0, #0/#1
                             0xD100,   // bne 0x20001006
                             0xBF00,   // nop, run only when the branch falls through
                             0x2102,   // movs r1, #2
                             0xE7FE};  // b .
    Board board(BoardOptions{.trace = false});
    ASSERT_TRUE(board.cpu().WriteMemory(kCode, code, sizeof code));
    board.cpu().SetReg(UC_ARM_REG_SP, 0x20000800);
    board.cpu().SetReg(UC_ARM_REG_PC, kCode);
    const uint64_t start = board.Cycles();
    ASSERT_EQ(board.RunToAddress(kCode + 8, 1000), StopReason::kReachedPc);
    EXPECT_EQ(board.Cycles() - start, taken ? 1u + 1u + 2u + 1u : 4u) << "taken " << taken;
  }
}

struct ClockCase {
  const char* name;
  uint32_t pllcfgr;
  uint32_t cfgr;  // SWS is what counts
  uint64_t sysclk, hclk, pclk1, pclk2, apb1_timer, adc;
};
// Test names and failure messages show the case by its name.
inline void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class ClockTree : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockTree, RatesFollowTheRegisters) {
  const ClockCase& c = GetParam();
  Clocks clocks;
  ClockRegisters regs;
  regs.pllcfgr = c.pllcfgr;
  regs.cfgr = c.cfgr;
  regs.adc_prescaler_bits = 1;  // PCLK2 / 4
  clocks.Update(regs, 0);
  EXPECT_EQ(clocks.SysclkHz(), c.sysclk);
  EXPECT_EQ(clocks.HclkHz(), c.hclk);
  EXPECT_EQ(clocks.Pclk1Hz(), c.pclk1);
  EXPECT_EQ(clocks.Pclk2Hz(), c.pclk2);
  EXPECT_EQ(clocks.TimerHz(Bus::kApb1), c.apb1_timer);
  EXPECT_EQ(clocks.AdcHz(), c.adc);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, ClockTree,
    ::testing::Values(
        ClockCase{"ResetOnHsi", 0x24003010, 0, 16000000, 16000000, 16000000, 16000000, 16000000,
                  4000000},
        ClockCase{"FirmwareSetting", 0x04405408, 0x940A, published::kSysclkHz,
                  published::kSysclkHz, published::kPclk1Hz, published::kPclk2Hz,
                  published::kApb1TimerHz, published::kAdcClockHz},
        // PLLN 335 instead of 336: the whole tree is off by one part in 336.
        ClockCase{"WrongPllN", 0x044053C8, 0x940A, 167500000, 167500000, 41875000, 83750000,
                  83750000, 20937500},
        // APB1 /2 instead of /4: the timer runs at 168 MHz.
        ClockCase{"WrongApb1Divider", 0x04405408, 0x900A, 168000000, 168000000, 84000000,
                  84000000, 168000000, 21000000},
        // PLLP /4 (0b01) instead of /2.
        ClockCase{"WrongPllP", 0x04415408, 0x940A, 84000000, 84000000, 21000000, 42000000,
                  42000000, 10500000},
        // The switch requested but SWS still on HSI: dividers apply to HSI.
        ClockCase{"DividersWhileOnHsi", 0x04405408, 0x9402, 16000000, 16000000, 4000000,
                  8000000, 8000000, 2000000}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(Clocks, SecondsCountEachStretchAtTheCoreClockOfItsTime) {
  Clocks clocks;
  ClockRegisters pll;
  pll.pllcfgr = 0x04405408;
  pll.cfgr = 0x940A;
  // 1 ms on HSI (16,000 cycles), then the switch to 168 MHz.
  clocks.Update(pll, 16000);
  EXPECT_DOUBLE_EQ(clocks.SecondsAt(16000), 1e-3);
  EXPECT_DOUBLE_EQ(clocks.SecondsAt(16000 + 168000), 2e-3);
  // Cycles before the switch keep their 16 MHz time.
  EXPECT_DOUBLE_EQ(clocks.SecondsAt(0), 0.0);
  EXPECT_DOUBLE_EQ(clocks.SecondsAt(8000), 0.5e-3);
  // A later change: the middle stretch keeps 168 MHz.
  clocks.Update(ClockRegisters{}, 16000 + 168000);
  EXPECT_DOUBLE_EQ(clocks.SecondsAt(16000 + 84000), 1.5e-3);
  EXPECT_DOUBLE_EQ(clocks.SecondsAt(16000 + 168000 + 16000), 3e-3);
  EXPECT_DOUBLE_EQ(clocks.SecondsAt(4000), 0.25e-3);
}

}  // namespace
}  // namespace lockin::board
