#include "cycle_model.h"

#include <algorithm>
#include <bit>

#include "memory_map.h"

namespace lockin::board {

bool IsSingleLoadStore(const Op& in) {
  return (in.is_load || in.is_store) && in.cycles == 2 && in.mem.count == 1 &&
         !in.is_branch;
}

bool IsFlashAddress(uint32_t address) {
  return address >= kFlashBase && address - kFlashBase < kFlashSize;
}

namespace {

// What tells whether, and where, a load reads flash.
Instruction::FlashReach ReachOfFlash(const Instruction& in) {
  using Reach = Instruction::FlashReach;
  if (!in.is_load || in.mem.base < 0) return Reach::kNever;
  const TrackedValue& a = in.address_form;
  if (a.kind == TrackedValue::Kind::kRange) {
    const uint32_t span = AccessSpan(in);
    const uint64_t last = static_cast<uint64_t>(a.hi) + span - 1;
    const bool below_flash_end = a.lo < kFlashBase + kFlashSize;
    const bool meets_alias = a.lo < kFlashSize;
    const bool meets_flash = below_flash_end && last >= kFlashBase;
    if (!meets_alias && !meets_flash) return Reach::kNever;
    return a.IsExact() && !in.conditional ? Reach::kKnown : Reach::kWhenRun;
  }
  if ((a.kind == TrackedValue::Kind::kEntry || a.kind == TrackedValue::Kind::kShiftedEntry) &&
      !in.conditional) {
    return Reach::kAtEntry;
  }
  return Reach::kWhenRun;
}

}  // namespace

BlockCost CostBlock(uint32_t address, const uint8_t* code, uint32_t size,
                    uint32_t maybe_conditional,
                    const std::function<bool(uint32_t, uint32_t*)>& read_literal) {
  BlockCost block;
  BlockValues values;
  block.in_flash = IsFlashAddress(address);
  uint32_t offset = 0;
  bool previous_single = false;
  uint32_t open_line = 0;
  bool first = true;
  uint32_t conditional_left = 0;  // instructions an IT block still covers
  while (offset + 2 <= size) {
    const auto hw1 = static_cast<uint16_t>(code[offset] | (code[offset + 1] << 8));
    const uint16_t hw2 = offset + 4 <= size
                             ? static_cast<uint16_t>(code[offset + 2] | (code[offset + 3] << 8))
                             : 0;
    Instruction in;
    static_cast<Op&>(in) = Decode(address + offset, hw1, hw2);
    // Hints: SEV sets the event register; WFI sleeps once its block has run.
    if (in.hint == Hint::kSev) block.sends_event = true;
    block.ends_in_wfi = in.hint == Hint::kWfi;
    if (in.writes_masks) block.writes_masks = true;
    const bool conditional = conditional_left > 0;
    if (conditional) --conditional_left;
    in.conditional = conditional || maybe_conditional > 0;
    if (maybe_conditional > 0) --maybe_conditional;
    if (in.HasMemory()) {
      in.address_form = values.AddressOf(in);
      in.flash_reach = ReachOfFlash(in);
    }
    uint32_t literal = 0;
    const bool literal_known = in.is_load && in.literal_address != 0 && in.mem.count == 1 &&
                               !in.is_fp && read_literal && ReadsFlash(in.literal_address) &&
                               read_literal(in.literal_address, &literal);
    values.Step(in, in.conditional, literal_known ? &literal : nullptr);
    const uint32_t reads = in.reads | (in.reads_flags ? kLiveFlags : 0u);
    block.live_in |= reads & ~static_cast<uint32_t>(block.kills);
    if (!conditional) block.kills = static_cast<uint16_t>(block.kills | in.writes);
    if (in.it_count != 0) conditional_left = in.it_count;
    if (!in.Classified()) block.registers_known = false;
    // A literal in flash cannot change; one in RAM is memory like any other.
    if (in.is_load && (in.mem.base != 15 || !block.in_flash)) block.load_accesses += in.mem.count;
    const bool single = IsSingleLoadStore(in);
    if (single && previous_single) in.cycles = 1;
    previous_single = single;

    const uint32_t opens_before = block.flash_line_opens;
    if (block.in_flash) {
      // Fetch of the instruction's halfwords, then its literal, if any.
      for (uint32_t part = 0; part < in.size; part += 2) {
        const uint32_t line = (in.address + part) / kFlashLineBytes;
        if (first) {
          block.first_fetch_line = line;
          open_line = line;
          first = false;
        } else if (line != open_line) {
          ++block.flash_line_opens;
          open_line = line;
        }
      }
      if (in.literal_address != 0 && IsFlashAddress(in.literal_address)) {
        const uint32_t line = in.literal_address / kFlashLineBytes;
        if (line != open_line) {
          ++block.flash_line_opens;
          open_line = line;
        }
      }
    }

    // Accesses happen after the instruction's own fetch: count its opens,
    // but not its literal's (the access may be that literal).
    block.prefix_cycles.push_back(block.base_cycles);
    block.prefix_line_opens.push_back(opens_before);
    block.base_cycles += in.cycles;
    if (in.is_store) ++block.store_count;
    const auto index = static_cast<uint32_t>(block.instructions.size());
    if (in.mem.base >= 0 && in.is_load) block.base_loads.push_back(index);
    if (in.flash_reach != Instruction::FlashReach::kNever) {
      block.flash_loads.push_back(index);
      if (in.flash_reach == Instruction::FlashReach::kAtEntry) {
        block.flash_entry_registers =
            static_cast<uint16_t>(block.flash_entry_registers | (1u << in.address_form.reg));
      }
      if (in.flash_reach == Instruction::FlashReach::kWhenRun) block.flash_loads_when_run = true;
    }
    if (in.mem.base >= 0 && in.is_store) block.base_stores.push_back(index);
    if (in.is_fp && block.fp_instruction_index == UINT32_MAX) {
      block.fp_instruction_index = static_cast<uint32_t>(block.instructions.size());
    }
    offset += in.size;
    block.instructions.push_back(in);
  }
  for (const uint32_t i : block.flash_loads) {
    const Instruction& in = block.instructions[i];
    const TrackedValue& f = in.address_form;
    if (in.flash_reach == Instruction::FlashReach::kKnown) {
      ForEachEngineAccess(in, f.lo, [&](uint32_t a) {
        if (ReadsFlash(a)) block.known_flash_reads.push_back({i, a});
      });
    } else if (in.flash_reach == Instruction::FlashReach::kAtEntry &&
               f.kind == TrackedValue::Kind::kShiftedEntry) {
      block.shifted_flash_loads.push_back(i);
    } else if (in.flash_reach == Instruction::FlashReach::kAtEntry) {
      const int64_t from = static_cast<int32_t>(f.lo);
      const int64_t to = static_cast<int64_t>(static_cast<int32_t>(f.hi)) + AccessSpan(in) - 1;
      auto reach = std::find_if(block.entry_reaches.begin(), block.entry_reaches.end(),
                                [&](const BlockCost::EntryReach& r) { return r.reg == f.reg; });
      if (reach == block.entry_reaches.end()) {
        block.entry_reaches.push_back({f.reg, from, to});
        block.reach_registers = static_cast<uint16_t>(block.reach_registers | (1u << f.reg));
      } else {
        reach->first = std::min(reach->first, from);
        reach->last = std::max(reach->last, to);
      }
    }
  }
  uint32_t matched_from = 0;
  for (const bool loads : {true, false}) {
    for (const uint32_t i : loads ? block.base_loads : block.base_stores) {
      const Instruction& in = block.instructions[i];
      const TrackedValue& f = in.address_form;
      const uint32_t span = AccessSpan(in);
      BlockCost::AccessCandidate c{i,     0, span, false, -1, span > in.mem.bytes,
                                   AddressSum(in), 0, in.address};
      if (f.IsExact()) {
        c.exact = true;
        c.lo = f.lo;
      } else if (f.kind == TrackedValue::Kind::kEntry && f.lo == f.hi) {
        c.entry_reg = f.reg;
        c.lo = f.lo;
      }
      (loads ? block.load_candidates : block.store_candidates).push_back(c);
      if (c.entry_reg >= 0) matched_from |= 1u << c.entry_reg;
      const uint32_t reads = c.sum.Registers();
      BlockCost::CandidateRegisters& r = loads ? block.load_registers : block.store_registers;
      const auto add = [reads](uint16_t& mask) { mask = static_cast<uint16_t>(mask | reads); };
      if (c.entry_reg >= 0) {
        add(r.entry_formed);
        r.entry_sources = static_cast<uint16_t>(r.entry_sources | (1u << c.entry_reg));
      } else if (!c.exact) {
        add(r.unformed);
      }
    }
  }
  for (const bool loads : {true, false}) {
    const auto& other = loads ? block.store_candidates : block.load_candidates;
    for (BlockCost::AccessCandidate& c : loads ? block.load_candidates : block.store_candidates) {
      c.other_from = static_cast<uint32_t>(
          std::partition_point(other.begin(), other.end(),
                               [&](const BlockCost::AccessCandidate& o) { return o.index < c.index; }) -
          other.begin());
    }
  }
  if (block.flash_entry_registers) {
    block.entry_registers = static_cast<uint16_t>(block.flash_entry_registers | matched_from);
  }
  block.may_write = static_cast<uint16_t>(values.MayHaveWritten());
  block.ends_inside_it = conditional_left > 0;
  block.last_line = open_line;
  block.instruction_count = static_cast<uint32_t>(block.instructions.size());
  block.fall_through = address + offset;
  if (!block.instructions.empty()) {
    const Instruction& last = block.instructions.back();
    block.ends_in_branch = last.is_branch;
  }
  return block;
}

}  // namespace lockin::board
