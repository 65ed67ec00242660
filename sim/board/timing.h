// Time on the core, in three jobs: the cycle and instruction counts,
// charged per translated block from the cycle model (cycle_model.h), with
// the branch refill between blocks and the flash line left open across
// them (timing.cpp); the wait states of data reads from flash, planned
// from each block's code (timing_flash_reads.cpp); the cycle and
// instruction of each register access inside a block
// (timing_accesses.cpp).
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <unordered_map>

#include "cycle_model.h"
#include "flash.h"

namespace lockin::board {

class Engine;

// How the data reads from flash are found: predicted from each block's
// code (the registers at its entry, and an engine hook on the few loads
// whose address only the registers as they run tell); by an engine hook on
// every load, which makes each load slower in the engine; or by both, the
// hook's reads deciding the time and every difference between the two
// counted (a check of the prediction).
enum class FlashReadWatch { kPredicted, kMemoryHook, kBoth };

// A block's analysis with what running it has learnt: the loads whose
// range from a register at entry was found to reach flash, seen as they
// run from then on, and whether the engine hooks those loads.
struct TimedBlock : BlockCost {
  explicit TimedBlock(BlockCost cost) : BlockCost(std::move(cost)) {
    run.loads_when_run = flash_loads_when_run;
  }
  struct Run {
    bool loads_when_run = false;  // some load is seen as it runs
    bool load_hooks_set = false;  // the engine hooks those (set by the CPU)
    std::vector<bool> reaches_flash;  // by instruction: turned kWhenRun
  } run;
  bool WhenRun(uint32_t i) const {
    return instructions[i].flash_reach == Instruction::FlashReach::kWhenRun ||
           (i < run.reaches_flash.size() && run.reaches_flash[i]);
  }
};

class Timing {
 public:
  explicit Timing(Engine& engine);

  // The flash interface whose ACR.LATENCY sets the wait states of each
  // flash line opened; without one, flash has none.
  void ReadWaitStatesFrom(const Flash& flash) { flash_ = &flash; }

  // Core reset: no time, no block, no flash line open.
  void Reset();
  void SetFlashReadWatch(FlashReadWatch watch) { watch_ = watch; }
  FlashReadWatch flash_read_watch() const { return watch_; }
  // With kBoth: the reads and access matches the prediction got wrong, and
  // the first of them described.
  uint64_t PredictionMisses() const { return prediction_misses_; }
  const std::string& FirstPredictionMiss() const { return first_prediction_miss_; }

  uint64_t Cycles() const { return cycles_; }
  uint64_t Instructions() const { return instructions_; }
  // Data reads from flash since reset, PC-relative literals included.
  uint64_t FlashDataReads() const { return flash_data_reads_; }
  void AddCycles(uint64_t cycles) { cycles_ += cycles; }

  // The cost of the block at `address`, decoded once (until code is
  // written, as the engine's generation tells). Right after a stop
  // inside a block (TruncateBlockAt), the engine's new block from there is
  // the rest of the old one and costs what that rest cost in it (loads and
  // stores pipelined with those before them), so that stepping or stopping
  // at breakpoints costs what running costs.
  TimedBlock& Lookup(uint32_t address, uint32_t size);
  // The block looked up last will be looked up again before it runs: a
  // rest of a block stopped in stays one.
  void LookUpAgain() {
    if (looked_up_split_) split_ = looked_up_split_;
  }
  // The cycle a block at `address` starts: after the refill when the block
  // before ended in a branch taken to it.
  uint64_t EntryCycle(uint32_t address) const;
  // The run stops at a block's entry: the refill is charged now, not again
  // when the block runs after all.
  void StopAtEntry(uint64_t entry);

