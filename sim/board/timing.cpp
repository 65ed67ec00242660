#include "timing.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "engine.h"

namespace lockin::board {

namespace {

// Unicorn's register id of core register n (R13-R15 are not after R12).
int CoreRegisterId(int n) {
  if (n < 13) return UC_ARM_REG_R0 + n;
  return n == 13 ? UC_ARM_REG_SP : n == 14 ? UC_ARM_REG_LR : UC_ARM_REG_PC;
}

}  // namespace

Timing::Timing(Engine& engine) : engine_(engine) {}


void Timing::Reset() {
  pending_.clear();
  pending_next_ = 0;
  predicted_.clear();
  observed_.clear();
  cycles_ = 0;
  instructions_ = 0;
  flash_data_reads_ = 0;
  current_ = nullptr;
  no_refill_ = true;
  open_flash_line_ = UINT32_MAX;
}

bool Timing::CostsCurrent() const { return engine_.CodeWrittenAt() <= costs_since_; }

void Timing::DropCosts() {
  SettleFlashReads(UINT32_MAX);
  current_ = nullptr;
  split_.reset();
  rests_.clear();
  blocks_.clear();
  costs_since_ = engine_.Generation();
}

const BlockCost& Timing::Lookup(uint32_t address, uint32_t size) {
  if (!CostsCurrent()) DropCosts();
  const uint64_t key = (static_cast<uint64_t>(address) << 16) | size;
  looked_up_split_.reset();
  auto it = blocks_.find(key);
  if (it != blocks_.end()) return Rest(*it->second);
  std::vector<uint8_t> code(size + 2);
  engine_.ReadOrFail(address, code.data(), size, "reading a block's code");
  // The engine may start a block inside an IT block begun before it (a
  // return into one, a block cut at a page): when the halfwords before it
  // could hold an IT, its first instructions may not run.
  uint32_t maybe_conditional = 0;
  for (uint32_t back = 2; back <= 16 && back <= address; back += 2) {
    uint16_t half = 0;
    if (engine_.Read(address - back, &half, 2) && Decode(address - back, half, 0).it_count != 0) {
      maybe_conditional = 4;
    }
  }
  auto read_literal = [this](uint32_t at, uint32_t* word) { return engine_.Read(at, word, 4); };
  auto block = std::make_unique<BlockCost>(
      CostBlock(address, code.data(), size, maybe_conditional, read_literal));
  const BlockCost& ref = *block;
  blocks_.emplace(key, std::move(block));
  return Rest(ref);
}

const BlockCost& Timing::Rest(const BlockCost& block) {
  if (!split_) return block;
  const Split split = *split_;
  split_.reset();
  looked_up_split_ = split;
  const auto& whole = split.block->instructions;
  if (block.instructions.size() != whole.size() - split.index) return block;
  for (size_t j = 0; j < block.instructions.size(); ++j) {
    if (block.instructions[j].address != whole[split.index + j].address) return block;
  }
  return RestOf(*split.block, split.index, block);
}

const BlockCost& Timing::RestOf(const BlockCost& whole, uint32_t index, const BlockCost& rest) {
  auto& cached = rests_[{&whole, index}];
  if (!cached) {
    cached = std::make_unique<BlockCost>(rest);
    BlockCost& r = *cached;
    uint32_t sum = 0;
    for (size_t j = 0; j < r.instructions.size(); ++j) {
      r.instructions[j].cycles = whole.instructions[index + j].cycles;
      r.prefix_cycles[j] = sum;
      sum += r.instructions[j].cycles;
    }
    r.base_cycles = sum;
  }
  return *cached;
}

uint64_t Timing::EntryCycle(uint32_t address) const {
  const bool refill = !no_refill_ && previous_ends_in_branch_ && address != previous_fall_through_;
  return cycles_ + (refill ? kBranchRefillCycles : 0);
}

void Timing::StopAtEntry(uint64_t entry) {
  cycles_ = entry;
  no_refill_ = true;
}

void Timing::Enter(const BlockCost& block, uint64_t entry) {
  cycles_ = entry;
  current_ = &block;
  current_entry_cycle_ = entry;
  current_entry_instructions_ = instructions_;
  current_flash_read_waits_ = 0;
  flash_read_index_ = UINT32_MAX;
  flash_read_refetch_ = 0;
  match_index_ = 0;
  load_cursor_ = 0;
  store_cursor_ = 0;
  match_address_ = UINT64_MAX;
}

bool Timing::PlanFlashReads(const BlockCost& block) {
  pending_.clear();
  pending_next_ = 0;
  entry_known_ = 0;
  if (block.flash_loads.empty() || watch_ == FlashReadWatch::kMemoryHook) return true;
  // Asked for at every entry of such a block: the set bits only.
  if (block.entry_registers && ReadCoreRegisters(block.entry_registers, entry_values_)) {
    entry_known_ = block.entry_registers;
  }
  std::vector<PendingRead>& plan = watch_ == FlashReadWatch::kBoth ? predicted_ : pending_;
  const size_t planned_before = plan.size();
  bool hooks_needed = block.flash_loads_when_run && !block.load_hooks_set;
  // The registers whose loads all stay clear of flash now.
  uint32_t clear = 0;
  for (const BlockCost::EntryReach& r : block.entry_reaches) {
    const int64_t base = entry_values_[r.reg];
    const int64_t first = base + r.first, last = base + r.last;
    if ((entry_known_ & (1u << r.reg)) && first >= static_cast<int64_t>(kFlashSize) &&
        last <= static_cast<int64_t>(UINT32_MAX) &&
        (last < static_cast<int64_t>(kFlashBase) ||
         first >= static_cast<int64_t>(kFlashBase + kFlashSize))) {
      clear |= 1u << r.reg;
    }
  }
  // The shifted ones, each from its register (they seldom reach flash).
  bool shifted_clear = true;
  for (const uint32_t i : block.shifted_flash_loads) {
    const Instruction& in = block.instructions[i];
    if (in.flash_reach != Instruction::FlashReach::kAtEntry) continue;  // hooked instead
    uint32_t lo;
    if (!KnownAddress(in, &lo)) {
      shifted_clear = false;
      break;
    }
    ForEachEngineAccess(in, lo, [&](uint32_t a) { shifted_clear &= !ReadsFlash(a); });
  }
  if (clear == block.reach_registers && !hooks_needed && shifted_clear) {
    for (const BlockCost::KnownRead& r : block.known_flash_reads) {
      plan.push_back({r.index, r.address});
    }
    return true;
  }
  for (const uint32_t i : block.flash_loads) {
    const Instruction& in = block.instructions[i];
    if (in.flash_reach == Instruction::FlashReach::kWhenRun) continue;
    if (in.flash_reach == Instruction::FlashReach::kAtEntry &&
        in.address_form.kind == TrackedValue::Kind::kEntry &&
        (clear & (1u << in.address_form.reg))) {
      continue;
    }
    uint32_t lo;
    if (KnownAddress(in, &lo)) {
      ForEachEngineAccess(in, lo, [&](uint32_t a) {
        if (ReadsFlash(a)) plan.push_back({i, a});
      });
      continue;
    }
    // A range from a register at entry that may reach flash: the load must
    // be seen as it runs from now on.
    in.flash_reach = Instruction::FlashReach::kWhenRun;
    block.flash_loads_when_run = true;
    block.load_hooks_set = false;
    hooks_needed = true;
  }
  if (hooks_needed) plan.resize(planned_before);
  return !hooks_needed;
}

bool Timing::ReadCoreRegisters(uint32_t registers, uint32_t* file) const {
  int ids[16];
  void* places[16];
  int n = 0;
  for (uint32_t m = registers; m != 0; m &= m - 1) {
    const int r = std::countr_zero(m);
    ids[n] = CoreRegisterId(r);
    places[n++] = &file[r];
  }
  return engine_.ReadRegsInto(ids, places, n);
}

bool Timing::KnownAddress(const Instruction& in, uint32_t* lo) const {
  const TrackedValue& f = in.address_form;
  if (f.IsExact()) {
    *lo = f.lo;
    return true;
  }
  // A range of offsets is no address: such a load is seen as it runs.
  if (((f.kind == TrackedValue::Kind::kEntry && f.lo == f.hi) ||
       f.kind == TrackedValue::Kind::kShiftedEntry) &&
      (entry_known_ & (1u << f.reg))) {
    *lo = f.FromEntry(entry_values_[f.reg]);
    return true;
  }
  return false;
}

void Timing::SettleSlowly(uint32_t index, bool drop_rest) {
  while (pending_next_ < pending_.size() && pending_[pending_next_].index < index) {
    const PendingRead& r = pending_[pending_next_++];
    ++flash_data_reads_;
    ChargeFlashRead(static_cast<int>(r.index), r.address);
  }
  if (drop_rest) {
    pending_.clear();
    pending_next_ = 0;
  }
  if (watch_ != FlashReadWatch::kBoth || (index != UINT32_MAX && !drop_rest)) return;
  if (drop_rest) {
    std::erase_if(predicted_, [&](const PendingRead& r) { return r.index >= index; });
  }
  CompareReads();
}

void Timing::CompareReads() {
  std::stable_sort(predicted_.begin(), predicted_.end(),
                   [](const PendingRead& a, const PendingRead& b) { return a.index < b.index; });
  const bool same =
      predicted_.size() == observed_.size() &&
      std::equal(predicted_.begin(), predicted_.end(), observed_.begin(),
                 [](const PendingRead& a, const PendingRead& b) {
                   return a.index == b.index && a.address == b.address;
                 });
  if (!same) {
    const uint32_t at = current_ && !current_->instructions.empty()
                            ? current_->instructions[0].address
                            : 0;
    Miss("flash reads of the block at " + std::to_string(at) + ": predicted " +
         std::to_string(predicted_.size()) + ", seen " + std::to_string(observed_.size()));
  }
  predicted_.clear();
  observed_.clear();
}

void Timing::Miss(std::string what) {
  if (prediction_misses_++ == 0) first_prediction_miss_ = std::move(what);
}

void Timing::SettleFlashReadsBefore(uint32_t pc) {
  if (!current_) return;
  const auto& ins = current_->instructions;
  for (uint32_t i = 0; i < ins.size(); ++i) {
    if (ins[i].address == pc) {
      SettleFlashReads(i, true);
      return;
    }
  }
}

void Timing::LoadRuns(uint32_t address) {
  if (!current_ || watch_ == FlashReadWatch::kMemoryHook) return;
  const auto& ins = current_->instructions;
  const auto it = std::lower_bound(
      ins.begin(), ins.end(), address,
      [](const Instruction& in, uint32_t a) { return in.address < a; });
  if (it == ins.end() || it->address != address) return;
  // Another block holding this instruction may have planned it already.
  if (it->flash_reach != Instruction::FlashReach::kWhenRun) return;
  const auto i = static_cast<uint32_t>(it - ins.begin());
  SettleFlashReads(i);
  // The base and the index in one engine call.
  int ids[2];
  int n = 0;
  if (it->mem.base >= 0 && it->mem.base != 15) ids[n++] = CoreRegisterId(it->mem.base);
  if (it->mem.index >= 0) ids[n++] = CoreRegisterId(it->mem.index);
  uint32_t values[2] = {};
  engine_.ReadRegs(ids, values, n);
  uint32_t lo, span;
  AccessRange(
      *it, [&](int r) { return r == it->mem.base ? values[0] : values[n - 1]; }, &lo, &span);
  ForEachEngineAccess(*it, lo, [&](uint32_t a) {
    if (!ReadsFlash(a)) return;
    if (watch_ == FlashReadWatch::kBoth) {
      predicted_.push_back({i, a});
    } else {
      ++flash_data_reads_;
      ChargeFlashRead(static_cast<int>(i), a);
    }
  });
}

void Timing::LoadHooksRemoved(const std::vector<uint32_t>& addresses) {
  if (addresses.empty()) return;
  auto unhook = [&](const BlockCost& block) {
    if (!block.load_hooks_set) return;
    for (const uint32_t i : block.flash_loads) {
      const Instruction& in = block.instructions[i];
      if (in.flash_reach == Instruction::FlashReach::kWhenRun &&
          std::binary_search(addresses.begin(), addresses.end(), in.address)) {
        block.load_hooks_set = false;
        return;
      }
    }
  };
  for (const auto& [key, block] : blocks_) unhook(*block);
  for (const auto& [key, rest] : rests_) unhook(*rest);
}

void Timing::Charge(uint32_t address, const BlockCost& block) {
  uint64_t cost = block.base_cycles;
  current_first_open_ = 0;
  line_before_current_ = open_flash_line_;
  if (block.in_flash) {
    current_first_open_ = open_flash_line_ != block.first_fetch_line ? 1 : 0;
    const uint32_t opens = block.flash_line_opens + current_first_open_;
    cost += static_cast<uint64_t>(opens) * FlashLatency();
    open_flash_line_ = block.last_line;
  }
  cycles_ += cost;
  instructions_ += block.instruction_count;
  previous_ends_in_branch_ = block.ends_in_branch;
  previous_fall_through_ = block.fall_through;
  previous_address_ = address;
  no_refill_ = false;
}

void Timing::Skip(uint64_t cycles, uint64_t instructions) {
  cycles_ += cycles;
  instructions_ += instructions;
  current_entry_cycle_ = cycles_;
  current_entry_instructions_ = instructions_;
}

bool Timing::TruncateBlockAt(uint32_t pc) {
  if (!current_) return false;
  const auto& ins = current_->instructions;
  size_t i = 0;
  while (i < ins.size() && ins[i].address != pc) ++i;
  if (i >= ins.size()) return false;
  SettleFlashReads(static_cast<uint32_t>(i), true);
  // The opens of the fetches before instruction i (its own did not happen).
  const uint64_t waits =
      current_->in_flash && i > 0
          ? static_cast<uint64_t>(current_->prefix_line_opens[i] + current_first_open_) *
                FlashLatency()
          : 0;
  cycles_ = current_entry_cycle_ + current_->prefix_cycles[i] + waits + current_flash_read_waits_;
  instructions_ = current_entry_instructions_ + i;
  if (current_->in_flash && i == 0) {
    open_flash_line_ = line_before_current_;
  } else if (current_->in_flash) {
    // The line of the instruction before's last fetch, or of its literal.
    const Instruction& before = ins[i - 1];
    open_flash_line_ = before.literal_address != 0 && IsFlashAddress(before.literal_address)
                           ? before.literal_address / kFlashLineBytes
                           : (before.address + before.size - 2) / kFlashLineBytes;
  }
  // The next block starts at `pc`, reached by falling through, and is the
  // rest of this one.
  split_ = Split{current_, static_cast<uint32_t>(i)};
  no_refill_ = true;
  current_ = nullptr;
  return true;
}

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

// A data read from flash through a register pointer (PC-relative literals
// are costed with their block). With prefetch and caches off the flash
// interface holds one open 128-bit line for fetches and data alike: a read
// of another line pays the wait states, and so does the next fetch, which
// must open the code line again; the block's own costing assumed that line
// still open.
void Timing::FlashRead(uint32_t address) {
  ++flash_data_reads_;
  const int i = MatchAccess(address, false);
  if (watch_ == FlashReadWatch::kBoth) {
    if (!current_) Miss("a flash read outside any block at " + std::to_string(address));
    observed_.push_back({static_cast<uint32_t>(i), address});
  }
  ChargeFlashRead(i, address);
}

void Timing::ChargeFlashRead(int i, uint32_t address) {
  const uint32_t line = (address | kFlashBase) / kFlashLineBytes;
  const uint32_t latency = FlashLatency();
  if (!current_ || !current_->in_flash || i < 0) {
    if (line != open_flash_line_) {
      cycles_ += latency;
      current_flash_read_waits_ += latency;
    }
    open_flash_line_ = line;
    return;
  }
  const Instruction& in = current_->instructions[static_cast<size_t>(i)];
  if (in.literal_address != 0) return;
  const uint32_t code_line = (in.address + in.size - 2) / kFlashLineBytes;
  const bool again = flash_read_index_ == static_cast<uint32_t>(i);
  const uint32_t before = again ? flash_read_line_ : code_line;
  int64_t waits = line != before ? latency : 0;
  if (again) waits -= flash_read_refetch_;  // the refetch follows the last read only
  flash_read_refetch_ = 0;
  if (static_cast<uint32_t>(i) + 1 < current_->instructions.size()) {
    const uint32_t next_line = current_->instructions[i + 1].address / kFlashLineBytes;
    const int64_t refetch =
        (next_line != line ? 1 : 0) - (next_line != code_line ? 1 : 0);
    flash_read_refetch_ = refetch * latency;
    waits += flash_read_refetch_;
  } else {
    open_flash_line_ = line;  // the next block's first fetch meets it
  }
  flash_read_index_ = static_cast<uint32_t>(i);
  flash_read_line_ = line;
  cycles_ = static_cast<uint64_t>(static_cast<int64_t>(cycles_) + waits);
  current_flash_read_waits_ = static_cast<uint64_t>(
      static_cast<int64_t>(current_flash_read_waits_) + waits);
}

void Timing::OpenFlashLineAt(uint32_t address) {
  if (IsFlashAddress(address) || address < kFlashSize) {
    open_flash_line_ = (address | kFlashBase) / kFlashLineBytes;
  }
}

}  // namespace lockin::board
