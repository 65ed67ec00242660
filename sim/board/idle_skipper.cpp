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

std::array<uint32_t, 16> IdleSkipper::Registers() const {
  static constexpr int kIds[16] = {
      UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4, UC_ARM_REG_R5,
      UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10,
      UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
  std::array<uint32_t, 16> regs{};
  engine_.ReadRegs(kIds, regs.data(), 16);
  return regs;
}

void IdleSkipper::AtBlock(uint32_t address, const BlockCost& block, uint64_t max_cycle) {
  // A taken branch to this block or an earlier one.
  const bool backward = timing_.ReachedBackward(address);
  // The passes that run are what a listing trace shows (the skipped ones
  // only counted), so with one the proof keeps the length the trace has
  // always had; without, it takes the fewest passes that prove the loop
  // idle. Cycles, instructions and every other figure are the same.
  const bool shortest = !machine_.trace.Enabled();
  if (backward && address == probe_.head) {
    const bool clean = probe_.clean && probe_.stores == probe_.harmless_writes &&
                       probe_.blocks < kMaxPassBlocks &&
                       probe_.events_fired == machine_.events.Fired();
    std::array<uint32_t, 16> regs{};
    if (clean || shortest) regs = Registers();
    if (clean && probe_.have_snapshot && regs == probe_.regs &&
        probe_.flash_line == timing_.OpenFlashLine()) {
      const uint64_t now = timing_.Cycles();
      const uint64_t pass_cycles = now - probe_.start_cycle;
      const uint64_t pass_instructions = timing_.Instructions() - probe_.start_instructions;
      const uint64_t deadline = std::min(machine_.events.NextCycle(), max_cycle);
      if (pass_cycles > 0 && deadline > now) {
        // Every block entry skipped over, this head's new one the last,
        // lies before the deadline: no event is due at any of them, and
        // the run does not stop at one. A listing trace keeps a spare pass
        // run before the deadline.
        const uint64_t fit = (deadline - now - 1) / pass_cycles;
        const uint64_t skip = shortest ? fit : ((deadline - now) / pass_cycles > 1
                                                    ? (deadline - now) / pass_cycles - 1
                                                    : 0);
        if (skip > 0) {
          timing_.Skip(skip * pass_cycles, skip * pass_instructions);
          machine_.now = timing_.Cycles();
          machine_.trace.RecordSkipped(skip * probe_.accesses);
          passes_skipped_ += skip;
        }
      }
    }
    // The registers now are where the next pass starts, whatever the pass
    // that ends here did: one clean pass from them that ends on them proves
    // the loop idle. A listing trace keeps the longer proof, which takes
    // the snapshot only after a clean pass.
    probe_.have_snapshot = shortest || clean;
    probe_.regs = regs;
  } else if (backward) {
    probe_.head = address;
    probe_.have_snapshot = shortest;
    if (shortest) probe_.regs = Registers();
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