  // Before a block runs: its flash reads predicted from its code and the
  // registers its loads need. False when a load must be hooked in the
  // engine first (HookedLoads), to be seen as it runs: the block must be
  // translated again before it runs.
  bool PlanFlashReads(TimedBlock& block);
  // A block runs: Enter makes it current at `entry`, Charge adds its cost.
  void Enter(const TimedBlock& block, uint64_t entry);
  void Charge(uint32_t address, const BlockCost& block);
  // No block is current (the engine stopped or an exception moved the PC);
  // Restart also forgets the branch, so the next block pays no refill.
  void EndBlock() {
    SettleFlashReads(UINT32_MAX);
    current_ = nullptr;
  }
  void Restart() {
    SettleFlashReads(UINT32_MAX);
    no_refill_ = true;
    current_ = nullptr;
    split_.reset();
  }
  // The current block's predicted flash reads of the instructions before
  // `index` happen now; those from `index` on are dropped with `drop_rest`
  // (the block stopped there).
  void SettleFlashReads(uint32_t index, bool drop_rest = false) {
    if (pending_next_ < pending_.size() || watch_ == FlashReadWatch::kBoth) {
      SettleSlowly(index, drop_rest);
    }
  }
  // The block ends at the instruction at `pc`, which did not complete (a
  // fault): the flash reads predicted before it happen, the rest not.
  void SettleFlashReadsBefore(uint32_t pc);
  // A load whose address only the registers tell is about to run at
  // `address` (the engine's hook on it).
  void LoadRuns(uint32_t address);
  // The engine no longer hooks the loads at `addresses` (sorted): every
  // block that has one to be seen as it runs must have it hooked again
  // before it runs.
  void LoadHooksRemoved(const std::vector<uint32_t>& addresses);
  // Only the instructions of the current block before `pc` ran (the run
  // stopped inside it): the rest is taken back. False when `pc` is not an
  // instruction of the current block.
  bool TruncateBlockAt(uint32_t pc);
  // Whether a block at `address` would be the rest of the block the run
  // stopped in: the run would not be at a block boundary there.
  bool ResumesInside(uint32_t address) const {
    return split_ && CostsCurrent() &&
           split_->block->instructions[split_->index].address == address;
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
    *lo = AddressSum(in).From(reg);
    *span = AccessSpan(in);
  }
  // A data read from flash at `address`, seen by the engine's memory hook.
  void FlashRead(uint32_t address);
  // The vector fetch of an exception entry leaves its flash line open.
  void OpenFlashLineAt(uint32_t address);

  // For the idle skipper: the flash line open now, whether the current block
  // was reached by a taken backward branch, and a jump forward in time.
  uint32_t OpenFlashLine() const { return open_flash_line_; }
  void SetOpenFlashLine(uint32_t line) { open_flash_line_ = line; }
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
  // Unicorn's register id of core register n (R13-R15 are not after R12).
  static int CoreRegisterId(int n) {
    if (n < 13) return UC_ARM_REG_R0 + n;
    return n == 13 ? UC_ARM_REG_SP : n == 14 ? UC_ARM_REG_LR : UC_ARM_REG_PC;
  }
  // The candidate of the current block (not null) that makes an access to
  // `address`, or nullptr; MatchAccess gives its instruction's index, -1
  // without one.
  const BlockCost::AccessCandidate* MatchCandidate(uint32_t address, bool write);
  int MatchAccess(uint32_t address, bool write);
  const std::vector<BlockCost::AccessCandidate>& Candidates(bool write) const {
    return write ? current_->store_candidates : current_->load_candidates;
  }
  // The first candidate from `from` on (a position in Candidates) that
  // makes this access, from their address forms where those tell the
  // address, with its lowest address in `lo`; -1 when none does.
  int Match(uint32_t address, bool write, uint32_t from, uint32_t* lo) const;
  // The last matched instruction makes another access only if it makes
  // several, this one lies above its last, and within the range it had as
  // it began (its base may be written back by now); a second load or store
  // of the same address, or one through its written-back base, is a later
  // instruction's.
  bool IsLastMatched(const BlockCost::AccessCandidate& c) const {
    return c.index == match_index_ && match_address_ != UINT64_MAX;
  }
  // A candidate's lowest address from its address form: exact, or from
  // its register at entry when that was read.
  bool FormAddress(const BlockCost::AccessCandidate& c, uint32_t* lo) const {
    if (c.exact) {
      *lo = c.lo;
      return true;
    }
    if (c.entry_reg >= 0 && (entry_known_ & (1u << c.entry_reg))) {
      *lo = entry_values_[c.entry_reg] + c.lo;
      return true;
    }
    return false;
  }
  // With kBoth: whether the registers say `matched` too.
  void CheckMatch(uint32_t address, bool write, int matched);
  // The same with the registers as they are now for the candidates their
  // forms do not place.
  int MatchByRegisters(uint32_t address, bool write, uint32_t from, uint32_t* lo) const;
  void SettleSlowly(uint32_t index, bool drop_rest);
  // The registers at entry whose loads all stay clear of flash now; and
  // whether the loads from a register at entry shifted do (they seldom
  // reach flash), each from its register.
  uint32_t RegistersClearOfFlash(const BlockCost& block) const;
  bool ShiftedClearOfFlash(const TimedBlock& block) const;
  // The core registers in `registers` (bit n = rn) into file[n], in one
  // engine call; false when it failed (file[n] may be written all the same).
  bool ReadCoreRegisters(uint32_t registers, uint32_t* file) const;
  // The wait states of a read at `address` by instruction `i` of the
  // current block (-1: not known).
  void ChargeFlashRead(int i, uint32_t address);
  // The lowest address instruction `in` of the current block accesses, from
  // its address form when that tells it; false when only the registers do.
  bool KnownAddress(const Instruction& in, uint32_t* lo) const;
  void Miss(std::string what);
  // `block`, or the rest of the block the run stopped in when it is that.
  TimedBlock& Rest(TimedBlock& block);
  // `rest`'s costs as the instructions from `index` on cost in `whole`.
  TimedBlock& RestOf(const TimedBlock& whole, uint32_t index, const TimedBlock& rest);
  // Whether no code has been written since the costs were decoded; they
  // go at the next look-up when it has.
  bool CostsCurrent() const;
  void DropCosts();
  uint64_t costs_since_ = 0;
  // Asked for every block: inline.
  uint32_t FlashLatency() const { return flash_ ? flash_->Latency() : 0; }

