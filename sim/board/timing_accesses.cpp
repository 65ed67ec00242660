// The timing's third job: each register access placed on the load or
// store of the current block that made it, with its cycle.
#include <bit>
#include <string>
#include <vector>

#include "engine.h"
#include "timing.h"

namespace lockin::board {

const Instruction* Timing::InstructionAt(uint32_t address) const {
  if (!current_) return nullptr;
  for (const Instruction& in : current_->instructions) {
    if (in.address == address) return &in;
  }
  return nullptr;
}

void Timing::AccessRange(const Instruction& in, uint32_t* lo, uint32_t* span) const {
  AccessRange(
      in, [this](int n) { return engine_.Reg(CoreRegisterId(n)); }, lo, span);
}

void Timing::CheckMatch(uint32_t address, bool write, int matched) {
  // Every candidate from the first, each from the registers as they are
  // now: what neither the cursor, the forms nor the registers read at once
  // may change.
  int by_registers = -1;
  for (const BlockCost::AccessCandidate& c : Candidates(write)) {
    if (c.index < match_index_) continue;
    uint32_t lo, span;
    if (IsLastMatched(c)) {
      if (!c.several || address <= match_address_) continue;
      lo = match_lo_;
      span = c.span;
    } else {
      AccessRange(current_->instructions[c.index], &lo, &span);
    }
    if (address >= lo && address < lo + span) {
      by_registers = static_cast<int>(c.index);
      break;
    }
  }
  if (matched != by_registers) {
    Miss("the instruction of the access to " + std::to_string(address) + ": predicted " +
         std::to_string(matched) + ", registers say " + std::to_string(by_registers));
  }
}

inline int Timing::Match(uint32_t address, bool write, uint32_t from, uint32_t* lo) const {
  const auto& candidates = Candidates(write);
  uint32_t k = from;
  // Each instruction is a candidate once, in program order: only the first
  // from the cursor on can be the last matched one.
  if (k < candidates.size() && IsLastMatched(candidates[k])) {
    const BlockCost::AccessCandidate& c = candidates[k];
    if (c.several && address > match_address_ && address >= match_lo_ &&
        address < match_lo_ + c.span) {
      *lo = match_lo_;
      return static_cast<int>(k);
    }
    ++k;
  }
  for (; k < candidates.size(); ++k) {
    const BlockCost::AccessCandidate& c = candidates[k];
    uint32_t at;  // a local: `lo` might alias this object's fields
    if (!FormAddress(c, &at)) return MatchByRegisters(address, write, k, lo);
    if (address >= at && address < at + c.span) {
      *lo = at;
      return static_cast<int>(k);
    }
  }
  return -1;
}

[[gnu::always_inline]] inline const BlockCost::AccessCandidate* Timing::MatchCandidate(
    uint32_t address, bool write) {
  // The engine does not keep the PC per instruction inside a block; find the
  // load or store of the current block that addresses `address`, from its
  // address form where the block's code tells it, else from the registers
  // (which do not change during the access: each is read once).
  uint32_t& cursor = write ? store_cursor_ : load_cursor_;
  uint32_t lo = 0;
  const int k = Match(address, write, cursor, &lo);
  const BlockCost::AccessCandidate* c =
      k < 0 ? nullptr : &Candidates(write)[static_cast<uint32_t>(k)];
  if (watch_ == FlashReadWatch::kBoth) {
    CheckMatch(address, write, c ? static_cast<int>(c->index) : -1);
  }
  if (c) {
    // The matched instruction only moves on in a block: the candidates
    // before it are passed once, not at every access.
    cursor = static_cast<uint32_t>(k);
    (write ? load_cursor_ : store_cursor_) = c->other_from;
    match_index_ = c->index;
    match_address_ = address;
    match_lo_ = lo;
  }
  return c;
}

int Timing::MatchAccess(uint32_t address, bool write) {
  if (!current_) return -1;
  const BlockCost::AccessCandidate* c = MatchCandidate(address, write);
  return c ? static_cast<int>(c->index) : -1;
}

int Timing::MatchByRegisters(uint32_t address, bool write, uint32_t from, uint32_t* lo) const {
  const auto& candidates = Candidates(write);
  // Every register a candidate's range may need, in one engine call.
  const BlockCost::CandidateRegisters& needs =
      write ? current_->store_registers : current_->load_registers;
  const uint32_t wanted =
      needs.unformed | ((needs.entry_sources & ~entry_known_) ? needs.entry_formed : 0u);
  uint32_t regs[16] = {};
  if (wanted != 0 && !ReadCoreRegisters(wanted, regs)) {
    for (uint32_t m = wanted; m != 0; m &= m - 1) {
      regs[std::countr_zero(m)] = engine_.Reg(CoreRegisterId(std::countr_zero(m)));
    }
  }
  // Match has passed the last matched instruction already.
  for (uint32_t k = from; k < candidates.size(); ++k) {
    const BlockCost::AccessCandidate& c = candidates[k];
    uint32_t at;
    if (!FormAddress(c, &at)) at = c.sum.From([&](int r) { return regs[r]; });
    if (address >= at && address < at + c.span) {
      *lo = at;
      return static_cast<int>(k);
    }
  }
  return -1;
}

void Timing::LocateAccess(uint32_t address, bool write, uint32_t* pc, uint64_t* cycle) {
  const BlockCost* block = current_;
  if (!block) {
    *cycle = cycles_;
    *pc = engine_.Reg(UC_ARM_REG_PC);
    return;
  }
  const BlockCost::AccessCandidate* c = MatchCandidate(address, write);
  // The flash reads before the access have happened (all of them when the
  // access is not matched: it is after those that are).
  SettleFlashReads(c ? c->index : UINT32_MAX);
  // Worked out in locals, stored once: the stores through `pc` and `cycle`
  // could otherwise alias this object's fields.
  uint64_t at = current_entry_cycle_ + current_flash_read_waits_;
  uint32_t where;
  if (c) {
    where = c->pc;
    at += block->prefix_cycles[c->index];
    if (block->in_flash) {
      at += static_cast<uint64_t>(block->prefix_line_opens[c->index] + current_first_open_) *
            FlashLatency();
    }
  } else {
    where = block->instructions.empty() ? 0 : block->instructions[0].address;
  }
  *pc = where;
  *cycle = at;
}

}  // namespace lockin::board
