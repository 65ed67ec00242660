#include "idle_skipper.h"

#include <algorithm>

#include "engine.h"
#include "machine.h"
#include "timing.h"

namespace lockin::board {

namespace {

// A pass longer than this many blocks is not watched.
constexpr uint32_t kMaxPassBlocks = 64;

}  // namespace

IdleSkipper::IdleSkipper(Machine& machine, Engine& engine, Timing& timing)
    : machine_(machine), engine_(engine), timing_(timing) {}

void IdleSkipper::Reset() {
  passes_skipped_ = 0;
  Forget();
}

void IdleSkipper::NoteAccess(bool write, bool harmless) {
  ++probe_.accesses;
  if (!harmless) probe_.clean = false;
  if (write && harmless) ++probe_.harmless_writes;
}

void IdleSkipper::AtBlock(uint32_t address, const BlockCost& block, uint64_t max_cycle) {
  // A taken branch to this block or an earlier one.
  const bool backward = timing_.ReachedBackward(address);
  if (backward && address == probe_.head) {
    const bool clean = probe_.clean && probe_.stores == probe_.harmless_writes &&
                       probe_.blocks < kMaxPassBlocks &&
                       probe_.events_fired == machine_.events.Fired();
    std::array<uint32_t, 16> regs{};
    if (clean) {
      int ids[16];
      for (int i = 0; i < 13; ++i) ids[i] = UC_ARM_REG_R0 + i;
      ids[13] = UC_ARM_REG_SP;
      ids[14] = UC_ARM_REG_LR;
      ids[15] = UC_ARM_REG_XPSR;
      engine_.ReadRegs(ids, regs.data(), 16);
    }
    if (clean && probe_.have_snapshot && regs == probe_.regs &&
        probe_.flash_line == timing_.OpenFlashLine()) {
      const uint64_t now = timing_.Cycles();
      const uint64_t pass_cycles = now - probe_.start_cycle;
      const uint64_t pass_instructions = timing_.Instructions() - probe_.start_instructions;
      const uint64_t deadline = std::min(machine_.events.NextCycle(), max_cycle);
      if (pass_cycles > 0 && deadline > now) {
        const uint64_t passes = (deadline - now) / pass_cycles;
        if (passes > 1) {
          const uint64_t skip = passes - 1;
          timing_.Skip(skip * pass_cycles, skip * pass_instructions);
          machine_.now = timing_.Cycles();
          machine_.trace.RecordSkipped(skip * probe_.accesses);
          passes_skipped_ += skip;
        }
      }
    }
    probe_.have_snapshot = clean;
    probe_.regs = regs;
  } else if (backward) {
    probe_.head = address;
    probe_.have_snapshot = false;
  } else if (probe_.head == 0) {
    return;
  } else {
    ++probe_.blocks;
    probe_.stores += block.store_count;
    if (block.fp_instruction_index != UINT32_MAX) probe_.clean = false;
    if (probe_.blocks > kMaxPassBlocks) probe_.head = 0;
    return;
  }
  // A new pass starts with this block.
  probe_.flash_line = timing_.OpenFlashLine();
  probe_.start_cycle = timing_.Cycles();
  probe_.start_instructions = timing_.Instructions();
  probe_.blocks = 1;
  probe_.stores = block.store_count;
  probe_.harmless_writes = 0;
  probe_.accesses = 0;
  probe_.events_fired = machine_.events.Fired();
  probe_.clean = block.fp_instruction_index == UINT32_MAX;
}

}  // namespace lockin::board
