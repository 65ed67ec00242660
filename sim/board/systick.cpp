#include "systick.h"

#include "machine.h"
#include "nvic_scb.h"

namespace lockin::board {

namespace {

constexpr uint32_t kCtrl = 0x0, kLoad = 0x4, kVal = 0x8, kCalib = 0xC;
constexpr uint32_t kEnable = 1, kTickint = 2, kClksource = 4, kCountflag = 1u << 16;

}  // namespace

SysTick::SysTick(Machine& machine) : Peripheral(machine, "SysTick", 0xE000E010, 0x10) { Reset(); }

void SysTick::Reset() {
  ctrl_ = 0;
  load_ = 0;
  start_value_ = 0;
  start_cycle_ = 0;
  zeros_seen_ = 0;
  machine_.events.Cancel(zero_);
}

const char* SysTick::RegisterName(uint32_t offset) const {
  switch (offset) {
    case kCtrl: return "CTRL";
    case kLoad: return "LOAD";
    case kVal: return "VAL";
    case kCalib: return "CALIB";
    default: return nullptr;
  }
}

uint64_t SysTick::TicksSinceStart(uint64_t cycle) const {
  if (!(ctrl_ & kEnable)) return 0;
  const uint64_t divider = (ctrl_ & kClksource) ? 1 : 8;
  return (cycle - start_cycle_) / divider;
}

// The count runs start, start−1, …, 0, LOAD, LOAD−1, …, 0, LOAD, …
uint32_t SysTick::ValueAt(uint64_t ticks) const {
  if (ticks <= start_value_) return static_cast<uint32_t>(start_value_ - ticks);
  const uint64_t period = static_cast<uint64_t>(load_) + 1;
  return static_cast<uint32_t>(load_ - (ticks - start_value_ - 1) % period);
}

uint64_t SysTick::ZerosBy(uint64_t ticks) const {
  const uint64_t period = static_cast<uint64_t>(load_) + 1;
  const uint64_t first = start_value_ > 0 ? start_value_ : period;
  if (load_ == 0 && start_value_ == 0) return 0;
  return ticks >= first ? 1 + (ticks - first) / period : 0;
}

void SysTick::Restart(uint32_t value) {
  start_value_ = value;
  start_cycle_ = machine_.now;
  zeros_seen_ = 0;
  ScheduleInterrupt();
}

void SysTick::ScheduleInterrupt() {
  machine_.events.Cancel(zero_);
  if (!(ctrl_ & kEnable) || !(ctrl_ & kTickint)) return;
  const uint64_t divider = (ctrl_ & kClksource) ? 1 : 8;
  const uint64_t ticks = TicksSinceStart(machine_.now);
  const uint64_t zeros = ZerosBy(ticks);
  const uint64_t period = static_cast<uint64_t>(load_) + 1;
  const uint64_t first = start_value_ > 0 ? start_value_ : period;
  if (load_ == 0) return;
  const uint64_t next_zero_tick = first + zeros * period;
  zero_ = machine_.events.At(start_cycle_ + next_zero_tick * divider, this, 0);
}

void SysTick::OnEvent(int, uint64_t cycle) {
  machine_.now = cycle;
  machine_.nvic->Pend(kExcSysTick);
  ScheduleInterrupt();
}

bool SysTick::ReadIsStable(uint32_t offset) const {
  return !(ctrl_ & kEnable) || (offset != kVal && offset != kCtrl);
}

uint32_t SysTick::Peek(uint32_t offset) const {
  switch (offset) {
    case kCtrl: {
      const bool flag = (ctrl_ & kCountflag) || ZerosBy(TicksSinceStart(machine_.now)) > zeros_seen_;
      return (ctrl_ & 7) | (flag ? kCountflag : 0);
    }
    case kLoad: return load_;
    case kVal: return (ctrl_ & kEnable) ? ValueAt(TicksSinceStart(machine_.now)) : start_value_;
    case kCalib: return 0x40002903;  // no reference clock, inexact 1 ms figure
    default: return 0;
  }
}

uint32_t SysTick::Read(uint32_t offset) {
  const uint32_t v = Peek(offset);
  if (offset == kCtrl) {  // reading CTRL clears COUNTFLAG
    ctrl_ &= ~kCountflag;
    zeros_seen_ = ZerosBy(TicksSinceStart(machine_.now));
  }
  return v;
}

void SysTick::Write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kCtrl: {
      const uint32_t current = Peek(kVal);
      const bool was_enabled = ctrl_ & kEnable;
      ctrl_ = (ctrl_ & kCountflag) | (value & 7);
      if ((ctrl_ & kEnable) && !was_enabled) {
        Restart(current);
      } else if (!(ctrl_ & kEnable)) {
        start_value_ = current;
        machine_.events.Cancel(zero_);
      } else {
        Restart(current);
      }
      break;
    }
    case kLoad: load_ = value & 0x00FFFFFF; ScheduleInterrupt(); break;
    case kVal:  // any write clears the counter and COUNTFLAG
      ctrl_ &= ~kCountflag;
      Restart(0);
      break;
    default: break;
  }
}

}  // namespace lockin::board
