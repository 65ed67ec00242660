#include "load_addresses.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <initializer_list>

#include "thumb.h"

namespace lockin::board {

namespace {

using Kind = TrackedValue::Kind;

// Held in 64 bits so that widened sums and shifts are compared with it before they are cut to a
// word.
constexpr uint64_t kWordLimit = 0xFFFFFFFFull;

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

TrackedValue BlockValues::AddressOf(const Op& op) const {
  if (op.mem.base < 0) return TrackedValue::Unknown();
  const RegisterSum sum = AddressSum(op);
  TrackedValue v = sum.index >= 0 ? ShiftLeft(regs_[sum.index], sum.shift) : TrackedValue::Exact(0);
  if (sum.base >= 0) v = sum.index >= 0 ? Add(regs_[sum.base], v) : regs_[sum.base];
  return AddConst(v, sum.add);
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

bool BlockValues::Evaluate(const Op& op, const uint32_t* literal, TrackedValue* value) const {
  const Compute& c = op.compute;
  auto reg = [&](int n) { return n >= 0 && n < 15 ? regs_[n] : TrackedValue::Unknown(); };
  const TrackedValue a = reg(c.rn);
  const TrackedValue b =
      c.rm >= 0 ? Shifted(reg(c.rm), c.shift_type, c.shift_amount) : TrackedValue::Exact(c.imm);
  switch (c.alu) {
    case Alu::kMov: *value = b; return true;
    case Alu::kAdd: *value = Add(a, b); return true;
    case Alu::kSub: *value = Sub(a, b); return true;
    case Alu::kAnd: *value = And(a, b); return true;
    case Alu::kOrr:
      *value = a.IsExact() ? TrackedValue::Exact(a.lo | c.imm) : TrackedValue::Unknown();
      return true;
    case Alu::kMovt: {  // keeps the low half
      const uint32_t top = c.imm << 16;
      const TrackedValue low = reg(c.rd);
      if (low.IsExact()) {
        *value = TrackedValue::Exact(top | (low.lo & 0xFFFF));
      } else if (low.kind == Kind::kRange && low.hi <= 0xFFFF) {
        *value = TrackedValue::Range(top | low.lo, top | low.hi);
      } else {
        *value = TrackedValue::Unknown();
      }
      return true;
    }
    case Alu::kField: {
      const TrackedValue field = Field(b, c.lsb, c.width);
      *value = c.rn >= 0 ? Add(a, field) : field;
      return true;
    }
    case Alu::kBounded: *value = TrackedValue::Range(0, c.imm); return true;
    case Alu::kLiteral:
      if (!literal) return false;
      *value = TrackedValue::Exact(*literal);
      return true;
    case Alu::kNone: return false;
  }
  return false;
}

void BlockValues::Step(const Op& op, bool conditional, const uint32_t* literal) {
  // The base written back, from the registers before the instruction.
  const TrackedValue base_after =
      op.mem.writeback ? AddConst(regs_[op.mem.base], static_cast<uint32_t>(op.mem.writeback_offset))
                       : TrackedValue::Unknown();
  if (op.kind == OpKind::kFp) {
    Forget(op.fp_core_writes & kAllButPc);
  } else if (!op.Classified()) {
    Forget(kAllButPc);  // not classified: it may write anything
    return;
  } else {
    TrackedValue value;
    const bool evaluated = Evaluate(op, literal, &value);
    // What it writes and is not followed (loaded registers among them).
    Forget(op.writes & kAllButPc);
    if (evaluated) Set(op.compute.rd, value, conditional);
  }
  if (op.mem.writeback) Set(op.mem.base, base_after, conditional);
}

}  // namespace lockin::board
