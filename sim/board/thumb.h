// The board's one Thumb-2 decoder: an instruction's two halfwords in, one
// Op out, with everything the rest of the core asks of an instruction: its
// length and class, its base cost, the registers it reads and writes, the
// flags, the IT block it opens, its memory operand, the hint it is, whether
// it may change the interrupt masks, and what it computes where the value
// tracking follows it (load_addresses.h). Nothing outside thumb.cpp looks
// at the halfwords.
#pragma once

#include <cstdint>

namespace lockin::board {

enum class OpKind : uint8_t {
  kOther,    // not classified: taken as reading everything, writing nothing
  kData,     // data processing, moves, shifts, multiplies, divides
  kLoad,     // reads memory (POP and LDM into PC too, TBB and TBH)
  kStore,    // writes memory
  kBranch,   // a branch that does not touch memory
  kIt,       // IT
  kHint,     // NOP, YIELD, WFE, WFI, SEV
  kBarrier,  // DSB, DMB, ISB
  kSystem,   // MSR, MRS, CPS
  kFp,       // a coprocessor 10/11 (FPU) instruction
};

enum class Hint : uint8_t { kNone, kNop, kYield, kWfe, kWfi, kSev };

// What a data-processing instruction or a load leaves in `rd`, for the
// value tracking: `a` is register rn (none when < 0), `b` register rm
// shifted by (shift_type, shift_amount) as encoded, or `imm` when rm < 0.
enum class Alu : uint8_t {
  kNone,     // not followed
  kMov,      // b
  kAdd,      // a + b
  kSub,      // a - b
  kAnd,      // a & b (BIC: imm inverted)
  kOrr,      // a | imm
  kMovt,     // rd's low half under imm << 16
  kField,    // the field [lsb, lsb + width) of b, zero-extended, plus a
  kBounded,  // a value in [0, imm] (a zero-extending load)
  kLiteral,  // the word at literal_address
};

struct Compute {
  Alu alu = Alu::kNone;
  int8_t rd = -1, rn = -1, rm = -1;
  uint8_t shift_type = 0, shift_amount = 0;
  uint8_t lsb = 0, width = 32;
  uint32_t imm = 0;
};

// A load's or store's memory operand. The lowest address accessed is base
// (PC: the word-aligned address + 4, or the address + 4 for TBB and TBH)
// plus index << shift, plus offset when pre-indexed; STMDB, PUSH and VPUSH
// (decrement_before) end at the base. `count` accesses of 4 bytes (the
// engine makes `bytes` at once: 8 for a D register).
struct MemOperand {
  int8_t base = -1;  // -1: no memory operand
  int8_t index = -1;
  uint8_t shift = 0;
  int32_t offset = 0;
  bool post_indexed = false;
  bool decrement_before = false;
  bool table_branch = false;
  // The base written back (r0-r14 only), moved by writeback_offset.
  bool writeback = false;
  int32_t writeback_offset = 0;
  uint8_t count = 1;
  uint8_t bytes = 4;
};

struct Op {
  uint32_t address = 0;
  uint8_t size = 2;  // 2 or 4 bytes
  OpKind kind = OpKind::kOther;
  uint8_t cycles = 1;  // base cost, before load/store pipelining
  bool is_fp = false;
  bool is_load = false;
  bool is_store = false;
  bool is_branch = false;  // may change the PC other than by falling through
  // The registers read and those always written (bit n = rn, PC
  // included), and whether the flags (NZCV, Q, GE) are read. An
  // instruction not classified reads every register and the flags and
  // writes none, which is always safe.
  uint16_t reads = 0xFFFF;
  uint16_t writes = 0;
  bool reads_flags = true;
  // Core registers an FP instruction writes (VMOV to core, VMRS).
  uint16_t fp_core_writes = 0;
  uint8_t it_count = 0;  // instructions an IT makes conditional
  Hint hint = Hint::kNone;
  bool writes_masks = false;  // CPS or MSR: PRIMASK, BASEPRI, FAULTMASK may change
  uint32_t literal_address = 0;  // PC-relative literal read, 0 if none
  MemOperand mem;
  Compute compute;

  bool Classified() const { return !(reads == 0xFFFF && writes == 0 && reads_flags); }
  bool HasMemory() const { return mem.base >= 0 && (is_load || is_store); }
};

// Decodes the instruction at `address` from its halfwords (hw2 is ignored
// for a 16-bit instruction).
Op Decode(uint32_t address, uint16_t hw1, uint16_t hw2);

// The bytes a load or store touches from its lowest address.
inline uint32_t AccessSpan(const Op& op) { return 4u * (op.mem.count ? op.mem.count : 1); }

// The lowest address a load or store accesses, as the registers give it
// just before it runs: the value of register `base` (none when < 0) plus
// that of `index` shifted left by `shift` (none when < 0) plus `add`,
// modulo 2^32.
struct RegisterSum {
  int8_t base = -1, index = -1;
  uint8_t shift = 0;
  uint32_t add = 0;

  template <typename RegisterValue>
  uint32_t From(RegisterValue&& reg) const {
    uint32_t lo = add;
    if (base >= 0) lo += reg(base);
    if (index >= 0) lo += reg(index) << shift;
    return lo;
  }
  // The registers read, bit n = rn.
  uint32_t Registers() const {
    return (base >= 0 ? 1u << base : 0u) | (index >= 0 ? 1u << index : 0u);
  }
};

// The addressing rule: the sum that gives `op`'s lowest address.
RegisterSum AddressSum(const Op& op);

}  // namespace lockin::board
