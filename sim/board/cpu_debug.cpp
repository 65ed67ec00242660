// The core's run control: breakpoints, watchpoints before the access (as
// GDB on Arm expects them), single steps, halts, caught faults, the core
// registers by the GDB server's numbers.
#include <algorithm>

#include "cpu.h"
#include "machine.h"
#include "nvic_scb.h"

namespace lockin::board {

namespace {

// unicorn's id of a 32-bit register; a D register's low S register.
int UnicornId(CoreRegister r) {
  const int n = static_cast<int>(r);
  if (n <= static_cast<int>(CoreRegister::kR12)) return UC_ARM_REG_R0 + n;
  if (r >= CoreRegister::kD0 && r <= CoreRegister::kD15) {
    return UC_ARM_REG_S0 + 2 * (n - static_cast<int>(CoreRegister::kD0));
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

bool IsDoubleRegister(CoreRegister r) { return r >= CoreRegister::kD0 && r <= CoreRegister::kD15; }

}  // namespace

void Cpu::OnInstruction(uint32_t address, bool every) {
  if (stopping_) return;
  if (!every && every_hook_) return;  // that hook sees this instruction too
  const bool first = std::exchange(first_instruction_, false);
  const bool resumed_here = first && address == resume_pc_;
  if (stepping_ && step_ran_ && address == step_successor_) {
    hook_stop_ = HookStop::kStep;
  } else if (!resumed_here && breakpoints_.contains(address)) {
    hook_stop_ = HookStop::kBreakpoint;
  } else if (!watches_.empty() && !(first && watch_exempt_pc_ == address) &&
             WatchedBefore(address)) {
    // A run or step goes on from where a watchpoint stopped it with that
    // access; elsewhere its first instruction is watched too.
    hook_stop_ = HookStop::kWatchBefore;
  } else {
    return;
  }
  // This instruction has not run: only those before it are charged.
  timing_.TruncateBlockAt(address);
  StopEngine();
}

std::optional<StopReason> Cpu::DebugStop() {
  const HookStop h = std::exchange(hook_stop_, HookStop::kNone);
  if (h == HookStop::kBreakpoint) return StopReason::kBreakpoint;
  if (h == HookStop::kWatchBefore) {
    watch_stop_pc_ = Pc();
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
  const bool every = !watches_.empty();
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

bool Cpu::InsertBreakpoint(uint32_t address) {
  address &= ~1u;
  if (breakpoints_.contains(address)) return true;
  if (breakpoints_.size() >= kMaxBreakpoints) return false;
  breakpoints_.insert(address);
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

bool Cpu::InsertWatchpoint(Watchpoint w) {
  // Past the top of the address space nothing is left to watch.
  w.length = static_cast<uint32_t>(
      std::min<uint64_t>(w.length, (uint64_t{1} << 32) - w.address));
  if (w.length == 0 || (!w.read && !w.write)) return false;
  if (std::find(watches_.begin(), watches_.end(), w) != watches_.end()) return true;
  if (watches_.size() >= kMaxWatchpoints) return false;
  watches_.push_back(w);
  idle_.ForgetProven();  // a kept pass may make the access
  return true;
}

bool Cpu::RemoveWatchpoint(Watchpoint w) {
  w.length = static_cast<uint32_t>(
      std::min<uint64_t>(w.length, (uint64_t{1} << 32) - w.address));
  const auto it = std::find(watches_.begin(), watches_.end(), w);
  if (it == watches_.end()) return false;
  watches_.erase(it);
  return true;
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
  // Sums in 64 bits: neither an access nor a watched range wraps.
  const uint64_t end = uint64_t{lo} + span;
  const Watchpoint* matched = nullptr;
  for (const Watchpoint& w : watches_) {
    const bool kind = (in->is_store && w.write) || (in->is_load && w.read);
    if (!kind || lo >= uint64_t{w.address} + w.length || end <= w.address) continue;
    // The access's own kind before an access watchpoint.
    if (!matched || (w.read != w.write)) matched = &w;
    if (w.read != w.write) break;
  }
  if (!matched) return false;
  hit_ = DebugHit{*matched, std::max(lo, matched->address), in->is_store && matched->write,
                  address, 0, 0};
  return true;
}

uint64_t Cpu::ReadRegister(CoreRegister r) const {
  if (IsDoubleRegister(r)) {
    const int s = UnicornId(r);
    return uint64_t{Reg(s + 1)} << 32 | Reg(s);
  }
  const uint32_t v = Reg(UnicornId(r));
  // The engine keeps the Thumb state apart from xPSR; the core's EPSR.T is
  // the exception model's.
  if (r == CoreRegister::kXpsr) return (v & ~kXpsrThumb) | (exceptions_.ThumbClear() ? 0 : kXpsrThumb);
  return v;
}

void Cpu::WriteRegister(CoreRegister r, uint64_t value) {
  if (ReadRegister(r) == value) return;  // the same value changes nothing
  if (IsDoubleRegister(r)) {
    const int s = UnicornId(r);
    SetReg(s, static_cast<uint32_t>(value));
    SetReg(s + 1, static_cast<uint32_t>(value >> 32));
    return;
  }
  auto word = static_cast<uint32_t>(value);
  if (r == CoreRegister::kPc) {
    word &= ~1u;  // a Thumb address: bit 0 is not an address bit
    if (word == Pc()) return;
    timing_.Restart();  // the pipeline refills from the new address, no refill charged
  } else if (r == CoreRegister::kXpsr) {
    // T clear: the next instruction faults (INVSTATE), as after a branch
    // to an even address; the engine itself stays in Thumb state.
    exceptions_.SetThumbClear(!(word & kXpsrThumb));
    word |= kXpsrThumb;
  }
  SetReg(UnicornId(r), word);
}

}  // namespace lockin::board
