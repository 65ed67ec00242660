#include "idle_skipper.h"

#include <algorithm>
#include <bit>

#include "engine.h"
#include "machine.h"
#include "timing.h"

namespace lockin::board {

namespace {

// A pass longer than this many blocks is not watched.
constexpr uint32_t kMaxPassBlocks = 64;

constexpr int kXpsrSlot = 15;
// xPSR's flags: N, Z, C, V, Q and GE.
constexpr uint32_t kXpsrFlags = 0xF80F0000u;

// The registers a pass with live-in `live` is proven on: its live ones but
// PC (the same at every head), and xPSR always.
uint32_t SlotsOf(uint32_t live) { return (live & 0x7FFFu) | (1u << kXpsrSlot); }

bool SameOn(const IdleSkipper::Registers& a, const IdleSkipper::Registers& b, uint32_t slots,
            bool flags) {
  for (uint32_t bits = slots; bits != 0; bits &= bits - 1) {
    const int i = std::countr_zero(bits);
    const uint32_t mask = i == kXpsrSlot && !flags ? ~kXpsrFlags : ~0u;
    if ((a[i] ^ b[i]) & mask) return false;
  }
  return true;
}

}  // namespace

IdleSkipper::IdleSkipper(Machine& machine, Engine& engine, Timing& timing)
    : machine_(machine), engine_(engine), timing_(timing) {}

void IdleSkipper::Reset() {
  passes_skipped_ = 0;
  passes_run_ = 0;
  last_head_ = 0;
  last_live_ = kLiveEverything;
  Forget();
}

void IdleSkipper::NoteAccess(bool write, bool harmless) {
  ++probe_.accesses;
  if (!harmless) probe_.clean = false;
  if (write && harmless) ++probe_.harmless_writes;
}

void IdleSkipper::Read(uint32_t slots, Registers& regs) const {
  static constexpr int kIds[16] = {
      UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4, UC_ARM_REG_R5,
      UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10,
      UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
  int ids[16] = {};
  uint32_t values[16] = {};
  int count = 0;
  for (uint32_t bits = slots; bits != 0; bits &= bits - 1) ids[count++] = kIds[std::countr_zero(bits)];
  engine_.ReadRegs(ids, values, count);
  regs = {};
  count = 0;
  for (uint32_t bits = slots; bits != 0; bits &= bits - 1) regs[std::countr_zero(bits)] = values[count++];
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
    ++passes_run_;
    const bool clean = probe_.clean && probe_.stores == probe_.harmless_writes &&
                       probe_.blocks < kMaxPassBlocks &&
                       probe_.events_fired == machine_.events.Fired();
    // A listing trace compares every register, as the passes it has always
    // shown need.
    const uint32_t live = shortest ? probe_.live : kLiveEverything;
    const uint32_t slots = SlotsOf(live);
    Registers regs{};
    if (clean || shortest) Read(slots, regs);
    if (clean && probe_.have_snapshot && (slots & ~probe_.slots) == 0 &&
        SameOn(regs, probe_.regs, slots, (live & kLiveFlags) != 0) &&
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
    // the snapshot only after a clean pass. The next pass is taken to read
    // what this one read; if it reads more, it proves nothing and the pass
    // after it is compared on what it read.
    probe_.have_snapshot = shortest || clean;
    probe_.regs = regs;
    probe_.slots = slots;
    last_head_ = address;
    last_live_ = live;
  } else if (backward) {
    probe_.head = address;
    probe_.have_snapshot = shortest;
    if (shortest) {
      probe_.slots = SlotsOf(address == last_head_ ? last_live_ : kLiveEverything);
      Read(probe_.slots, probe_.regs);
    }
  } else if (probe_.head == 0) {
    return;
  } else {
    ++probe_.blocks;
    probe_.stores += block.store_count;
    // A block that starts inside an IT block may skip its first writes:
    // taken as reading everything and writing nothing.
    probe_.live |= (probe_.inside_it ? kLiveEverything : block.live_in) & ~uint32_t{probe_.kills};
    if (!probe_.inside_it) probe_.kills = static_cast<uint16_t>(probe_.kills | block.kills);
    probe_.inside_it = block.ends_inside_it;
    if (block.fp_instruction_index != UINT32_MAX) probe_.clean = false;
    if (probe_.blocks > kMaxPassBlocks) probe_.head = 0;
    return;
  }
  // A new pass starts with this block.
  probe_.flash_line = timing_.OpenFlashLine();
  probe_.start_cycle = timing_.Cycles();
  probe_.start_instructions = timing_.Instructions();
  probe_.blocks = 1;
  probe_.live = block.live_in;
  probe_.kills = block.kills;
  probe_.inside_it = block.ends_inside_it;
  probe_.stores = block.store_count;
  probe_.harmless_writes = 0;
  probe_.accesses = 0;
  probe_.events_fired = machine_.events.Fired();
  probe_.clean = block.fp_instruction_index == UINT32_MAX;
}

}  // namespace lockin::board
