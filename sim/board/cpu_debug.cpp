// The core's run control for a debugger: breakpoints, watchpoints (after
// the access, or before the instruction as GDB on Arm expects), single
// steps, halts, caught faults, the core registers by name.
#include <algorithm>

#include "cpu.h"
#include "machine.h"
#include "nvic_scb.h"

namespace lockin::board {

namespace {

int UnicornId(CoreRegister r) {
  const int n = static_cast<int>(r);
  if (n <= static_cast<int>(CoreRegister::kR12)) return UC_ARM_REG_R0 + n;
  if (r >= CoreRegister::kS0 && r <= CoreRegister::kS31) {
    return UC_ARM_REG_S0 + (n - static_cast<int>(CoreRegister::kS0));
  }
  switch (r) {
    case CoreRegister::kSp: return UC_ARM_REG_SP;
    case CoreRegister::kLr: return UC_ARM_REG_LR;
    case CoreRegister::kPc: return UC_ARM_REG_PC;
    case CoreRegister::kXpsr: return UC_ARM_REG_XPSR;
    case CoreRegister::kMsp: return UC_ARM_REG_MSP;
    case CoreRegister::kPsp: return UC_ARM_REG_PSP;
    case CoreRegister::kPrimask: return UC_ARM_REG_PRIMASK;
    case CoreRegister::kBasepri: return UC_ARM_REG_BASEPRI;
    case CoreRegister::kFaultmask: return UC_ARM_REG_FAULTMASK;
    case CoreRegister::kControl: return UC_ARM_REG_CONTROL;
    case CoreRegister::kFpscr: return UC_ARM_REG_FPSCR;
    default: return UC_ARM_REG_INVALID;
  }
}

}  // namespace

void Cpu::OnInstruction(uint32_t address, bool every) {
  if (stopping_) return;
  if (!every && every_hook_) return;  // that hook sees this instruction too
  const bool resumed_here = std::exchange(first_instruction_, false) && address == resume_pc_;
  if (watch_pending_) {
    hook_stop_ = HookStop::kWatchpoint;
  } else if (stepping_ && step_ran_ && address == step_successor_) {
    hook_stop_ = HookStop::kStep;
  } else if (!resumed_here && breakpoints_.contains(address)) {
    hook_stop_ = HookStop::kBreakpoint;
  } else if (!resumed_here && !stepping_ && !before_watches_.empty() && WatchedBefore(address)) {
    hook_stop_ = HookStop::kWatchBefore;
  } else {
    return;
  }
  // This instruction has not run: only those before it are charged.
  timing_.TruncateBlockAt(address);
  StopEngine();
}

void Cpu::OnWatchedAccess(bool write, uint32_t address, unsigned size) {
  if (InMmioWindow(address)) return;  // the MMIO path checks those itself
  uint32_t pc;
  uint64_t cycle;
  LocateAccess(address, write, &pc, &cycle);
  CheckWatch(write, address, size, pc);
}

void Cpu::CheckWatch(bool write, uint32_t address, unsigned size, uint32_t pc) {
  if (watch_pending_) return;  // the first access of the instruction is the one reported
  for (const Watch& w : watches_) {
    const bool kind = w.kind == WatchKind::kAccess || (w.kind == WatchKind::kWrite) == write;
    const uint64_t end = static_cast<uint64_t>(address) + size;
    const uint64_t watch_end = static_cast<uint64_t>(w.address) + w.length;
    if (kind && address < watch_end && end > w.address) {
      watch_hit_ = WatchHit{w.kind, write, address, size, pc};
      watch_pending_ = true;
      stop_at_block_ = true;
      return;
    }
  }
}

std::optional<StopReason> Cpu::DebugStop() {
  const HookStop h = hook_stop_;
  hook_stop_ = HookStop::kNone;
  if (h == HookStop::kBreakpoint) return StopReason::kBreakpoint;
  if (h == HookStop::kWatchBefore) return StopReason::kWatchpoint;
  if (watch_pending_ && action_ == Action::kNone) {
    watch_pending_ = false;
    return StopReason::kWatchpoint;
  }
  return std::nullopt;  // a step's end: the loop fires its events first
}

StopReason Cpu::RunToNextEvent(const RunLimits& limits) {
  const uint64_t next = machine_.events.NextCycle();
  const uint64_t fired = machine_.events.Fired();
  RunLimits until = limits;
  until.max_cycle = std::min(limits.max_cycle, next);
  const StopReason r = Run(until);
  if (r == StopReason::kCycleLimit && machine_.events.Fired() > fired) return StopReason::kEvent;
  return r;
}

StopReason Cpu::Step() {
  stepping_ = true;
  step_ran_ = false;
  step_successor_ = 0;
  const StopReason r = Run(RunLimits{});
  stepping_ = false;
  return r;
}

void Cpu::Halt() {
  // Only the flag: OnBlock sees it at the next block boundary and stops the
  // engine from its own thread. unicorn's stop from another thread can land
  // inside the engine's own state changes (it once left PC 0 behind).
  halt_requested_.store(true);
}

void Cpu::UpdateDebugHooks() {
  // Watchpoints look at every instruction: every translation must carry
  // the call when the hook comes, and drops it when the hook goes.
  const bool every = !watches_.empty() || !before_watches_.empty();
  if (every == every_hook_) return;
  engine_.HookEveryInstruction(every);
  engine_.DropCodeTranslations();
  every_hook_ = every;
}

bool Cpu::PrepareStep(const BlockCost& block) {
  // After the step's instruction, or after the IT block it opens (the
  // engine does not stop inside one), unless the block ends first.
  step_successor_ = 0;
  for (size_t i = 1; i < block.instructions.size(); ++i) {
    if (!block.instructions[i].conditional) {
      step_successor_ = block.instructions[i].address;
      break;
    }
  }
  if (step_successor_ != 0 && !every_hook_ && !engine_.HooksInstruction(step_successor_)) {
    step_hook_ = step_successor_;
    return false;
  }
  step_ran_ = true;
  stop_at_block_ = true;  // where the instruction ends the block
  return true;
}

void Cpu::HookInstruction(uint32_t address) {
  const auto kept = std::find(kept_hooks_.begin(), kept_hooks_.end(), address);
  if (kept != kept_hooks_.end()) {
    kept_hooks_.erase(kept);
  } else {
    engine_.HookInstruction(address);
  }
  if (!breakpoints_.contains(address)) KeepHook(address);
}

void Cpu::KeepHook(uint32_t address) {
  kept_hooks_.push_back(address);
  if (kept_hooks_.size() <= kKeptHooks) return;
  const uint32_t oldest = kept_hooks_.front();
  kept_hooks_.pop_front();
  engine_.UnhookInstruction(oldest);
}

bool Cpu::AddBreakpoint(uint32_t address) {
  address &= ~1u;
  if (!breakpoints_.insert(address).second) return true;
  idle_.ForgetProven();  // a kept pass may run through it
  HookInstruction(address);
  return !engine_.Failed();
}

bool Cpu::RemoveBreakpoint(uint32_t address) {
  address &= ~1u;
  if (breakpoints_.erase(address) == 0) return false;
  KeepHook(address);
  return true;
}

bool Cpu::AddWatchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  if (length == 0) return false;
  const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(
      static_cast<uint64_t>(address) + length - 1, UINT32_MAX));
  const std::optional<uc_hook> hook = engine_.AddWatchHook(
      address, last, kind != WatchKind::kWrite, kind != WatchKind::kRead);
  if (!hook) return false;
  watches_.push_back({address, length, kind, *hook});
  return true;
}

