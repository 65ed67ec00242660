// The timing's second job: the data reads from flash of each block,
// planned from its code and the registers at its entry, seen as they run
// where only the registers tell, and charged with their wait states.
#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "engine.h"
#include "timing.h"

namespace lockin::board {

bool Timing::PlanFlashReads(TimedBlock& block) {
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
  bool hooks_needed = block.run.loads_when_run && !block.run.load_hooks_set;
  const uint32_t clear = RegistersClearOfFlash(block);
  if (clear == block.reach_registers && !hooks_needed && ShiftedClearOfFlash(block)) {
    for (const BlockCost::KnownRead& r : block.known_flash_reads) {
      plan.push_back({r.index, r.address});
    }
    return true;
  }
  for (const uint32_t i : block.flash_loads) {
    const Instruction& in = block.instructions[i];
    if (block.WhenRun(i)) continue;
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
    block.run.reaches_flash.resize(block.instructions.size());
    block.run.reaches_flash[i] = true;
    block.run.loads_when_run = true;
    block.run.load_hooks_set = false;
    hooks_needed = true;
  }
  if (hooks_needed) plan.resize(planned_before);
  return !hooks_needed;
}

uint32_t Timing::RegistersClearOfFlash(const BlockCost& block) const {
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
  return clear;
}

bool Timing::ShiftedClearOfFlash(const TimedBlock& block) const {
  for (const uint32_t i : block.shifted_flash_loads) {
    const Instruction& in = block.instructions[i];
    if (block.WhenRun(i)) continue;  // hooked instead
    uint32_t lo;
    if (!KnownAddress(in, &lo)) return false;
    bool clear = true;
    ForEachEngineAccess(in, lo, [&](uint32_t a) { clear &= !ReadsFlash(a); });
    if (!clear) return false;
  }
  return true;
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
  const auto i = static_cast<uint32_t>(it - ins.begin());
  // Another block holding this instruction may have planned it already.
  if (!current_->WhenRun(i)) return;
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
  auto unhook = [&](TimedBlock& block) {
    if (!block.run.load_hooks_set) return;
    for (const uint32_t i : block.flash_loads) {
      if (block.WhenRun(i) && std::binary_search(addresses.begin(), addresses.end(),
                                                 block.instructions[i].address)) {
        block.run.load_hooks_set = false;
        return;
      }
    }
  };
  for (const auto& [key, block] : blocks_) unhook(*block);
  for (const auto& [key, rest] : rests_) unhook(*rest);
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

}  // namespace lockin::board
