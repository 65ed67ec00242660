#include "cycle_model.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "memory_map.h"

namespace lockin::board {

bool IsSingleLoadStore(const Op& in) {
  return (in.is_load || in.is_store) && in.cycles == 2 && in.mem.count == 1 &&
         !in.is_branch;
}

// Subtracting after the lower bound is checked cannot wrap. Only the range at kFlashBase counts
// here, while ReachOfFlash also considers addresses from 0.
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

namespace {

// Builds a block's analysis one instruction at a time, then the lists the
// flash-read planning and the access placing use.
class BlockBuilder {
 public:
  BlockBuilder(uint32_t address, uint32_t maybe_conditional,
               const std::function<bool(uint32_t, uint32_t*)>& read_literal)
      : maybe_conditional_(maybe_conditional), read_literal_(read_literal) {
    block_.in_flash = IsFlashAddress(address);
  }
  void Add(const Op& op);
  BlockCost Finish(uint32_t fall_through);

 private:
  void Track(Instruction& in);
  void Cost(Instruction& in);
  void List(const Instruction& in);
  void PlanFlashLoads();
  void ListCandidates();

  BlockCost block_;
  BlockValues values_;
  uint32_t maybe_conditional_;
  const std::function<bool(uint32_t, uint32_t*)>& read_literal_;
  bool previous_single_ = false;
  uint32_t open_line_ = 0;
  bool first_ = true;
  uint32_t conditional_left_ = 0;  // instructions an IT block still covers
};

void BlockBuilder::Add(const Op& op) {
  Instruction in;
  static_cast<Op&>(in) = op;
  // Hints: SEV sets the event register; WFI sleeps once its block has run.
  if (in.hint == Hint::kSev) block_.sends_event = true;
  block_.ends_in_wfi = in.hint == Hint::kWfi;
  if (in.writes_masks) block_.writes_masks = true;
  Track(in);
  Cost(in);
  List(in);
  block_.instructions.push_back(in);
}

// What the instruction's registers are, for the liveness and the value
// tracking.
void BlockBuilder::Track(Instruction& in) {
  const bool conditional = conditional_left_ > 0;
  if (conditional) --conditional_left_;
  in.conditional = conditional || maybe_conditional_ > 0;
  if (maybe_conditional_ > 0) --maybe_conditional_;
  if (in.HasMemory()) {
    in.address_form = values_.AddressOf(in);
    in.flash_reach = ReachOfFlash(in);
  }
  uint32_t literal = 0;
  const bool literal_known = in.is_load && in.literal_address != 0 && in.mem.count == 1 &&
                             !in.is_fp && read_literal_ && ReadsFlash(in.literal_address) &&
                             read_literal_(in.literal_address, &literal);
  values_.Step(in, in.conditional, literal_known ? &literal : nullptr);
  const uint32_t reads = in.reads | (in.reads_flags ? kLiveFlags : 0u);
  block_.live_in |= reads & ~static_cast<uint32_t>(block_.kills);
  if (!conditional) block_.kills = static_cast<uint16_t>(block_.kills | in.writes);
  if (in.it_count != 0) conditional_left_ = in.it_count;
  if (!in.Classified()) block_.registers_known = false;
}

// Its cycles after pipelining, and the flash lines its fetch and literal open.
void BlockBuilder::Cost(Instruction& in) {
  // A literal in flash cannot change; one in RAM is memory like any other.
  if (in.is_load && (in.mem.base != 15 || !block_.in_flash)) block_.load_accesses += in.mem.count;
  const bool single = IsSingleLoadStore(in);
  if (single && previous_single_) in.cycles = 1;
  previous_single_ = single;
  const uint32_t opens_before = block_.flash_line_opens;
  auto open = [&](uint32_t line) {
    if (line == open_line_) return;
    ++block_.flash_line_opens;
    open_line_ = line;
  };
  if (block_.in_flash) {
    // Fetch of the instruction's halfwords, then its literal, if any.
    for (uint32_t part = 0; part < in.size; part += 2) {
      const uint32_t line = (in.address + part) / kFlashLineBytes;
      if (first_) {
        block_.first_fetch_line = line;
        open_line_ = line;
        first_ = false;
      } else {
        open(line);
      }
    }
    if (in.literal_address != 0 && IsFlashAddress(in.literal_address)) {
      open(in.literal_address / kFlashLineBytes);
    }
  }
  // Accesses happen after the instruction's own fetch: count its opens,
  // but not its literal's (the access may be that literal).
  block_.prefix_cycles.push_back(block_.base_cycles);
  block_.prefix_line_opens.push_back(opens_before);
  block_.base_cycles += in.cycles;
}

// The lists of the instructions the run asks about.
void BlockBuilder::List(const Instruction& in) {
  const auto index = static_cast<uint32_t>(block_.instructions.size());
  if (in.is_store) ++block_.store_count;
  if (in.mem.base >= 0 && in.is_load) block_.base_loads.push_back(index);
  if (in.flash_reach != Instruction::FlashReach::kNever) {
    block_.flash_loads.push_back(index);
    if (in.flash_reach == Instruction::FlashReach::kAtEntry) {
      block_.flash_entry_registers =
          static_cast<uint16_t>(block_.flash_entry_registers | (1u << in.address_form.reg));
    }
    if (in.flash_reach == Instruction::FlashReach::kWhenRun) block_.flash_loads_when_run = true;
  }
  if (in.mem.base >= 0 && in.is_store) block_.base_stores.push_back(index);
  if (in.is_fp && block_.fp_instruction_index == UINT32_MAX) block_.fp_instruction_index = index;
}

// The flash reads the code tells, and the reach around each register at
// entry of the loads formed from it.
void BlockBuilder::PlanFlashLoads() {
  for (const uint32_t i : block_.flash_loads) {
    const Instruction& in = block_.instructions[i];
    const TrackedValue& f = in.address_form;
    if (in.flash_reach == Instruction::FlashReach::kKnown) {
      ForEachEngineAccess(in, f.lo, [&](uint32_t a) {
        if (ReadsFlash(a)) block_.known_flash_reads.push_back({i, a});
      });
    } else if (in.flash_reach == Instruction::FlashReach::kAtEntry &&
               f.kind == TrackedValue::Kind::kShiftedEntry) {
      block_.shifted_flash_loads.push_back(i);
    } else if (in.flash_reach == Instruction::FlashReach::kAtEntry) {
      const int64_t from = static_cast<int32_t>(f.lo);
      const int64_t to = static_cast<int64_t>(static_cast<int32_t>(f.hi)) + AccessSpan(in) - 1;
      auto reach = std::find_if(block_.entry_reaches.begin(), block_.entry_reaches.end(),
                                [&](const BlockCost::EntryReach& r) { return r.reg == f.reg; });
      if (reach == block_.entry_reaches.end()) {
        block_.entry_reaches.push_back({f.reg, from, to});
        block_.reach_registers = static_cast<uint16_t>(block_.reach_registers | (1u << f.reg));
      } else {
        reach->first = std::min(reach->first, from);
        reach->last = std::max(reach->last, to);
      }
    }
  }
}

// The loads' and stores' candidates for placing an access, and the
// registers they are worked out from.
void BlockBuilder::ListCandidates() {
  uint32_t matched_from = 0;
  for (const bool loads : {true, false}) {
    for (const uint32_t i : loads ? block_.base_loads : block_.base_stores) {
      const Instruction& in = block_.instructions[i];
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
      (loads ? block_.load_candidates : block_.store_candidates).push_back(c);
      if (c.entry_reg >= 0) matched_from |= 1u << c.entry_reg;
      const uint32_t reads = c.sum.Registers();
      BlockCost::CandidateRegisters& r = loads ? block_.load_registers : block_.store_registers;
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
    const auto& other = loads ? block_.store_candidates : block_.load_candidates;
    for (BlockCost::AccessCandidate& c : loads ? block_.load_candidates : block_.store_candidates) {
      c.other_from = static_cast<uint32_t>(
          std::partition_point(other.begin(), other.end(),
                               [&](const BlockCost::AccessCandidate& o) { return o.index < c.index; }) -
          other.begin());
    }
  }
  if (block_.flash_entry_registers) {
    block_.entry_registers = static_cast<uint16_t>(block_.flash_entry_registers | matched_from);
  }
}

BlockCost BlockBuilder::Finish(uint32_t fall_through) {
  PlanFlashLoads();
  ListCandidates();
  block_.may_write = static_cast<uint16_t>(values_.MayHaveWritten());
  block_.ends_inside_it = conditional_left_ > 0;
  block_.last_line = open_line_;
  block_.instruction_count = static_cast<uint32_t>(block_.instructions.size());
  block_.fall_through = fall_through;
  if (!block_.instructions.empty()) block_.ends_in_branch = block_.instructions.back().is_branch;
  return std::move(block_);
}

}  // namespace

BlockCost CostBlock(uint32_t address, const uint8_t* code, uint32_t size,
                    uint32_t maybe_conditional,
                    const std::function<bool(uint32_t, uint32_t*)>& read_literal) {
  BlockBuilder builder(address, maybe_conditional, read_literal);
  uint32_t offset = 0;
  while (offset + 2 <= size) {
    const auto hw1 = static_cast<uint16_t>(code[offset] | (code[offset + 1] << 8));
    const uint16_t hw2 = offset + 4 <= size
                             ? static_cast<uint16_t>(code[offset + 2] | (code[offset + 3] << 8))
                             : 0;
    const Op op = Decode(address + offset, hw1, hw2);
    builder.Add(op);
    offset += op.size;
  }
  return builder.Finish(address + offset);
}

}  // namespace lockin::board
