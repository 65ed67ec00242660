// Loop passes that provably change nothing are counted, not run. An idle
// pass is a loop pass, from a backward-branch target back to it, that
// changed nothing: no stores but register writes that change nothing, no
// read with a side effect or a time-varying value, no FP instruction, no
// event fired, and the core registers and the open flash line the same at
// its end as at its start. Every later pass is then the same until the next
// event, so those passes are counted (cycles, instructions, trace entries)
// instead of run.
#pragma once

#include <array>
#include <cstdint>

#include "cycle_model.h"

namespace lockin::board {

class Engine;
class Machine;
class Timing;

class IdleSkipper {
 public:
  IdleSkipper(Machine& machine, Engine& engine, Timing& timing);

  void SetEnabled(bool on) { enabled_ = on; }
  bool Enabled() const { return enabled_; }
  void Reset();
  // Forget the pass in progress (an exception entered or returned).
  void Forget() {
    probe_.head = 0;
    probe_.have_snapshot = false;
  }
  // At each block's entry in thread mode, before it is charged; skips up to
  // the next event or `max_cycle`.
  void AtBlock(uint32_t address, const BlockCost& block, uint64_t max_cycle);
  // Each register access of the current pass.
  void NoteAccess(bool write, bool harmless);
  uint64_t PassesSkipped() const { return passes_skipped_; }

 private:
  // The registers a pass must end with as it began (one engine call).
  std::array<uint32_t, 16> Registers() const;

  Machine& machine_;
  Engine& engine_;
  Timing& timing_;
  bool enabled_ = true;
  struct Probe {
    uint32_t head = 0;
    bool have_snapshot = false;
    std::array<uint32_t, 16> regs{};
    uint32_t flash_line = 0;
    uint64_t start_cycle = 0;
    uint64_t start_instructions = 0;
    uint32_t blocks = 0;
    uint32_t stores = 0;
    uint32_t harmless_writes = 0;
    uint32_t accesses = 0;
    uint64_t events_fired = 0;
    bool clean = true;
  } probe_;
  uint64_t passes_skipped_ = 0;
};

}  // namespace lockin::board
