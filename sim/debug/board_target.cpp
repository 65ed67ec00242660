#include "board_target.h"

#include <algorithm>
#include <cstdio>

#include "description.h"
#include "nvic_scb.h"

namespace lockin::debug {

namespace {

using board::StopReason;
using board::CoreRegister;

// One register map: the description's numbers are the core's.
static_assert(kRegisterCount == board::kCoreRegisters);
static_assert(kRegSp == static_cast<int>(CoreRegister::kSp));
static_assert(kRegPc == static_cast<int>(CoreRegister::kPc));
static_assert(kRegXpsr == static_cast<int>(CoreRegister::kXpsr));
static_assert(kRegMsp == static_cast<int>(CoreRegister::kMsp));
static_assert(kRegControl == static_cast<int>(CoreRegister::kControl));
static_assert(kRegD0 == static_cast<int>(CoreRegister::kD0));
static_assert(kRegFpscr == static_cast<int>(CoreRegister::kFpscr));

bool IsBreak(BreakKind kind) { return kind == BreakKind::kSoftware || kind == BreakKind::kHardware; }

board::Cpu::Watchpoint WatchOf(BreakKind kind, uint32_t address, uint32_t length) {
  return {address, length, kind != BreakKind::kWriteWatch, kind != BreakKind::kReadWatch};
}

int FaultSignal(const board::Cpu::DebugHit& hit) {
  constexpr uint32_t kCfsrDivByZero = 1u << 25;
  switch (hit.fault) {
    case board::kExcBusFault: return kSigBus;
    // A usage fault covers several causes, so the divide-by-zero status bit decides between an
    // arithmetic and an illegal-instruction signal.
    case board::kExcUsageFault: return (hit.cfsr & kCfsrDivByZero) ? kSigFpe : kSigIll;
    default: return kSigSegv;  // MemManage, or HardFault itself
  }
}

}  // namespace

BoardTarget::BoardTarget(board::Board& board, std::function<StopReason()> run_on,
                         std::function<void()> on_reset)
    : board_(board), run_on_(std::move(run_on)), on_reset_(std::move(on_reset)) {}

// The board is only referenced and can go on running afterwards, so the debugger's stops and poll
// are removed from it.
BoardTarget::~BoardTarget() { ClearAll(); }

bool BoardTarget::ReadRegister(int n, uint64_t* value) {
  if (n < 0 || n >= board::kCoreRegisters) return false;
  *value = board_.cpu().ReadRegister(static_cast<CoreRegister>(n));
  return true;
}

bool BoardTarget::WriteRegister(int n, uint64_t value) {
  if (n < 0 || n >= board::kCoreRegisters) return false;
  board_.cpu().WriteRegister(static_cast<CoreRegister>(n), value);
  return true;
}

bool BoardTarget::ReadMemory(uint32_t address, uint8_t* out, size_t size) {
  return board_.PeekMemory(address, out, size);
}

bool BoardTarget::WriteMemory(uint32_t address, const uint8_t* data, size_t size) {
  return board_.PokeMemory(address, data, size);
}

bool BoardTarget::HasBreak(uint32_t address) const {
  const auto at = points_.lower_bound(Point{BreakKind::kSoftware, address, 0});
  if (at != points_.end() && at->kind == BreakKind::kSoftware && at->address == address) return true;
  const auto hw = points_.lower_bound(Point{BreakKind::kHardware, address, 0});
  return hw != points_.end() && hw->kind == BreakKind::kHardware && hw->address == address;
}

bool BoardTarget::InsertBreakpoint(BreakKind kind, uint32_t address, uint32_t length) {
  if (IsBreak(kind)) address &= ~1u;
  const Point p{kind, address, length};
  if (points_.contains(p)) return true;
  board::Cpu& cpu = board_.cpu();
  if (IsBreak(kind)) {
    if (!HasBreak(address) && !cpu.InsertBreakpoint(address)) return false;
  } else if (!cpu.InsertWatchpoint(WatchOf(kind, address, length))) {
    return false;
  }
  points_.insert(p);
  return true;
}

bool BoardTarget::RemoveBreakpoint(BreakKind kind, uint32_t address, uint32_t length) {
  if (IsBreak(kind)) address &= ~1u;
  if (points_.erase(Point{kind, address, length}) == 0) return false;
  if (IsBreak(kind)) {
    if (!HasBreak(address)) board_.cpu().RemoveBreakpoint(address);
  } else {
    board_.cpu().RemoveWatchpoint(WatchOf(kind, address, length));
  }
  return true;
}

void BoardTarget::ClearAll() {
  while (!points_.empty()) {
    const Point p = *points_.begin();
    RemoveBreakpoint(p.kind, p.address, p.length);
  }
  board_.cpu().SetHaltPoll(nullptr, 0);
  board_.cpu().SetCatchFaults(false);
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
      const auto sw = points_.lower_bound(Point{BreakKind::kSoftware, pc, 0});
      const bool software = sw != points_.end() && sw->kind == BreakKind::kSoftware && sw->address == pc;
      return {software ? StopEvent::Reason::kSoftwareBreak : StopEvent::Reason::kHardwareBreak};
    }
    case StopReason::kWatchpoint: {
      const board::Cpu::DebugHit& hit = cpu.LastHit();
      const StopEvent::Reason kind = hit.watch.read == hit.watch.write ? StopEvent::Reason::kAccessWatch
                                     : hit.watch.write                 ? StopEvent::Reason::kWatch
                                                                       : StopEvent::Reason::kReadWatch;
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
  // The board is reset before the callback, so whatever the callback sets up is not undone by the
  // reset. The list in points_ is not changed.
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

void BoardTarget::SetCatchFaults(bool on) { board_.cpu().SetCatchFaults(on); }

}  // namespace lockin::debug
