// What the loads and stores of a block address, as far as the block's own
// instructions tell: register values followed from the block's entry
// through the moves, adds, masks and shifts that build addresses, as an
// exact value, a range, or a register's value at entry plus a constant.
// Anything else is unknown. The timing model uses this to find the data
// reads from flash, and the instruction of a register access, without
// asking the engine for registers.
#pragma once

#include <cstdint>

namespace lockin::board {

struct Op;

// A 32-bit value: unknown, within [lo, hi] (exact when lo == hi), or the
// value register `reg` had at the block's entry plus an offset: lo (mod
// 2^32) when lo == hi, else one in [lo, hi] read as signed, not wrapping;
// or (kShiftedEntry) that value shifted right by `right` (arithmetically
// when `arithmetic`), then left by `left`, plus lo (mod 2^32; lo == hi),
// as a table index scaled from a register is.
struct TrackedValue {
  enum class Kind : uint8_t { kUnknown, kRange, kEntry, kShiftedEntry };
  Kind kind = Kind::kUnknown;
  int8_t reg = -1;
  uint32_t lo = 0, hi = 0;
  uint8_t right = 0, left = 0;
  bool arithmetic = false;

  static TrackedValue Unknown() { return {}; }
  static TrackedValue Exact(uint32_t v) { return {Kind::kRange, -1, v, v}; }
  static TrackedValue Range(uint32_t lo, uint32_t hi) { return {Kind::kRange, -1, lo, hi}; }
  static TrackedValue Entry(int reg, uint32_t offset) {
    return {Kind::kEntry, static_cast<int8_t>(reg), offset, offset};
  }
  static TrackedValue ShiftedEntry(int reg, uint32_t right, bool arithmetic, uint32_t left,
                                   uint32_t offset) {
    return {Kind::kShiftedEntry, static_cast<int8_t>(reg), offset, offset,
            static_cast<uint8_t>(right), static_cast<uint8_t>(left), arithmetic};
  }
  bool IsExact() const { return kind == Kind::kRange && lo == hi; }
  // A kEntry (exact offset) or kShiftedEntry value, from its register's
  // value at entry.
  uint32_t FromEntry(uint32_t entry) const {
    const uint32_t shifted =
        arithmetic ? static_cast<uint32_t>(static_cast<int32_t>(entry) >> right) : entry >> right;
    return (shifted << left) + lo;
  }
  bool operator==(const TrackedValue&) const = default;
};

// Follows the core registers through one block, instruction by instruction.
class BlockValues {
 public:
  BlockValues();
  // The lowest address `op` accesses (as AddressSum gives it), from the
  // registers as they are before it runs.
  TrackedValue AddressOf(const Op& op) const;
  // `op` runs (conditionally: it may also not run); `literal` the word a
  // literal load reads, when it is known.
  void Step(const Op& op, bool conditional, const uint32_t* literal = nullptr);
  const TrackedValue& Reg(int n) const { return regs_[n]; }
  // Every core register (but PC) an instruction stepped so far may have
  // written, bit n = rn.
  uint32_t MayHaveWritten() const { return written_; }

 private:
  void Set(int n, TrackedValue v, bool conditional);
  void Forget(uint32_t mask);
  // The value `op` leaves in its destination, when it is one of the moves
  // and arithmetic followed (`literal` for a literal load); false else.
  bool Evaluate(const Op& op, const uint32_t* literal, TrackedValue* value) const;
  TrackedValue regs_[16];
  uint32_t written_ = 0;
};

}  // namespace lockin::board
