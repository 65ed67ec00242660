// Time on the core: the cycle and instruction counts, charged per
// translated block from the cycle model (cycle_model.h), with the branch
// refill between blocks and the flash line left open across them; the
// cycle and instruction of each register access inside a block; the wait
// states of data reads from flash.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <unordered_map>

#include "cycle_model.h"
#include "flash_pwr.h"

namespace lockin::board {

class Engine;

class Timing {
 public:
  explicit Timing(Engine& engine);

  // The flash interface whose ACR.LATENCY sets the wait states of each
  // flash line opened; without one, flash has none.
  void ReadWaitStatesFrom(const Flash& flash) { flash_ = &flash; }

  // Core reset: no time, no block, no flash line open.
  void Reset();
  // New code: forget the blocks' costs.
  void ForgetCosts() {
    split_.reset();
    rests_.clear();
    blocks_.clear();
  }

  uint64_t Cycles() const { return cycles_; }
  uint64_t Instructions() const { return instructions_; }
  // Data reads from flash since reset, PC-relative literals included.
  uint64_t FlashDataReads() const { return flash_data_reads_; }
  void AddCycles(uint64_t cycles) { cycles_ += cycles; }

  // The cost of the block at `address`, decoded once. Right after a stop
  // inside a block (TruncateBlockAt), the engine's new block from there is
  // the rest of the old one and costs what that rest cost in it (loads and
  // stores pipelined with those before them), so that stepping or stopping
  // at breakpoints costs what running costs.
  const BlockCost& Lookup(uint32_t address, uint32_t size);
  // The cycle a block at `address` starts: after the refill when the block
  // before ended in a branch taken to it.
  uint64_t EntryCycle(uint32_t address) const;
  // The run stops at a block's entry: the refill is charged now, not again
  // when the block runs after all.
  void StopAtEntry(uint64_t entry);

  // A block runs: Enter makes it current at `entry`, Charge adds its cost.
  void Enter(const BlockCost& block, uint64_t entry);
  void Charge(uint32_t address, const BlockCost& block);
  // No block is current (the engine stopped or an exception moved the PC);
  // Restart also forgets the branch, so the next block pays no refill.
  void EndBlock() { current_ = nullptr; }
  void Restart() {
    no_refill_ = true;
    current_ = nullptr;
    split_.reset();
  }
  // Only the instructions of the current block before `pc` ran (the run
  // stopped inside it): the rest is taken back. False when `pc` is not an
  // instruction of the current block.
  bool TruncateBlockAt(uint32_t pc);
  // Whether a block at `address` would be the rest of the block the run
  // stopped in: the run would not be at a block boundary there.
  bool ResumesInside(uint32_t address) const {
    return split_ && split_->block->instructions[split_->index].address == address;
  }

  // The instruction and cycle of an access to `address` in the current block
  // (outside a block: the PC and the cycle now).
  void LocateAccess(uint32_t address, bool write, uint32_t* pc, uint64_t* cycle);
  // The current block's instruction at `address`, or nullptr.
  const Instruction* InstructionAt(uint32_t address) const;
  // The bytes a load or store with a base register touches, from the
  // registers as they are before it runs.
  void AccessRange(const Instruction& in, uint32_t* lo, uint32_t* span) const;
  // The same with the registers read through `reg` (core register number).
  template <typename RegisterValue>
  static void AccessRange(const Instruction& in, RegisterValue&& reg, uint32_t* lo,
                          uint32_t* span) {
    const uint32_t base = in.base_reg == 15 ? ((in.address + 4) & ~3u) : reg(in.base_reg);
    *lo = base;
    if (in.index_reg >= 0) {
      *lo += reg(in.index_reg) << in.index_shift;
    } else if (!in.post_indexed) {
      *lo += static_cast<uint32_t>(in.offset);
    }
    *span = 4u * (in.multi_count ? in.multi_count : 1);
    if (in.decrement_before) *lo = base - *span;
  }
  // A data read from flash at `address`.
  void FlashRead(uint32_t address);
  // The vector fetch of an exception entry leaves its flash line open.
  void OpenFlashLineAt(uint32_t address);

  // For the idle skipper: the flash line open now, whether the current block
  // was reached by a taken backward branch, and a jump forward in time.
  uint32_t OpenFlashLine() const { return open_flash_line_; }
  bool ReachedBackward(uint32_t address) const {
    return address <= previous_address_ && !no_refill_;
  }
  void Skip(uint64_t cycles, uint64_t instructions);
  // A sleeping core: time passes to `cycle` without instructions.
  void SleepUntil(uint64_t cycle) {
    cycles_ = cycles_ > cycle ? cycles_ : cycle;
    no_refill_ = true;
  }

 private:
  int MatchAccess(uint32_t address, bool write);
  // `block`, or the rest of the block the run stopped in when it is that.
  const BlockCost& Rest(const BlockCost& block);
  // `rest`'s costs as the instructions from `index` on cost in `whole`.
  const BlockCost& RestOf(const BlockCost& whole, uint32_t index, const BlockCost& rest);
  // Asked for every block: inline.
  uint32_t FlashLatency() const { return flash_ ? flash_->Latency() : 0; }

  Engine& engine_;
  const Flash* flash_ = nullptr;
  uint64_t cycles_ = 0;
  uint64_t instructions_ = 0;
  uint64_t flash_data_reads_ = 0;
  std::unordered_map<uint64_t, std::unique_ptr<BlockCost>> blocks_;
  // Where the run last stopped inside a block, and the rests of blocks.
  struct Split {
    const BlockCost* block;
    uint32_t index;
  };
  std::optional<Split> split_;
  std::map<std::pair<const BlockCost*, uint32_t>, std::unique_ptr<BlockCost>> rests_;

  // The block being executed.
  const BlockCost* current_ = nullptr;
  uint64_t current_entry_cycle_ = 0;
  uint64_t current_entry_instructions_ = 0;
  uint32_t current_first_open_ = 0;  // 1 when the block's first fetch opened a line
  uint32_t match_index_ = 0;
  // The address the last matched instruction made its last access to: an
  // instruction of several accesses (LDM, LDRD) makes them upwards.
  uint64_t match_address_ = UINT64_MAX;
  // Flash data reads of the current block: the wait states they added, and
  // the last reading instruction with its line and the refetch it charged.
  uint64_t current_flash_read_waits_ = 0;
  uint32_t flash_read_index_ = UINT32_MAX;
  uint32_t flash_read_line_ = 0;
  int64_t flash_read_refetch_ = 0;
  // For the branch refill of the previous block.
  bool previous_ends_in_branch_ = false;
  uint32_t previous_fall_through_ = 0;
  uint32_t previous_address_ = 0;
  bool no_refill_ = true;
  uint32_t open_flash_line_ = UINT32_MAX;
  uint32_t line_before_current_ = UINT32_MAX;
};

}  // namespace lockin::board
