#include "idle_skipper.h"

#include <algorithm>
#include <bit>

#include "cpu.h"
#include "engine.h"
#include "flash.h"
#include "machine.h"
#include "rcc.h"
#include "timing.h"

namespace lockin::board {

namespace {

// A pass longer than this many blocks is not watched.
constexpr uint32_t kMaxPassBlocks = 64;

constexpr int kXpsrSlot = 15;
// The engine's register of each slot of IdleSkipper::Registers.
constexpr int kIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                          UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                          UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                          UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
constexpr uint32_t kAllSlots = 0xFFFF;
// The reset and clock control and the flash interface after it (its wait
// states): a write there that changes something may change what a kept
// pass costs.
constexpr uint32_t kClockAndFlashBase = kRccBase;
constexpr uint32_t kClockAndFlashSize = kFlashInterfaceBase + kFlashInterfaceSize - kRccBase;
static_assert(kFlashInterfaceBase - kRccBase == 0x400, "RCC and FLASH are adjacent");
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

IdleSkipper::IdleSkipper(Machine& machine, Engine& engine, Timing& timing, BusHost& bus)
    : machine_(machine), engine_(engine), timing_(timing), bus_(bus) {}

void IdleSkipper::Reset() {
  passes_skipped_ = 0;
  passes_replayed_ = 0;
  passes_run_ = 0;
  last_head_ = 0;
  last_live_ = kLiveEverything;
  proven_ = {};
  probe_ = {};
}

inline void IdleSkipper::FollowGeneration() {
  if (engine_.CodeWrittenAt() > proven_since_) {
    proven_ = {};
    proven_since_ = engine_.Generation();
  }
  if (probe_.head != 0 && engine_.RegistersWrittenAt() > probe_.since) {
    probe_.head = 0;
    probe_.have_snapshot = false;
  }
}

void IdleSkipper::NoteAccess(uint32_t address, uint32_t value, bool write, bool harmless) {
  if (probe_.accesses < kListed) probe_.list[probe_.accesses] = {address, value, write};
  ++probe_.accesses;
  if (!write) ++probe_.reads;
  if (!harmless) probe_.clean = false;
  if (write && harmless) ++probe_.harmless_writes;
  if (write && !harmless && address - kClockAndFlashBase < kClockAndFlashSize) ForgetProven();
}

void IdleSkipper::Read(uint32_t slots, Registers& regs, bool keep) const {
  if (slots == kAllSlots) {  // the common case once passes are kept: no gathering
    regs = {};
    engine_.ReadRegs(kIds, regs.data(), 16);
    return;
  }
  int ids[16] = {};
  uint32_t values[16] = {};
  int count = 0;
  for (uint32_t bits = slots; bits != 0; bits &= bits - 1) ids[count++] = kIds[std::countr_zero(bits)];
  engine_.ReadRegs(ids, values, count);
  if (!keep) regs = {};
  count = 0;
  for (uint32_t bits = slots; bits != 0; bits &= bits - 1) regs[std::countr_zero(bits)] = values[count++];
}

void IdleSkipper::SkipPasses(uint64_t cycles, uint64_t instructions, uint32_t accesses,
                             uint64_t max_cycle) {
  const uint64_t now = timing_.Cycles();
  const uint64_t deadline = std::min(machine_.events.NextCycle(), max_cycle);
  if (cycles == 0 || deadline <= now) return;
  // Every block entry skipped over, this head's new one the last, lies
  // before the deadline: no event is due at any of them, and the run does
  // not stop at one.
  const uint64_t skip = (deadline - now - 1) / cycles;
  if (skip == 0) return;
  timing_.Skip(skip * cycles, skip * instructions);
  machine_.now = timing_.Cycles();
  machine_.trace.RecordSkipped(skip * accesses);
  passes_skipped_ += skip;
}

bool IdleSkipper::Keepable() const {
  return probe_.registers_known && probe_.accesses <= kListed &&
         probe_.load_accesses == probe_.reads;  // no load from memory that may change
}

void IdleSkipper::Keep(uint32_t head, const Registers& regs) {
  // A state kept already is kept once.
  Kept* slot = nullptr;
  for (Kept& k : proven_) {
    if (k.head == head && k.flash_line == timing_.OpenFlashLine() && k.regs == regs) slot = &k;
  }
  if (!slot) {
    slot = &proven_[next_kept_];
    next_kept_ = (next_kept_ + 1) % static_cast<uint32_t>(proven_.size());
  }
  Kept& k = *slot;
  k.head = head;
  k.flash_line = timing_.OpenFlashLine();
  k.regs = regs;
  k.changes = false;
  k.changed = 0;
  k.cycles = timing_.Cycles() - probe_.start_cycle;
  k.instructions = timing_.Instructions() - probe_.start_instructions;
  k.accesses = probe_.accesses;
  k.list = probe_.list;
}

void IdleSkipper::KeepChange(uint32_t head, const Registers& start, const Registers& end) {
  Kept* slot = nullptr;
  for (Kept& k : proven_) {
    if (k.head == head && k.flash_line == probe_.flash_line && k.regs == start) slot = &k;
  }
  if (!slot) {
    slot = &proven_[next_kept_];
    next_kept_ = (next_kept_ + 1) % static_cast<uint32_t>(proven_.size());
  }
  Kept& k = *slot;
  k.head = head;
  k.flash_line = probe_.flash_line;
  k.regs = start;
  k.changes = true;
  k.end_regs = end;
  k.changed = 0;
  for (int i = 0; i < 16; ++i) k.changed |= (start[i] != end[i] ? 1u : 0u) << i;
  k.end_flash_line = timing_.OpenFlashLine();
  k.cycles = timing_.Cycles() - probe_.start_cycle;
  k.instructions = timing_.Instructions() - probe_.start_instructions;
  k.accesses = probe_.accesses;
  k.list = probe_.list;
}

bool IdleSkipper::AccessesHold(const Kept& k) const {
  for (uint32_t i = 0; i < k.accesses; ++i) {
    const Access& a = k.list[i];
    uint32_t word = 0;
    const bool same = a.write ? bus_.WriteWouldChangeNothing(a.address, a.value)
                              : bus_.PeekStable(a.address, &word) &&
                                    word >> (8 * (a.address & 3)) == a.value;
    if (!same) return false;
  }
  return true;
}

bool IdleSkipper::AnyKept(uint32_t head) const {
  for (const Kept& k : proven_) {
    if (k.head == head) return true;
  }
  return false;
}

void IdleSkipper::SkipAsKept(uint32_t head, Registers& regs, uint64_t max_cycle) {
  // The kept pass whose accesses were checked last, here: until the loop
  // stops, no event fires and no access is made, so a pass that lists the
  // same accesses passes the same checks.
  const Kept* checked = nullptr;
  // Each pass done as counted moves the loop on by at least a cycle, and
  // stops before the next event: this ends.
  for (bool again = true; again;) {
    again = false;
    for (const Kept& k : proven_) {
      if (k.head != head || k.flash_line != timing_.OpenFlashLine() || k.regs != regs) continue;
      const bool listed_alike = checked && checked->accesses == k.accesses &&
                                std::equal(k.list.begin(), k.list.begin() + k.accesses,
                                           checked->list.begin());
      if (!listed_alike && !AccessesHold(k)) continue;
      checked = &k;
      if (!k.changes) {
        SkipPasses(k.cycles, k.instructions, k.accesses, max_cycle);
        return;
      }
      // The pass and the next head's entry lie before the next event.
      const uint64_t now = timing_.Cycles();
      const uint64_t deadline = std::min(machine_.events.NextCycle(), max_cycle);
      if (k.cycles == 0 || deadline <= now || deadline - now <= k.cycles) return;
      // The block about to run planned its flash reads from the registers
      // at its entry: those stay. (`regs` is the kept start here.)
      if (k.changed & 0x7FFFu & head_entry_registers_) return;
      timing_.Skip(k.cycles, k.instructions);
      timing_.SetOpenFlashLine(k.end_flash_line);
      machine_.now = timing_.Cycles();
      machine_.trace.RecordSkipped(k.accesses);
      int ids[16];
      uint32_t values[16];
      int n = 0;
      for (uint32_t bits = k.changed; bits != 0; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        ids[n] = kIds[i];
        values[n++] = k.end_regs[i];
      }
      if (n > 0) engine_.WriteRegs(ids, values, n);
      regs = k.end_regs;
      ++passes_replayed_;
      again = true;
      break;
    }
  }
}

void IdleSkipper::AtBlock(uint32_t address, const BlockCost& block, uint64_t max_cycle) {
  FollowGeneration();
  head_entry_registers_ = block.flash_entry_registers;
  // A taken branch to this block or an earlier one.
  const bool backward = timing_.ReachedBackward(address);
  // An exception returning to the loop head last watched: a pass starts
  // there as after the loop's own branch.
  const bool returned_to_head =
      !backward && probe_.head == 0 && address == last_head_ && address != 0 && AnyKept(address);
  if (backward && address == probe_.head) {
    PassEnds(address, max_cycle);
  } else if (backward || returned_to_head) {
    WatchHead(address, max_cycle);
  } else if (probe_.head != 0) {
    FollowPass(block);
    return;
  } else {
    return;
  }
  StartPass(block);
}

void IdleSkipper::PassEnds(uint32_t address, uint64_t max_cycle) {
  ++passes_run_;
  const bool clean = probe_.clean && probe_.stores == probe_.harmless_writes &&
                     probe_.blocks < kMaxPassBlocks &&
                     probe_.events_fired == machine_.events.Fired();
  // A pass that may be kept, or that may start a kept one, needs every
  // register.
  const uint32_t live = probe_.live;
  const uint32_t slots = SlotsOf(live);
  const bool whole = (clean && Keepable()) || AnyKept(address);
  Registers regs{};
  if (whole && probe_.have_snapshot && probe_.slots == kAllSlots) {
    // Only what the pass may have written can differ from where it began.
    regs = probe_.regs;
    Read((probe_.may_write & 0x7FFFu) | (1u << kXpsrSlot), regs, true);
  } else {
    Read(whole ? kAllSlots : slots, regs);
  }
  if (clean && probe_.have_snapshot && (slots & ~probe_.slots) == 0 &&
      SameOn(regs, probe_.regs, slots, (live & kLiveFlags) != 0) &&
      probe_.flash_line == timing_.OpenFlashLine()) {
    if (whole && Keepable()) Keep(address, regs);
    SkipPasses(timing_.Cycles() - probe_.start_cycle,
               timing_.Instructions() - probe_.start_instructions, probe_.accesses, max_cycle);
  } else if (whole) {
    if (clean && Keepable() && probe_.have_snapshot && probe_.slots == kAllSlots) {
      KeepChange(address, probe_.regs, regs);
    }
    SkipAsKept(address, regs, max_cycle);
  }
  // The registers now are where the next pass starts, whatever the pass
  // that ends here did: one clean pass from them that ends on them proves
  // the loop idle. The next pass is taken to read what this one read; if
  // it reads more, it proves nothing and the pass after it is compared on
  // what it read.
  probe_.have_snapshot = true;
  probe_.regs = regs;
  probe_.slots = whole ? kAllSlots : slots;
  last_head_ = address;
  last_live_ = live;
}

void IdleSkipper::WatchHead(uint32_t address, uint64_t max_cycle) {
  probe_.head = address;
  probe_.have_snapshot = true;
  const bool whole = AnyKept(address);
  probe_.slots = whole ? kAllSlots : SlotsOf(address == last_head_ ? last_live_ : kLiveEverything);
  Read(probe_.slots, probe_.regs);
  if (whole) SkipAsKept(address, probe_.regs, max_cycle);
}

inline void IdleSkipper::FollowPass(const BlockCost& block) {
  ++probe_.blocks;
  probe_.stores += block.store_count;
  // A block that starts inside an IT block may skip its first writes:
  // taken as reading everything and writing nothing.
  probe_.live |= (probe_.inside_it ? kLiveEverything : block.live_in) & ~uint32_t{probe_.kills};
  probe_.may_write = static_cast<uint16_t>(probe_.may_write | block.may_write);
  if (!probe_.inside_it) probe_.kills = static_cast<uint16_t>(probe_.kills | block.kills);
  probe_.inside_it = block.ends_inside_it;
  probe_.registers_known = probe_.registers_known && block.registers_known;
  probe_.load_accesses += block.load_accesses;
  if (block.fp_instruction_index != UINT32_MAX) probe_.clean = false;
  if (probe_.blocks > kMaxPassBlocks) probe_.head = 0;
}

inline void IdleSkipper::StartPass(const BlockCost& block) {
  probe_.since = engine_.Generation();
  probe_.flash_line = timing_.OpenFlashLine();
  probe_.start_cycle = timing_.Cycles();
  probe_.start_instructions = timing_.Instructions();
  probe_.blocks = 1;
  probe_.live = block.live_in;
  probe_.kills = block.kills;
  probe_.may_write = block.may_write;
  probe_.inside_it = block.ends_inside_it;
  probe_.registers_known = block.registers_known;
  probe_.load_accesses = block.load_accesses;
  probe_.reads = 0;
  probe_.stores = block.store_count;
  probe_.harmless_writes = 0;
  probe_.accesses = 0;
  probe_.events_fired = machine_.events.Fired();
  probe_.clean = block.fp_instruction_index == UINT32_MAX;
}

}  // namespace lockin::board
