#include "timing.h"

#include <memory>
#include <utility>
#include <vector>

#include "engine.h"

namespace lockin::board {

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

TimedBlock& Timing::Lookup(uint32_t address, uint32_t size) {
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
  auto block = std::make_unique<TimedBlock>(
      CostBlock(address, code.data(), size, maybe_conditional, read_literal));
  TimedBlock& ref = *block;
  blocks_.emplace(key, std::move(block));
  return Rest(ref);
}

TimedBlock& Timing::Rest(TimedBlock& block) {
  if (!split_) return block;
  const Split split = *split_;
  split_.reset();
  looked_up_split_ = split;
  const auto& whole = split.block->instructions;
  if (block.instructions.size() != whole.size() - split.index) return block;
  for (size_t j = 0; j < block.instructions.size(); ++j) {
    if (block.instructions[j].address != whole[split.index + j].address) return block;
  }
  TimedBlock& rest = RestOf(*split.block, split.index, block);
  rest_ = &rest;
  rest_latency_ = split.latency;
  return rest;
}

TimedBlock& Timing::RestOf(const TimedBlock& whole, uint32_t index, const TimedBlock& rest) {
  auto& cached = rests_[{&whole, index}];
  if (!cached) {
    cached = std::make_unique<TimedBlock>(rest);
    TimedBlock& r = *cached;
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

void Timing::Enter(const TimedBlock& block, uint64_t entry) {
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

void Timing::Charge(uint32_t address, const BlockCost& block) {
  uint64_t cost = block.base_cycles;
  current_first_open_ = 0;
  line_before_current_ = open_flash_line_;
  if (block.in_flash) {
    current_first_open_ = open_flash_line_ != block.first_fetch_line ? 1 : 0;
    const uint32_t opens = block.flash_line_opens + current_first_open_;
    current_latency_ = &block == rest_ ? rest_latency_ : FlashLatency();
    cost += static_cast<uint64_t>(opens) * current_latency_;
    open_flash_line_ = block.last_line;
  }
  rest_ = nullptr;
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
                current_latency_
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
  split_ = Split{current_, static_cast<uint32_t>(i), current_latency_};
  no_refill_ = true;
  current_ = nullptr;
  return true;
}

void Timing::OpenFlashLineAt(uint32_t address) {
  if (IsFlashAddress(address) || address < kFlashSize) {
    open_flash_line_ = (address | kFlashBase) / kFlashLineBytes;
  }
}

}  // namespace lockin::board
