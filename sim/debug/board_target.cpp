#include "board_target.h"

#include <algorithm>
#include <cstdio>

#include "description.h"
#include "nvic_scb.h"

namespace lockin::debug {

namespace {

using board::StopReason;

// Where plain memory lies: read and written as bytes (flash read only).
bool InFlash(uint32_t a, size_t n) {
  const auto in = [&](uint32_t base, uint32_t size) { return a >= base && a - base + n <= size; };
  return in(board::kFlashBase, board::kFlashSize) || in(0, board::kFlashSize);
}
bool InRam(uint32_t a, size_t n) {
  const auto in = [&](uint32_t base, uint32_t size) { return a >= base && a - base + n <= size; };
  return in(board::kSramBase, board::kSramSize) || in(board::kCcmBase, board::kCcmSize);
}

// unicorn's ids of the description's 32-bit registers, in its order.
int UnicornRegister(int n) {
  if (n < 13) return UC_ARM_REG_R0 + n;
  switch (n) {
    case 13: return UC_ARM_REG_SP;
    case 14: return UC_ARM_REG_LR;
    case 15: return UC_ARM_REG_PC;
    case 16: return UC_ARM_REG_XPSR;
    case 17: return UC_ARM_REG_MSP;
    case 18: return UC_ARM_REG_PSP;
    case 19: return UC_ARM_REG_PRIMASK;
    case 20: return UC_ARM_REG_BASEPRI;
    case 21: return UC_ARM_REG_FAULTMASK;
    case 22: return UC_ARM_REG_CONTROL;
    case kRegFpscr: return UC_ARM_REG_FPSCR;
    default: return -1;
  }
}

int FaultSignal(const board::Cpu::DebugHit& hit) {
  constexpr uint32_t kCfsrDivByZero = 1u << 25;
  switch (hit.fault) {
    case board::kExcBusFault: return kSigBus;
    case board::kExcUsageFault: return (hit.cfsr & kCfsrDivByZero) ? kSigFpe : kSigIll;
    default: return kSigSegv;  // MemManage, or HardFault itself
  }
}

}  // namespace

BoardTarget::BoardTarget(board::Board& board, std::function<StopReason()> run_on,
                         std::function<void()> on_reset)
    : board_(board), run_on_(std::move(run_on)), on_reset_(std::move(on_reset)) {}

BoardTarget::~BoardTarget() { ClearAll(); }

bool BoardTarget::ReadRegister(int n, uint64_t* value) {
  board::Cpu& cpu = board_.cpu();
  if (n >= kRegD0 && n < kRegD0 + 16) {
    // d<i> is s<2i+1>:s<2i>.
    const int s = UC_ARM_REG_S0 + 2 * (n - kRegD0);
    *value = static_cast<uint64_t>(cpu.Reg(s + 1)) << 32 | cpu.Reg(s);
    return true;
  }
  const int id = UnicornRegister(n);
  if (id < 0) return false;
  *value = cpu.Reg(id);
  // The engine keeps the Thumb state apart from xPSR until it first runs;
  // a Cortex-M is always in Thumb state.
  if (n == kRegXpsr) *value |= 1u << 24;
  return true;
}

bool BoardTarget::WriteRegister(int n, uint64_t value) {
  board::Cpu& cpu = board_.cpu();
  if (n >= kRegD0 && n < kRegD0 + 16) {
    const int s = UC_ARM_REG_S0 + 2 * (n - kRegD0);
    cpu.SetReg(s, static_cast<uint32_t>(value));
    cpu.SetReg(s + 1, static_cast<uint32_t>(value >> 32));
    return true;
  }
  const int id = UnicornRegister(n);
  if (id < 0) return false;
  // The core runs Thumb only: the PC's bit 0 is not an address bit.
  cpu.SetReg(id, static_cast<uint32_t>(n == kRegPc ? value & ~1ull : value));
  return true;
}

bool BoardTarget::ReadMemory(uint32_t address, uint8_t* out, size_t size) {
  if (InFlash(address, size) || InRam(address, size)) {
    return board_.cpu().ReadMemory(address, out, size);
  }
  // Registers: each word by its peek, which has no side effects.
  for (size_t i = 0; i < size;) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    const auto word = board_.PeekRegister(a & ~3u);
    if (!word) return false;
    for (uint32_t b = a & 3; b < 4 && i < size; ++b, ++i) out[i] = static_cast<uint8_t>(*word >> (8 * b));
  }
  return true;
}

bool BoardTarget::WriteMemory(uint32_t address, const uint8_t* data, size_t size) {
  if (InRam(address, size)) return board_.cpu().LoadBytes(address, data, size);
  if (InFlash(address, size) || address + size < address) return false;  // flash is read-only
  // Registers, through their write paths: whole aligned words as word
  // stores, anything else byte by byte. Every register is checked first.
  for (size_t i = 0; i < size; ++i) {
    if (!board_.PeekRegister((address + static_cast<uint32_t>(i)) & ~3u)) return false;
  }
  for (size_t i = 0; i < size;) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    if ((a & 3) == 0 && size - i >= 4) {
      const uint32_t word = data[i] | data[i + 1] << 8 | data[i + 2] << 16 |
                            static_cast<uint32_t>(data[i + 3]) << 24;
      if (!board_.PokeRegister(a, 4, word)) return false;
      i += 4;
    } else {
      if (!board_.PokeRegister(a, 1, static_cast<uint32_t>(data[i]) << (8 * (a & 3)))) return false;
      ++i;
    }
  }
  return true;
}