bool Cpu::RemoveWatchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) {
    return w.address == address && w.length == length && w.kind == kind;
  });
  if (it == watches_.end()) return false;
  engine_.RemoveHook(it->hook);
  watches_.erase(it);
  return true;
}

void Cpu::SetBreakpoints(std::vector<uint32_t> addresses) {
  std::set<uint32_t> wanted;
  for (const uint32_t a : addresses) wanted.insert(a & ~1u);
  for (auto it = breakpoints_.begin(); it != breakpoints_.end();) {
    const uint32_t a = *it++;
    if (!wanted.contains(a)) RemoveBreakpoint(a);
  }
  for (const uint32_t a : wanted) AddBreakpoint(a);
}

void Cpu::SetWatchpoints(std::vector<Watchpoint> watchpoints) {
  before_watches_ = std::move(watchpoints);
}

void Cpu::SetHaltPoll(std::function<bool()> poll, uint64_t interval) {
  halt_poll_ = std::move(poll);
  halt_poll_interval_ = interval;
  next_halt_poll_ = timing_.Cycles();
}

bool Cpu::HaltPolled() {
  if (!halt_poll_ || timing_.Cycles() < next_halt_poll_) return false;
  next_halt_poll_ = timing_.Cycles() + halt_poll_interval_;
  if (!halt_poll_()) return false;
  halt_requested_.store(true);
  return true;
}

bool Cpu::WatchedBefore(uint32_t address) {
  const Instruction* in = timing_.InstructionAt(address);
  if (!in || !in->HasMemory()) return false;
  uint32_t lo, span;
  timing_.AccessRange(*in, &lo, &span);
  for (const Watchpoint& w : before_watches_) {
    const bool kind = (in->is_store && w.write) || (in->is_load && w.read);
    if (!kind || lo >= w.address + w.length || lo + span <= w.address) continue;
    hit_ = DebugHit{std::max(lo, w.address), in->is_store && w.write, 0, 0};
    return true;
  }
  return false;
}

uint32_t Cpu::ReadRegister(CoreRegister r) const { return Reg(UnicornId(r)); }

void Cpu::WriteRegister(CoreRegister r, uint32_t value) {
  if (r == CoreRegister::kPc) {
    value &= ~1u;
    timing_.Restart();  // the pipeline refills from the new address, no refill charged
  }
  SetReg(UnicornId(r), value);
}

}  // namespace lockin::board
