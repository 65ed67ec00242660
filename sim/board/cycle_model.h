// The board's timing model: Thumb-2 instructions decoded just far enough to
// give each one an estimated cost in core cycles, after the Cortex-M4
// Technical Reference Manual's instruction timing tables.
//
// Model (every cycle figure the board prints is an estimate from it):
// - data processing, moves, compares, shifts, multiplies and multiply-
//   accumulate: 1; division: 7 (the manual gives 2 to 12, operand dependent);
// - single loads and stores: 2, or 1 when they directly follow another
//   single load or store (address and data phases pipeline); LDRD/STRD: 3;
// - LDM/STM/PUSH/POP: 1 + number of registers;
// - branches: 1, plus a pipeline refill of 2 when taken (decided when the
//   next block starts: it is taken when that block is not the fall-through);
//   a load or POP into PC counts as a taken branch;
// - IT: 1; barriers: 3;
// - single-precision FP: add/sub/mul/convert/compare/move 1, multiply-
//   accumulate 3, divide and square root 14, VLDR/VSTR 2, VLDM/VSTM/VPUSH/
//   VPOP 1 + registers, core/FP transfers 1 (2 for register pairs);
// - flash: with prefetch and caches off, an instruction fetch or a data
//   read that opens a 128-bit flash line other than the one open pays
//   FLASH_ACR.LATENCY wait states (one line is open for fetches and data
//   alike); SRAM and CCM pay none. PC-relative literals are costed here with
//   the block, reads through a register pointer as they run (timing.h);
// - exception entry 12, return 10, each plus 17 when the extended frame
//   with the FP registers is stacked; no tail-chaining (return, then entry).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "load_addresses.h"
#include "memory_map.h"
#include "thumb.h"

