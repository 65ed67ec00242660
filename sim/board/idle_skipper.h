// Loop passes that provably change nothing are counted, not run. An idle
// pass is a loop pass, from a backward-branch target back to it, that
// changed nothing: no stores but register writes that change nothing, no
// read with a side effect or a time-varying value, no FP instruction, no
// event fired, and the core registers and the open flash line the same at
// its end as at its start. Every later pass is then the same until the next
// event, so those passes are counted (cycles, instructions, trace entries)
// instead of run.
//
// Only the registers the pass reads before it writes them are compared
// (and the flags only if it reads them; xPSR's other bits always): every
// other register the pass leaves is either as it found it or written from
// those and from the values read, which are the same in every later pass,
// so each later pass ends where this one did. The proof is the same with
// a listing trace as without: the trace lists the passes that ran.
//
// A pass proven idle is kept by its end state. When the loop comes back to
// that state (all its registers, the open flash line) after an exception or
// an event, and each register the pass reads would read as it did and each
// write it makes would still change nothing, the passes from there are the
// kept one's: they are counted at once, without a pass to prove them.
//
// A pass that changed nothing but the core registers (a loop that reads a
// status register after an event or an interrupt changed it) is kept too,
// by its start state, with the registers it ended with. From that state,
// with the same reads and writes, the pass does the same again: it is
// counted and its end registers written, without running it, when it ends
// before the next event. The loop head is also watched when an exception
// returns to it.
#pragma once

#include <array>
#include <cstdint>

#include "cycle_model.h"

namespace lockin::board {

class BusHost;
class Engine;
class Machine;
class Timing;

class IdleSkipper {
 public:
  IdleSkipper(Machine& machine, Engine& engine, Timing& timing, BusHost& bus);

  void SetEnabled(bool on) { enabled_ = on; }
  bool Enabled() const { return enabled_; }
  void Reset();
  // A clock or flash setting changed, or a breakpoint was set: the kept
  // passes may cost otherwise or run through it.
  void ForgetProven() { proven_ = {}; }
  // Forget the pass in progress (the core slept in it). A register
  // written from outside the run (an exception's entry or return, a
  // debugger) ends it too, as the engine's generation tells, and code
  // written ends the kept passes.
  void Forget() {
    probe_.head = 0;
    probe_.have_snapshot = false;
  }
  // At each block's entry in thread mode, before it is charged; skips up to
  // the next event or `max_cycle`.
  void AtBlock(uint32_t address, const BlockCost& block, uint64_t max_cycle);
  // Each register access of the current pass.
  void NoteAccess(uint32_t address, uint32_t value, bool write, bool harmless);
  uint64_t PassesSkipped() const { return passes_skipped_; }
  // Kept passes that end in another state, done as counted.
  uint64_t PassesReplayed() const { return passes_replayed_; }
  // Passes run to their end at a watched loop head.
  uint64_t PassesRun() const { return passes_run_; }

  // r0-r12, SP, LR by index, xPSR last: the state a pass is proven on.
  using Registers = std::array<uint32_t, 16>;

 private:
  // What the engine's generation says of the pass in progress and the
  // kept passes since they began.
  void FollowGeneration();
  // At the loop head watched: the pass that ends there, proven idle or
  // not, and the passes skipped after it.
  void PassEnds(uint32_t address, uint64_t max_cycle);
  // A loop head to watch from here.
  void WatchHead(uint32_t address, uint64_t max_cycle);
  // A block inside the pass; and the block that starts a new one.
  void FollowPass(const BlockCost& block);
  void StartPass(const BlockCost& block);
  // Reads the registers `slots` selects (bit i = Registers index i), in one
  // engine call; the others are zero, or with `keep` as they were.
  void Read(uint32_t slots, Registers& regs, bool keep = false) const;
  // Counts passes of the given cost up to the next event or `max_cycle`.
  void SkipPasses(uint64_t cycles, uint64_t instructions, uint32_t accesses,
                  uint64_t max_cycle);
  // The pass that just ended, proven idle, can be kept: every register it
  // used known, every read it made a register's and listed.
  bool Keepable() const;
  void Keep(uint32_t head, const Registers& regs);
  bool AnyKept(uint32_t head) const;
  // Skips the passes from here if a kept pass starts from this state; a
  // kept pass that ends in another state is done as counted, `regs` then
  // that state, and the loop looks again from there.
  void SkipAsKept(uint32_t head, Registers& regs, uint64_t max_cycle);
  // The pass that just ended, from `start` to `end`, changed only the core
  // registers: kept by its start state.
  void KeepChange(uint32_t head, const Registers& start, const Registers& end);

  static constexpr uint32_t kListed = 8;  // accesses a kept pass may make
  struct Access {
    uint32_t address = 0;
    uint32_t value = 0;
    bool write = false;
    bool operator==(const Access&) const = default;
  };
  struct Kept {
    uint32_t head = 0;  // 0: none
    uint32_t flash_line = 0;
    Registers regs{};
    // A pass that ends elsewhere: its end state (else it ends where it began).
    bool changes = false;
    Registers end_regs{};
    uint32_t changed = 0;  // the slots whose end value differs from the start's
    uint32_t end_flash_line = 0;
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    uint32_t accesses = 0;
    std::array<Access, kListed> list{};
  };
  // Whether each access `k` lists would read or write as it did.
  bool AccessesHold(const Kept& k) const;

  Machine& machine_;
  Engine& engine_;
  Timing& timing_;
  BusHost& bus_;
  bool enabled_ = true;
  struct Probe {
    uint32_t head = 0;
    uint64_t since = 0;  // the engine's generation at its start
    bool have_snapshot = false;
    Registers regs{};
    uint32_t slots = 0;         // which of regs the snapshot holds
    uint32_t live = 0;          // the pass's live-in: registers and kLiveFlags
    uint16_t kills = 0;         // registers the pass surely wrote so far
    uint16_t may_write = 0;     // and those it may have written
    bool inside_it = false;     // the block before ended inside an IT block
    uint32_t flash_line = 0;
    uint64_t start_cycle = 0;
    uint64_t start_instructions = 0;
    uint32_t blocks = 0;
    uint32_t stores = 0;
    uint32_t harmless_writes = 0;
    uint32_t accesses = 0;
    uint64_t events_fired = 0;
    bool clean = true;
    bool registers_known = true;  // every instruction's register use
    uint32_t load_accesses = 0;   // data reads its loads make
    uint32_t reads = 0;           // register reads among the accesses
    std::array<Access, kListed> list{};  // the first accesses
  } probe_;
  // A few kept passes (a loop's state after an exception and after an
  // event differ), replaced in turn.
  std::array<Kept, 4> proven_{};
  uint64_t proven_since_ = 0;  // the engine's generation when the first was kept
  uint32_t next_kept_ = 0;
  // The loop head last watched and its passes' live-in, kept across
  // exceptions: the pass after a return is read as the one before.
  uint32_t last_head_ = 0;
  uint32_t last_live_ = kLiveEverything;
  uint64_t passes_skipped_ = 0;
  uint64_t passes_replayed_ = 0;
  uint16_t head_entry_registers_ = 0;  // the current block's, for its flash reads
  uint64_t passes_run_ = 0;
};

}  // namespace lockin::board
