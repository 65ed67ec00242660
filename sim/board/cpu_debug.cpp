// The core's run control for a debugger: breakpoints, watchpoints, single
// steps and stopping on faults.
#include <algorithm>

#include "cpu.h"
#include "machine.h"

namespace lockin::board {

namespace {

void CodeHook(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<Cpu*>(user)->OnCode(static_cast<uint32_t>(address));
}

}  // namespace

void Cpu::SetBreakpoints(std::vector<uint32_t> addresses) {
  for (uint32_t& a : addresses) a &= ~1u;
  breakpoints_ = std::move(addresses);
  UpdateCodeHook();
}

void Cpu::SetWatchpoints(std::vector<Watchpoint> watchpoints) {
  watchpoints_ = std::move(watchpoints);
  UpdateCodeHook();
}

void Cpu::UpdateCodeHook() {
  // The engine calls a code hook before each instruction in its range; its
  // translations hold the calls, so they are dropped whenever the hooks
  // change. Breakpoints hook their own instruction only; watchpoints need
  // every instruction, to see each load and store before it runs.
  for (uc_hook h : code_hooks_) uc_hook_del(uc_, h);
  code_hooks_.clear();
  if (!watchpoints_.empty()) {
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(CodeHook), this, 1, 0);
    code_hooks_.push_back(h);
  } else {
    for (uint32_t a : breakpoints_) {
      uc_hook h;
      uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(CodeHook), this, a, a);
      code_hooks_.push_back(h);
    }
  }
  uc_ctl_flush_tlb(uc_);
}

void Cpu::SetHaltPoll(std::function<bool()> poll, uint64_t interval) {
  halt_poll_ = std::move(poll);
  halt_poll_interval_ = interval;
  next_halt_poll_ = cycles_;
}

bool Cpu::HaltPolled() {
  if (!halt_poll_ || cycles_ < next_halt_poll_) return false;
  next_halt_poll_ = cycles_ + halt_poll_interval_;
  if (!halt_poll_()) return false;
  debug_stop_ = StopReason::kHalted;
  debug_stopped_ = true;
  return true;
}

StopReason Cpu::Step() {
  stepping_ = true;
  stepped_ = false;
  const StopReason r = Run(RunLimits{});
  stepping_ = stepped_ = false;
  return r;
}

void Cpu::OnCode(uint32_t address) {
  if (resume_armed_) {
    resume_armed_ = false;
    if (address == resume_pc_) return;
  }
  if (stepping_) return;  // a step runs its instruction whatever is set there
  if (std::find(breakpoints_.begin(), breakpoints_.end(), address) != breakpoints_.end()) {
    StopBefore(address);
    debug_stop_ = StopReason::kBreakpoint;
    debug_stopped_ = true;
    StopEngine();
    return;
  }
  if (watchpoints_.empty() || !current_) return;
  // The load or store at `address` in the current block, and the bytes it
  // will touch.
  const auto& list = current_->instructions;
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const Instruction& in) { return in.address == address; });
  if (it == list.end() || (!it->is_load && !it->is_store) || it->base_reg < 0) return;
  const Instruction& in = *it;
  uint32_t lo, span;
  AccessRange(in, &lo, &span);
  for (const Watchpoint& w : watchpoints_) {
    const bool kind = (in.is_store && w.write) || (in.is_load && w.read);
    if (!kind || lo >= w.address + w.length || lo + span <= w.address) continue;
    StopBefore(address);
    hit_ = DebugHit{std::max(lo, w.address), in.is_store && w.write, 0, 0};
    debug_stop_ = StopReason::kWatchpoint;
    debug_stopped_ = true;
    StopEngine();
    return;
  }
}

void Cpu::StopBefore(uint32_t address) {
  if (!current_) return;
  const auto& list = current_->instructions;
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const Instruction& in) { return in.address == address; });
  if (it == list.end()) return;
  const size_t j = static_cast<size_t>(it - list.begin());
  const uint32_t latency = machine_.flash_latency;
  if (j == 0) {
    cycles_ = current_entry_cycle_;
    open_flash_line_ = open_line_before_block_;
  } else {
    const uint64_t waits =
        current_->in_flash
            ? static_cast<uint64_t>(current_->prefix_line_opens[j] + current_first_open_) * latency
            : 0;
    cycles_ = current_entry_cycle_ + current_flash_read_waits_ + current_->prefix_cycles[j] + waits;
    if (current_->in_flash) {
      const Instruction& last = list[j - 1];
      open_flash_line_ = (last.address + last.size - 2) / kFlashLineBytes;
    }
  }
  instructions_ -= current_->instruction_count - j;
  // The next block starts where this one stopped: no branch, no refill.
  previous_ends_in_branch_ = false;
  previous_fall_through_ = address;
  ResetIdleProbe();
}

}  // namespace lockin::board