namespace lockin::board {

inline constexpr uint32_t kBranchRefillCycles = 2;
inline constexpr uint32_t kExceptionEntryCycles = 12;
inline constexpr uint32_t kExceptionReturnCycles = 10;
inline constexpr uint32_t kFpFrameCycles = 17;
inline constexpr uint32_t kFlashLineBytes = 16;
// In a block's live-in set: the condition flags, beside r0..r15 (bits 0-15).
inline constexpr uint32_t kLiveFlags = 1u << 16;
inline constexpr uint32_t kLiveEverything = 0x1FFFFu;

// A decoded instruction in its block: the Op, its cost after load/store
// pipelining, and what the block's code tells of it.
struct Instruction : Op {
  // Inside an IT block (or perhaps, at the start of a block that may begin
  // inside one): it may not run.
  bool conditional = false;
  // For loads and stores with a base register: the lowest address accessed,
  // as the block's own instructions tell it (load_addresses.h).
  TrackedValue address_form;
  // Whether a load may read flash, and what tells its address: never;
  // known from the code (a literal, a constant pointer); the value of a
  // register at the block's entry, plus a constant or shifted (an index);
  // or only the registers just before it runs (an engine hook on the
  // instruction).
  enum class FlashReach : uint8_t { kNever, kKnown, kAtEntry, kWhenRun };
  FlashReach flash_reach = FlashReach::kNever;
};

// A translated block's analysis, built once from its code: its cost, what
// it does to the core and its registers, and the lists the flash-read
// planning and the access placing read. What running it learns is the
// timing's (timing.h).
struct BlockCost {
  std::vector<Instruction> instructions;
  std::vector<uint32_t> prefix_cycles;   // cost of the instructions before each one
  std::vector<uint32_t> prefix_line_opens;  // flash line opens (after the first) before each one
  uint32_t base_cycles = 0;              // sum of instruction costs
  uint32_t flash_line_opens = 0;         // opens after the first fetch line
  uint32_t first_fetch_line = 0;         // line index of the first fetch (flash only)
  uint32_t last_line = 0;                // line left open at the end (flash only)
  bool in_flash = false;
  bool ends_in_branch = false;
  uint32_t fall_through = 0;
  uint32_t fp_instruction_index = UINT32_MAX;  // first FP instruction, if any
  uint32_t store_count = 0;
  uint32_t instruction_count = 0;
  // The loads and the stores that address memory through a base register,
  // by index in program order: the instructions an access can be matched to.
  std::vector<uint32_t> base_loads, base_stores;
  bool sends_event = false;  // holds a SEV
  // Holds a CPS or an MSR: PRIMASK, BASEPRI or FAULTMASK may change.
  bool writes_masks = false;
  // What the block reads before it writes it (registers and kLiveFlags),
  // and what it surely writes: an instruction an IT block makes
  // conditional may leave its destination as it was. ends_inside_it: the
  // next block starts with conditional instructions.
  uint32_t live_in = 0;
  uint16_t kills = 0;
  // Every register but PC it may write (the flags aside), whatever runs.
  uint16_t may_write = 0x7FFF;
  bool ends_inside_it = false;
  bool registers_known = true;  // every instruction's register use classified
  uint32_t load_accesses = 0;   // data reads, but literals in flash
  bool ends_in_wfi = false;
  // Loads that may read flash (by index), the registers whose values at
  // entry their addresses need, and whether any must be seen as it runs.
  std::vector<uint32_t> flash_loads;
  uint16_t flash_entry_registers = 0;
  // The loads among them whose address is a register at entry shifted,
  // which no reach of offsets bounds: each is worked out at every entry.
  std::vector<uint32_t> shifted_flash_loads;
  // The reads of flash the code alone tells (instruction, address), in
  // program order; and for each register at entry, the bytes its loads
  // may reach around its value: when those are clear of flash, none of
  // them reads it.
  struct KnownRead {
    uint32_t index, address;
  };
  std::vector<KnownRead> known_flash_reads;
  struct EntryReach {
    int8_t reg;
    int64_t first, last;  // offsets from the register's value
  };
  std::vector<EntryReach> entry_reaches;
  uint16_t reach_registers = 0;  // those of entry_reaches
  // For matching an access to its load or store: each with its lowest
  // address when the code tells it (exactly, or as a register at entry
  // plus a constant), in program order.
  struct AccessCandidate {
    uint32_t index;
    uint32_t lo;      // the address, or the offset from the entry register
    uint32_t span;
    bool exact;
    int8_t entry_reg;  // >= 0: lo is an offset from this register at entry
    bool several;      // makes more than one access (LDM, LDRD, ...)
    RegisterSum sum;   // the address from the registers as it runs
    // The first candidate of the other kind (stores for a load) not before
    // this one's instruction: where matching those goes on after this one.
    uint32_t other_from;
    uint32_t pc;  // the instruction's address
  };
  // 32 bytes: a candidate's place in its list is a shift, not a division.
  static_assert(sizeof(AccessCandidate) == 32);
  std::vector<AccessCandidate> load_candidates, store_candidates;
  // The registers (bit n = rn) the candidates' address ranges are worked
  // out from as an access happens: of those with no address form and of
  // those with an entry form (needed unless the entries they are formed
  // from, entry_sources, were read); read in one engine call when one is
  // needed.
  struct CandidateRegisters {
    uint16_t unformed = 0, entry_formed = 0, entry_sources = 0;
  };
  CandidateRegisters load_registers, store_registers;
  // The registers read at entry: those the flash reads need and, when
  // those are read anyway, those the candidates' addresses add up from.
  uint16_t entry_registers = 0;
  // Some load is seen as it runs (kWhenRun), from the code alone.
  bool flash_loads_when_run = false;
};

bool IsFlashAddress(uint32_t address);

// A single load or store (not multiple, not into the PC) at its unpipelined
// cost: it costs 1 when it directly follows another.
bool IsSingleLoadStore(const Op& in);

// Decodes and costs the block of `size` bytes at `address`; `code` holds the
// block's bytes. The first `maybe_conditional` instructions may be inside
// an IT block begun before the block.
// `read_literal`, when given, reads the word of a literal in flash (which
// cannot change while the costs are kept), so that what the block loads
// from there is known.
BlockCost CostBlock(uint32_t address, const uint8_t* code, uint32_t size,
                    uint32_t maybe_conditional = 0,
                    const std::function<bool(uint32_t, uint32_t*)>& read_literal = {});

// Whether a data read at `address` reads flash, through either of its
// addresses.
inline bool ReadsFlash(uint32_t address) {
  return address < kFlashSize || address - kFlashBase < kFlashSize;
}

// The engine's accesses of a load whose lowest address is `lo`, in the
// order it makes them: a word each for LDM, LDRD and the like, one for a
// single load; a D register's eight bytes at once (VLDR, VLDM, VPOP).
template <typename Visit>
void ForEachEngineAccess(const Op& in, uint32_t lo, Visit&& visit) {
  const uint32_t bytes = AccessSpan(in);
  for (uint32_t at = 0; at < bytes; at += in.mem.bytes) visit(lo + at);
}

}  // namespace lockin::board
