/*
 * Runs Thumb instructions symbolically over a table of fifteen register values, giving up
 * precision where a result no longer has a form it can hold. AddressOf must be asked before Step
 * for the same instruction, because Step replaces the registers that the address is built from.
 * Step lets Writeback and Evaluate compute from the old table, then forgets what the instruction
 * writes and stores the results through Set. The helpers in the unnamed namespace do the
 * arithmetic on TrackedValue and return Unknown when no kind fits.
 */
#include "load_addresses.h"

#include <bit>
#include <climits>
#include <cstdint>

#include "cycle_model.h"

namespace lockin::board {

namespace {

using Kind = TrackedValue::Kind;

// Held in 64 bits so that widened sums and shifts are compared with it before they are cut to a
// word.
constexpr uint64_t kWordLimit = 0xFFFFFFFFull;

// For an instruction at 0x08000102, PC reads as 0x08000106 and is aligned down to 0x08000104.
uint32_t AlignedPc(uint32_t address) { return (address + 4) & ~3u; }

// The bounds come in as 64-bit values so that an overflow is still visible. [0x10, 0x20] less 0x18
// arrives as [-8, 8] and becomes Unknown, since the wrapped values would form two separate ranges.
TrackedValue FromRange(int64_t lo, int64_t hi) {
  if (lo < 0 || hi > static_cast<int64_t>(kWordLimit) || lo > hi) return TrackedValue::Unknown();
  return TrackedValue::Range(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
}

// A register's entry value plus an offset in [lo, hi] (signed); an exact
// offset wraps like the register, a range must not.
TrackedValue EntryPlus(int reg, int64_t lo, int64_t hi) {
  // The bounds are stored as words and read back as signed, so both must fit in an int32_t.
  if (lo < INT32_MIN || hi > INT32_MAX || lo > hi) return TrackedValue::Unknown();
  return {Kind::kEntry, static_cast<int8_t>(reg), static_cast<uint32_t>(lo),
          static_cast<uint32_t>(hi)};
}

// Reads a stored offset back with its sign, so 0xFFFFFFFC takes part in 64-bit sums as -4.
int64_t Signed(uint32_t v) { return static_cast<int32_t>(v); }

// A register's entry value plus a range of non-negative values.
TrackedValue AddToEntry(const TrackedValue& e, const TrackedValue& r, bool subtract) {
  // A range is unsigned but an entry offset is signed; a larger bound could not be told from a
  // negative offset.
  if (r.hi > INT32_MAX) return TrackedValue::Unknown();
  // Subtracting swaps the ends: offset 0 less [4, 12] gives offsets from -12 to -4.
  if (subtract) return EntryPlus(e.reg, Signed(e.lo) - r.hi, Signed(e.hi) - r.lo);
  return EntryPlus(e.reg, Signed(e.lo) + r.lo, Signed(e.hi) + r.hi);
}

// Callers subtract by passing 0u - c. Exact values and exact offsets wrap with the word, while
// ranges read c as signed: [8, 16] plus 0xFFFFFFFC is [4, 12].
TrackedValue AddConst(const TrackedValue& v, uint32_t c) {
  switch (v.kind) {
    case Kind::kShiftedEntry:
      return TrackedValue::ShiftedEntry(v.reg, v.right, v.arithmetic, v.left, v.lo + c);
    case Kind::kEntry:
      if (v.lo == v.hi) return TrackedValue::Entry(v.reg, v.lo + c);
      return EntryPlus(v.reg, Signed(v.lo) + Signed(c), Signed(v.hi) + Signed(c));
    case Kind::kRange:
      if (v.IsExact()) return TrackedValue::Exact(v.lo + c);
      // A range stays one only when no value of it wraps.
      return FromRange(static_cast<int64_t>(v.lo) + static_cast<int32_t>(c),
                       static_cast<int64_t>(v.hi) + static_cast<int32_t>(c));
    default: return TrackedValue::Unknown();
  }
}

// Exact operands go first because AddConst keeps every known kind, shifted entries included. Two
// entry values have no sum here, as a TrackedValue names a single register.
TrackedValue Add(const TrackedValue& a, const TrackedValue& b) {
  if (b.IsExact()) return AddConst(a, b.lo);
  if (a.IsExact()) return AddConst(b, a.lo);
  if (a.kind == Kind::kRange && b.kind == Kind::kRange) {
    return FromRange(static_cast<int64_t>(a.lo) + b.lo, static_cast<int64_t>(a.hi) + b.hi);
  }
  if (a.kind == Kind::kEntry && b.kind == Kind::kRange) return AddToEntry(a, b, false);
  if (b.kind == Kind::kEntry && a.kind == Kind::kRange) return AddToEntry(b, a, false);
  return TrackedValue::Unknown();
}

TrackedValue Sub(const TrackedValue& a, const TrackedValue& b) {
  if (b.IsExact()) return AddConst(a, 0u - b.lo);
  if (a.kind == Kind::kRange && b.kind == Kind::kRange) {
    // The lowest result pairs the lowest a with the highest b: [10, 20] less [1, 5] is [5, 19].
    return FromRange(static_cast<int64_t>(a.lo) - b.hi, static_cast<int64_t>(a.hi) - b.lo);
  }
  if (a.kind == Kind::kEntry && b.kind == Kind::kRange) return AddToEntry(a, b, true);
  // An entry value on the right ends here unless a is exact or not, since no kind holds a negated
  // register.
  return TrackedValue::Unknown();
}

TrackedValue ShiftLeft(const TrackedValue& v, uint32_t k) {
  if (k == 0) return v;
  if (k >= 32) return v.kind == Kind::kUnknown ? v : TrackedValue::Exact(0);
  if (v.IsExact()) return TrackedValue::Exact(v.lo << k);
  // The shift is done in 64 bits because the top bits would otherwise vanish unseen: 0x40000000 <<
  // 2 is 2^32, past the limit, so that range is given up.
  if (v.kind == Kind::kRange && (static_cast<uint64_t>(v.hi) << k) <= kWordLimit) {
    return TrackedValue::Range(v.lo << k, v.hi << k);
  }
  // (x + c) << k is (x << k) + (c << k), modulo 2^32 like the core.
  if (v.kind == Kind::kEntry && v.lo == v.hi) {
    return TrackedValue::ShiftedEntry(v.reg, 0, false, k, v.lo << k);
  }
  // FromEntry shifts by the total, which must stay below 32 to be defined in C++. With left 1 and
  // offset 3, a further shift by 1 gives left 2 and offset 6.
  if (v.kind == Kind::kShiftedEntry && v.left + k < 32) {
    return TrackedValue::ShiftedEntry(v.reg, v.right, v.arithmetic, v.left + k, v.lo << k);
  }
  return TrackedValue::Unknown();
}

// Any value shifted right by k lies in [0, 2^(32-k) - 1].
TrackedValue ShiftRight(const TrackedValue& v, uint32_t k) {
  if (k >= 32) return TrackedValue::Exact(0);
  if (v.kind == Kind::kRange) return TrackedValue::Range(v.lo >> k, v.hi >> k);
  return TrackedValue::Range(0, static_cast<uint32_t>(kWordLimit >> k));
}

// Callers pass 32 for an encoded amount of 0. Such a shift leaves only copies of the sign, so it
// is handled apart from the C++ shift, which is undefined at that width.
TrackedValue ShiftRightSigned(const TrackedValue& v, uint32_t k) {
  if (v.IsExact()) {
    const auto s = static_cast<int32_t>(v.lo);
    return TrackedValue::Exact(static_cast<uint32_t>(k >= 32 ? (s < 0 ? -1 : 0) : s >> k));
  }
  // Non-negative throughout: the same as the unsigned shift.
  if (v.kind == Kind::kRange && v.hi < 0x80000000u) return ShiftRight(v, k);
  // A register's own value at entry, shifted: known once the block is entered.
  if (v.kind == Kind::kEntry && v.lo == 0 && v.hi == 0 && k < 32) {
    // The offset has to be zero: (x + 1) >> 1 depends on the low bit of x, so it is not x >> 1
    // plus a constant.
    return TrackedValue::ShiftedEntry(v.reg, k, true, 0, 0);
  }
  return TrackedValue::Unknown();
}

// The result of an AND is no larger than either operand.
TrackedValue And(const TrackedValue& a, const TrackedValue& b) {
  if (a.IsExact() && b.IsExact()) return TrackedValue::Exact(a.lo & b.lo);
  // The smaller upper bound wins, so Unknown masked with 0xFF becomes [0, 0xFF]. A mask of
  // 0xFFFFFFFF is not below this start value and bounds nothing.
  uint32_t bound = 0xFFFFFFFFu;
  bool bounded = false;
  for (const TrackedValue* v : {&a, &b}) {
    if (v->kind == Kind::kRange && v->hi < bound) {
      bound = v->hi;
      bounded = true;
    }
  }
  return bounded ? TrackedValue::Range(0, bound) : TrackedValue::Unknown();
}

// A field of `width` bits, zero-extended.
TrackedValue Field(const TrackedValue& v, uint32_t lsb, uint32_t width) {
  // A width of 32 is taken apart because shifting a 32-bit 1 by 32 is undefined.
  const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  if (v.IsExact()) return TrackedValue::Exact((v.lo >> lsb) & mask);
  return TrackedValue::Range(0, mask);
}

// Expands the 12-bit immediate of a 32-bit instruction. With the top two bits clear, the next two
// choose how the byte is repeated: 0x1AB becomes 0x00AB00AB and 0x2AB becomes 0xAB00AB00.
uint32_t ThumbExpandImm(uint32_t imm12) {
  const uint32_t b = imm12 & 0xFF;
  if ((imm12 >> 10) == 0) {
    switch ((imm12 >> 8) & 3) {
      case 0: return b;
      case 1: return (b << 16) | b;
      case 2: return (b << 24) | (b << 8);
      default: return b * 0x01010101u;
    }
  }
  // The top five bits are the rotation and bit 7 of the byte is implied. 0x4FF rotates 0xFF right
  // by 9, giving 0x7F800000.
  return std::rotr(0x80u | (imm12 & 0x7F), static_cast<int>(imm12 >> 7));
}

// A shifted register operand (type, amount as encoded); RRX and rotates
// are followed only for exact values.
TrackedValue Shifted(const TrackedValue& v, uint32_t type, uint32_t amount) {
  switch (type) {
    case 0: return ShiftLeft(v, amount);
    // LSR and ASR encode a shift by 32 as amount 0.
    case 1: return ShiftRight(v, amount == 0 ? 32 : amount);
    case 2: return ShiftRightSigned(v, amount == 0 ? 32 : amount);
    default:
      // Amount 0 here is RRX, which brings in the carry flag, and flags are not tracked.
      if (amount == 0 || !v.IsExact()) return TrackedValue::Unknown();
      return TrackedValue::Exact(std::rotr(v.lo, static_cast<int>(amount)));
  }
}

constexpr uint32_t kAllButPc = 0x7FFF;

}  // namespace

// Each register starts as itself plus 0. Slot 15 stays Unknown, and AddressOf works out PC from
// the instruction's address instead.
BlockValues::BlockValues() {
  for (int n = 0; n < 15; ++n) regs_[n] = TrackedValue::Entry(n, 0);
}

TrackedValue BlockValues::AddressOf(const Instruction& in) const {
  if (in.base_reg < 0) return TrackedValue::Unknown();
  // TBB and TBH read PC as their own address + 4; literals read it aligned.
  const TrackedValue base =
      in.base_reg == 15
          ? TrackedValue::Exact(in.table_branch ? in.address + 4 : AlignedPc(in.address))
          : regs_[in.base_reg];
  const uint32_t span = AccessSpan(in);
  // The block of words ends just below the base, so the lowest address is the base less the whole
  // span: SP with a span of 16 gives SP - 16.
  if (in.decrement_before) return AddConst(base, 0u - span);
  if (in.index_reg >= 0) return Add(base, ShiftLeft(regs_[in.index_reg], in.index_shift));
  // The access uses the base as it stands; the offset only moves the base afterwards, which is
  // Writeback's part.
  if (in.post_indexed) return base;
  return AddConst(base, static_cast<uint32_t>(in.offset));
}

// Destinations of -1 and 15 are dropped. The register counts as written even when the instruction
// is conditional or the value is unchanged, since written_ records what may have happened.
void BlockValues::Set(int n, TrackedValue v, bool conditional) {
  if (n < 0 || n >= 15) return;
  written_ |= 1u << n;
  // An instruction that may not run leaves either value.
  if (conditional && !(regs_[n] == v)) v = TrackedValue::Unknown();
  regs_[n] = v;
}

void BlockValues::Forget(uint32_t mask) {
  written_ |= mask & 0x7FFFu;
  for (int n = 0; n < 15; ++n) {
    if (mask & (1u << n)) regs_[n] = TrackedValue::Unknown();
  }
}

// Computes from the table without changing it. On false the caller must ignore both outputs,
// because some paths set *rd before they find the operation is not followed; Step then relies on
// Forget.
bool BlockValues::Evaluate(const Instruction& in, uint16_t hw1, uint16_t hw2, int* rd,
                           TrackedValue* value) const {
  const auto& r = regs_;
  // Reading PC through this gives Unknown; the PC-relative forms are worked out separately with
  // AlignedPc.
  auto reg = [&](uint32_t n) { return n < 15 ? r[n] : TrackedValue::Unknown(); };
  if (in.size == 2) {
    const uint32_t lo0 = hw1 & 7, lo3 = (hw1 >> 3) & 7, lo6 = (hw1 >> 6) & 7, lo8 = (hw1 >> 8) & 7,
                   imm5 = (hw1 >> 6) & 0x1F;
    switch (hw1 >> 11) {
      // A shift by 0 is the plain register move, and ShiftLeft then returns the value whole, entry
      // kinds included.
      case 0b00000:
        *rd = static_cast<int>(lo0);
        *value = ShiftLeft(r[lo3], imm5);
        return true;
      case 0b00001:
        *rd = static_cast<int>(lo0);
        *value = ShiftRight(r[lo3], imm5 ? imm5 : 32);
        return true;
      case 0b00010:
        *rd = static_cast<int>(lo0);
        *value = ShiftRightSigned(r[lo3], imm5 ? imm5 : 32);
        return true;
      case 0b00011: {
        // Bit 10 selects a 3-bit immediate over a register, and bit 9 selects subtraction.
        const TrackedValue operand = (hw1 & 0x400) ? TrackedValue::Exact(lo6) : r[lo6];
        *rd = static_cast<int>(lo0);
        *value = (hw1 & 0x200) ? Sub(r[lo3], operand) : Add(r[lo3], operand);
        return true;
      }
      case 0b00100:
        *rd = static_cast<int>(lo8);
        *value = TrackedValue::Exact(hw1 & 0xFFu);
        return true;
      case 0b00110:
        *rd = static_cast<int>(lo8);
        *value = AddConst(r[lo8], hw1 & 0xFFu);
        return true;
      case 0b00111:
        *rd = static_cast<int>(lo8);
        *value = AddConst(r[lo8], 0u - (hw1 & 0xFFu));
        return true;
      case 0b01000:
        // Only ADD and MOV on high registers pass; the compare and the register branches in the
        // same group write no followed value.
        if ((hw1 & 0x400) && ((hw1 >> 8) & 3) != 1 && ((hw1 >> 8) & 3) != 3) {
          // The destination's top bit sits apart in bit 7: 0x4688 gives rdn 8 and rm 1, a move of
          // r1 to r8.
          const uint32_t rm = (hw1 >> 3) & 0xF, rdn = (hw1 & 7) | ((hw1 >> 4) & 8);
          if (rdn == 15 || rm == 15) return false;
          *rd = static_cast<int>(rdn);
          *value = ((hw1 >> 8) & 3) == 0 ? Add(r[rdn], r[rm]) : r[rm];
          return true;
        }
        return false;
      case 0b01111:  // LDRB immediate
        // The loaded byte itself is unknown, but zero extension bounds it, which keeps a table
        // index built from it usable as a range.
        if (!in.is_load) return false;
        *rd = static_cast<int>(lo0);
        *value = TrackedValue::Range(0, 0xFF);
        return true;
      case 0b10001:  // LDRH immediate
        if (!in.is_load) return false;
        *rd = static_cast<int>(lo0);
        *value = TrackedValue::Range(0, 0xFFFF);
        return true;
      case 0b01010:
      case 0b01011: {  // register offset: LDRH 101, LDRB 110
        const uint32_t op = (hw1 >> 9) & 7;
        if (op != 5 && op != 6) return false;
        *rd = static_cast<int>(lo0);
        *value = TrackedValue::Range(0, op == 5 ? 0xFFFF : 0xFF);
        return true;
      }
      case 0b10100:  // ADR
        *rd = static_cast<int>(lo8);
        *value = TrackedValue::Exact(AlignedPc(in.address) + (hw1 & 0xFFu) * 4);
        return true;
      case 0b10101:  // ADD rd, SP, #imm
        *rd = static_cast<int>(lo8);
        *value = AddConst(r[13], (hw1 & 0xFFu) * 4);
        return true;
      case 0b10110:
      case 0b10111: {
        const uint32_t imm7 = (hw1 & 0x7Fu) * 4;
        if ((hw1 & 0xFF80) == 0xB000) {
          *rd = 13;
          *value = AddConst(r[13], imm7);
          return true;
        }
        if ((hw1 & 0xFF80) == 0xB080) {
          *rd = 13;
          *value = AddConst(r[13], 0u - imm7);
          return true;
        }
        if ((hw1 & 0xFFC0) == 0xB280) {
          *rd = static_cast<int>(lo0);
          *value = Field(r[lo3], 0, 16);
          return true;
        }
        if ((hw1 & 0xFFC0) == 0xB2C0) {
          *rd = static_cast<int>(lo0);
          *value = Field(r[lo3], 0, 8);
          return true;
        }
        return false;
      }
      default: return false;
    }
  }
  const uint32_t rn = hw1 & 0xF, rdf = (hw2 >> 8) & 0xF, rm = hw2 & 0xF;
  if ((hw1 & 0xFE00) == 0xEA00) {  // data processing, shifted register
    const uint32_t op = (hw1 >> 5) & 0xF;
    if (rdf == 15) return false;  // compares and tests write no register
    // The amount is split into three high and two low bits: fields 1 and 1 make 4 | 1 = 5.
    const uint32_t type = (hw2 >> 4) & 3, amount = ((hw2 >> 10) & 0x1C) | ((hw2 >> 6) & 3);
    const TrackedValue operand = Shifted(reg(rm), type, amount);
    *rd = static_cast<int>(rdf);
    switch (op) {
      case 0: *value = And(reg(rn), operand); return true;
      case 2:
        // With rn 15 the OR has no first operand and is a move of the shifted register; a true OR
        // of two registers is not followed.
        if (rn == 15) {
          *value = operand;
          return true;
        }  // MOV and the shifts
        return false;
      case 8: *value = Add(reg(rn), operand); return true;
      case 13: *value = Sub(reg(rn), operand); return true;
      default: return false;
    }
  }
  // Bit 15 of the second halfword must be clear, as the branches share this first-halfword pattern
  // with it set.
  if ((hw1 & 0xF800) == 0xF000 && !(hw2 & 0x8000)) {
    const uint32_t imm12 = ((hw1 >> 10) & 1) << 11 | ((hw2 >> 12) & 7) << 8 | (hw2 & 0xFF);
    if (!(hw1 & 0x0200)) {  // modified immediate
      const uint32_t op = (hw1 >> 5) & 0xF;
      const uint32_t imm = ThumbExpandImm(imm12);
      if (rdf == 15) return false;
      *rd = static_cast<int>(rdf);
      switch (op) {
        case 0: *value = And(reg(rn), TrackedValue::Exact(imm)); return true;
        // Clearing bits is an AND with the complement, so an exact value stays exact and others
        // get only an upper bound.
        case 1: *value = And(reg(rn), TrackedValue::Exact(~imm)); return true;  // BIC
        case 2:
          if (rn == 15) {
            *value = TrackedValue::Exact(imm);
            return true;
          }  // MOV
          *value =
              reg(rn).IsExact() ? TrackedValue::Exact(reg(rn).lo | imm) : TrackedValue::Unknown();
          return true;
        case 3:
          if (rn == 15) {
            *value = TrackedValue::Exact(~imm);
            return true;
          }  // MVN
          return false;
        case 8: *value = AddConst(reg(rn), imm); return true;
        case 13: *value = AddConst(reg(rn), 0u - imm); return true;
        default: return false;
      }
    }
    const uint32_t op = (hw1 >> 4) & 0x1F;
    *rd = static_cast<int>(rdf);
    switch (op) {
      case 0x00:  // ADDW, ADR
        *value = rn == 15 ? TrackedValue::Exact(AlignedPc(in.address) + imm12)
                          : AddConst(reg(rn), imm12);
        return true;
      case 0x0A:  // SUBW, ADR
        *value = rn == 15 ? TrackedValue::Exact(AlignedPc(in.address) - imm12)
                          : AddConst(reg(rn), 0u - imm12);
        return true;
      case 0x04:  // MOVW
        *value = TrackedValue::Exact((hw1 & 0xFu) << 12 | imm12);
        return true;
      case 0x0C: {  // MOVT keeps the low half
        // After a MOVW of 0x0C00, a top half of 0x4002 makes 0x40020C00. A range survives only if
        // it lies within the low half, where OR equals addition and keeps it contiguous.
        const uint32_t top = ((hw1 & 0xFu) << 12 | imm12) << 16;
        const TrackedValue& low = reg(rdf);
        if (low.IsExact()) {
          *value = TrackedValue::Exact(top | (low.lo & 0xFFFF));
        } else if (low.kind == Kind::kRange && low.hi <= 0xFFFF) {
          *value = TrackedValue::Range(top | low.lo, top | low.hi);
        } else {
          *value = TrackedValue::Unknown();
        }
        return true;
      }
      case 0x1C: {  // UBFX
        // The field holds the width less one. Position 4 and width 8 take 0xBC out of 0xABCD.
        const uint32_t lsb = ((hw2 >> 10) & 0x1C) | ((hw2 >> 6) & 3);
        *value = Field(reg(rn), lsb, (hw2 & 0x1F) + 1u);
        return true;
      }
      default: return false;
    }
  }
  if ((hw1 & 0xFF80) == 0xFA00 && (hw2 & 0xF080) == 0xF080) {  // extends
    const uint32_t op = (hw1 >> 4) & 7;
    if (op != 1 && op != 5) return false;  // the zero-extends only
    const uint32_t rotation = ((hw2 >> 4) & 3) * 8;
    // A rotation of 0 bypasses Shifted, which would take it as RRX and lose the value.
    const TrackedValue field =
        Field(rotation ? Shifted(reg(rm), 3, rotation) : reg(rm), 0, op == 1 ? 16 : 8);
    *rd = static_cast<int>(rdf);
    *value = rn == 15 ? field : Add(reg(rn), field);
    return true;
  }
  if ((hw1 & 0xFE00) == 0xF800 && in.is_load && !in.is_branch) {  // single loads
    const uint32_t size = (hw1 >> 5) & 3;
    const bool sign = (hw1 >> 8) & 1;
    // Sign-extended loads could be negative and whole words have no useful bound, so both are left
    // to Forget.
    if (sign || size > 1) return false;
    *rd = static_cast<int>((hw2 >> 12) & 0xF);
    *value = TrackedValue::Range(0, size == 0 ? 0xFF : 0xFFFF);
    return true;
  }
  return false;
}

// Fills *base_after only when it returns true. The moved lambda does the writing, so in each && it
// must stay behind the conditions that rule a writeback out.
bool BlockValues::Writeback(const Instruction& in, uint16_t hw1, uint16_t hw2,
                            TrackedValue* base_after) const {
  if (in.base_reg < 0 || in.base_reg >= 15) return false;
  const TrackedValue& base = regs_[in.base_reg];
  const uint32_t span = 4u * in.multi_count;
  const uint32_t base_bit = 1u << in.base_reg;
  auto moved = [&](bool down, uint32_t by) {
    *base_after = AddConst(base, down ? 0u - by : by);
    return true;
  };
  if (in.size == 2) {
    if ((hw1 & 0xFE00) == 0xB400) return moved(true, span);                      // PUSH
    if ((hw1 & 0xFE00) == 0xBC00) return moved(false, span);                     // POP
    if ((hw1 >> 11) == 0b11000) return moved(false, span);                       // STM
    // If the base is in the register list, the loaded word is what remains in it, so no writeback
    // is reported.
    if ((hw1 >> 11) == 0b11001) return !(hw1 & base_bit) && moved(false, span);  // LDM
    return false;
  }
  const bool w = (hw1 >> 5) & 1;
  if (in.is_fp) {  // VLDM/VSTM with writeback, VPUSH, VPOP
    // The first test excludes the 64-bit transfers between core and FP registers, which fall
    // within the same wider pattern.
    return (hw1 & 0xEFE0) != 0xEC40 && (hw1 & 0xEE00) == 0xEC00 && w &&
           moved(in.decrement_before, span);
  }
  if ((hw1 & 0xFE40) == 0xE800) {  // LDM/STM
    if (!w || ((hw1 >> 4) & 1 && (hw2 & base_bit))) return false;
    return moved(in.decrement_before, span);
  }
  // One of these two bits must be set; with both clear the pattern holds the exclusive accesses
  // and table branches instead.
  if ((hw1 & 0xFE40) == 0xE840 && (hw1 & 0x0120)) {  // LDRD/STRD
    return w && moved(!((hw1 >> 7) & 1), (hw2 & 0xFFu) * 4);
  }
  if ((hw1 & 0xFE00) == 0xF800 && !((hw1 >> 7) & 1) && ((hw2 >> 11) & 1)) {
    // Single loads and stores with an 8-bit offset: pre-indexed with
    // writeback, or post-indexed.
    const bool p = (hw2 >> 10) & 1, wb = (hw2 >> 8) & 1;
    // Post-indexing moves the base whatever wb says: offset byte 4 with p clear and the up bit set
    // leaves base + 4.
    return (wb || !p) && moved(!((hw2 >> 9) & 1), hw2 & 0xFFu);
  }
  return false;
}

void BlockValues::Step(const Instruction& in, uint16_t hw1, uint16_t hw2, bool conditional,
                       const uint32_t* literal) {
  TrackedValue base_after;
  // Taken first, because the Forget calls below may wipe the base that it is computed from.
  const bool writeback = Writeback(in, hw1, hw2, &base_after);
  if (in.is_fp) {
    uint32_t written = 0;
    if ((hw1 & 0xEFE0) == 0xEC40) {  // 64-bit core <-> FP transfers
      // Bit 4 set means the transfer goes to the core, so two core registers change; the other
      // direction changes none.
      if (hw1 & 0x10) written = (1u << ((hw2 >> 12) & 0xF)) | (1u << (hw1 & 0xF));
    } else if ((hw1 & 0xEF00) == 0xEE00 && (hw2 & 0x10) && (hw1 & 0x10)) {
      written = 1u << ((hw2 >> 12) & 0xF);  // VMOV to a core register, VMRS
    }
    Forget(written & kAllButPc);
  } else if (in.reads == 0xFFFF && in.writes == 0 && in.reads_flags) {
    // Returning here also skips the writeback, so no register keeps a value and all fifteen are
    // marked as written.
    Forget(kAllButPc);  // not classified: it may write anything
    return;
  } else {
    int rd = -1;
    TrackedValue value;
    // Sources are read before Forget, as the destination is often one of them, as in adding a
    // constant to a register in place.
    bool evaluated = Evaluate(in, hw1, hw2, &rd, &value);
    if (literal && in.literal_address != 0) {  // LDR (literal) of a word
      if (in.size == 2 && (hw1 >> 11) == 0b01001) {
        rd = (hw1 >> 8) & 7;
      } else if (in.size == 4 && (hw1 & 0xFF7F) == 0xF85F) {
        rd = (hw2 >> 12) & 0xF;
      }
      // rd is still negative for literal loads in other encodings, which then keep no value from
      // the literal.
      if (rd >= 0) {
        evaluated = true;
        value = TrackedValue::Exact(*literal);
      }
    }
    // What it writes and is not followed (loaded registers among them).
    Forget(in.writes & kAllButPc);
    if (evaluated) Set(rd, value, conditional);
  }
  // Stored last so that it replaces the Unknown that Forget may have left in the base register.
  if (writeback) Set(in.base_reg, base_after, conditional);
}

}  // namespace lockin::board