  Engine& engine_;
  const Flash* flash_ = nullptr;
  uint64_t cycles_ = 0;
  uint64_t instructions_ = 0;
  uint64_t flash_data_reads_ = 0;
  std::unordered_map<uint64_t, std::unique_ptr<TimedBlock>> blocks_;
  // Where the run last stopped inside a block, and the rests of blocks.
  struct Split {
    const TimedBlock* block;
    uint32_t index;
    uint32_t latency;  // the flash wait states the whole block was charged with
  };
  std::optional<Split> split_;
  std::optional<Split> looked_up_split_;
  std::map<std::pair<const TimedBlock*, uint32_t>, std::unique_ptr<TimedBlock>> rests_;

  // The block being executed, and the flash wait states charged for its
  // fetches; a rest looked up and the wait states the whole was charged
  // with (a write of FLASH_ACR in the whole took effect at its end).
  const TimedBlock* current_ = nullptr;
  uint32_t current_latency_ = 0;
  const TimedBlock* rest_ = nullptr;
  uint32_t rest_latency_ = 0;
  uint64_t current_entry_cycle_ = 0;
  uint64_t current_entry_instructions_ = 0;
  uint32_t current_first_open_ = 0;  // 1 when the block's first fetch opened a line
  uint32_t match_index_ = 0;
  // The positions of the first load and store candidates not before
  // match_index_: those before it are never matched again in the block.
  uint32_t load_cursor_ = 0, store_cursor_ = 0;
  // The address the last matched instruction made its last access to: an
  // instruction of several accesses (LDM, LDRD) makes them upwards.
  uint64_t match_address_ = UINT64_MAX;
  // The lowest address of the last matched instruction's range.
  uint32_t match_lo_ = 0;
  // Flash data reads of the current block: the wait states they added, and
  // the last reading instruction with its line and the refetch it charged.
  uint64_t current_flash_read_waits_ = 0;
  uint32_t flash_read_index_ = UINT32_MAX;
  uint32_t flash_read_line_ = 0;
  int64_t flash_read_refetch_ = 0;
  // The predicted flash reads of the current block not yet charged, in
  // program order, and the registers read at its entry.
  struct PendingRead {
    uint32_t index;
    uint32_t address;
  };
  std::vector<PendingRead> pending_;
  size_t pending_next_ = 0;
  uint32_t entry_values_[16] = {};
  uint16_t entry_known_ = 0;
  FlashReadWatch watch_ = FlashReadWatch::kPredicted;
  // kBoth: what each side saw in the current block.
  std::vector<PendingRead> predicted_, observed_;
  uint64_t prediction_misses_ = 0;
  std::string first_prediction_miss_;
  void CompareReads();
  // For the branch refill of the previous block.
  bool previous_ends_in_branch_ = false;
  uint32_t previous_fall_through_ = 0;
  uint32_t previous_address_ = 0;
  bool no_refill_ = true;
  uint32_t open_flash_line_ = UINT32_MAX;
  uint32_t line_before_current_ = UINT32_MAX;
};

}  // namespace lockin::board