bool BoardTarget::InsertBreakpoint(BreakKind kind, uint32_t address, uint32_t length) {
  if (kind == BreakKind::kSoftware || kind == BreakKind::kHardware) address &= ~1u;
  if (kind >= BreakKind::kWriteWatch && length == 0) return false;
  const Point p{kind, address, length};
  if (std::find(points_.begin(), points_.end(), p) == points_.end()) points_.push_back(p);
  Apply();
  return true;
}

bool BoardTarget::RemoveBreakpoint(BreakKind kind, uint32_t address, uint32_t length) {
  if (kind == BreakKind::kSoftware || kind == BreakKind::kHardware) address &= ~1u;
  const auto it = std::find(points_.begin(), points_.end(), Point{kind, address, length});
  if (it == points_.end()) return false;
  points_.erase(it);
  Apply();
  return true;
}

void BoardTarget::ClearAll() {
  points_.clear();
  Apply();
  board_.cpu().SetHaltPoll(nullptr, 0);
  board_.cpu().SetStopOnFault(false);
}

void BoardTarget::Apply() {
  std::vector<uint32_t> breaks;
  std::vector<board::Cpu::Watchpoint> watches;
  for (const Point& p : points_) {
    switch (p.kind) {
      case BreakKind::kSoftware:
      case BreakKind::kHardware:
        breaks.push_back(p.address);
        break;
      case BreakKind::kWriteWatch:
        watches.push_back({p.address, p.length, false, true});
        break;
      case BreakKind::kReadWatch:
        watches.push_back({p.address, p.length, true, false});
        break;
      case BreakKind::kAccessWatch:
        watches.push_back({p.address, p.length, true, true});
        break;
    }
  }
  board_.cpu().SetBreakpoints(std::move(breaks));
  board_.cpu().SetWatchpoints(std::move(watches));
}

StopEvent BoardTarget::Resume(bool step, const std::function<bool()>& interrupted) {
  board::Cpu& cpu = board_.cpu();
  StopReason r;
  if (step) {
    r = cpu.Step();
  } else {
    cpu.SetHaltPoll(interrupted, kBreakInPollCycles);
    r = run_on_();
    cpu.SetHaltPoll(nullptr, 0);
  }
  last_reason_ = r;
  StopEvent stop = Translate(r, step);
  if (stop.reason == StopEvent::Reason::kExited && exit_status_) stop.exit_code = exit_status_(r);
  return stop;
}

StopEvent BoardTarget::Translate(StopReason reason, bool step) {
  const board::Cpu& cpu = board_.cpu();
  switch (reason) {
    case StopReason::kStepped:
      return {};
    case StopReason::kHalted:
      return {StopEvent::Reason::kSignal, kSigInt};
    case StopReason::kBreakpoint: {
      const uint32_t pc = cpu.Pc();
      bool software = false;
      for (const Point& p : points_) software |= p.kind == BreakKind::kSoftware && p.address == pc;
      return {software ? StopEvent::Reason::kSoftwareBreak : StopEvent::Reason::kHardwareBreak};
    }
    case StopReason::kWatchpoint: {
      const board::Cpu::DebugHit& hit = cpu.LastHit();
      // The kind of the watchpoint that covers the access, in the order
      // the access matches best.
      StopEvent::Reason kind = StopEvent::Reason::kAccessWatch;
      for (const Point& p : points_) {
        if (hit.address < p.address || hit.address >= p.address + p.length) continue;
        if (p.kind == (hit.write ? BreakKind::kWriteWatch : BreakKind::kReadWatch)) {
          kind = hit.write ? StopEvent::Reason::kWatch : StopEvent::Reason::kReadWatch;
          break;
        }
      }
      return {kind, kSigTrap, hit.address};
    }
    case StopReason::kFault:
      return {StopEvent::Reason::kSignal, FaultSignal(cpu.LastHit())};
    case StopReason::kProblem:
      // An access the board does not model: a step stops on it, a run
      // ends as it would without the debugger.
      if (step) return {StopEvent::Reason::kSignal, kSigSegv};
      return {StopEvent::Reason::kExited, 0, 0, 1};
    case StopReason::kLockup:
    case StopReason::kFaultStorm:
    case StopReason::kAsleep:
    case StopReason::kEngineError:
      return {StopEvent::Reason::kExited, 0, 0, 1};
    case StopReason::kCycleLimit:
    case StopReason::kEvent:
    case StopReason::kPredicate:
    case StopReason::kResetRequest:
    case StopReason::kReachedPc:
      break;
  }
  return {StopEvent::Reason::kExited, 0, 0, 0};
}

void BoardTarget::Reset() {
  board_.Reset();
  if (on_reset_) on_reset_();
}

std::string BoardTarget::CycleReport() {
  char text[160];
  std::snprintf(text, sizeof text, "cycles %llu (estimated), simulated time %.9f s, pc 0x%08x",
                static_cast<unsigned long long>(board_.Cycles()), board_.SecondsAt(board_.Cycles()),
                board_.cpu().Pc());
  return text;
}

void BoardTarget::SetCatchFaults(bool on) { board_.cpu().SetStopOnFault(on); }

}  // namespace lockin::debug
