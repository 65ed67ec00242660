#include "systick.h"

#include "chip.h"
#include "machine.h"

namespace lockin::board {

namespace {

constexpr uint32_t kCtrl = 0x0, kVal = 0x8;
constexpr Field kEnableField{"ENABLE", 0}, kTickintField{"TICKINT", 1},
    kClksourceField{"CLKSOURCE", 2}, kCountflagField{"COUNTFLAG", 16};
constexpr Field kCtrlFields[] = {kEnableField, kTickintField, kClksourceField, kCountflagField};
constexpr uint32_t kEnable = kEnableField.Mask(), kTickint = kTickintField.Mask(),
                   kClksource = kClksourceField.Mask(), kCountflag = kCountflagField.Mask();

}  // namespace

SysTick::SysTick(Machine& machine, const ChipRow& row)
    : Peripheral(
          machine, row,
          {
              // ENABLE, TICKINT, CLKSOURCE; COUNTFLAG is the count's.
              {.offset = kCtrl, .name = "CTRL",
               .writable = MaskOf({kEnableField, kTickintField, kClksourceField}), .varies = true,
               .on_write = Hook<&SysTick::CtrlWritten>, .value = Hook<&SysTick::CtrlValue>,
               .on_read = Hook<&SysTick::CtrlRead>, .fields = kCtrlFields},
              {.offset = 0x4, .name = "LOAD", .writable = 0x00FFFFFF,
               .on_write = Hook<&SysTick::LoadWritten>},
              {.offset = kVal, .name = "VAL", .writable = 0, .varies = true,
               .on_write = Hook<&SysTick::ValWritten>, .value = Hook<&SysTick::ValValue>},
              // No reference clock, inexact 1 ms figure.
              {.offset = 0xC, .name = "CALIB", .reset = 0x40002903, .writable = 0},
          }) {}

void SysTick::Reset() {
  Peripheral::Reset();
  start_value_ = 0;
  start_cycle_ = 0;
  zeros_seen_ = 0;
  machine_.events.Cancel(zero_);
}

bool SysTick::Counting() const { return Ctrl() & kEnable; }

uint64_t SysTick::TicksSinceStart(uint64_t cycle, uint32_t ctrl) const {
  if (!(ctrl & kEnable)) return 0;
  const uint64_t divider = (ctrl & kClksource) ? 1 : 8;
  return (cycle - start_cycle_) / divider;
}

uint32_t SysTick::CountNow(uint32_t ctrl) const {
  return (ctrl & kEnable) ? ValueAt(TicksSinceStart(machine_.now, ctrl)) : start_value_;
}

// The count runs start, start−1, …, 0, LOAD, LOAD−1, …, 0, LOAD, …
uint32_t SysTick::ValueAt(uint64_t ticks) const {
  // With start 3 and LOAD 5, ticks 0 to 3 give 3 to 0, tick 4 gives 5 and tick 9 gives 0 again.
  if (ticks <= start_value_) return static_cast<uint32_t>(start_value_ - ticks);
  const uint64_t period = static_cast<uint64_t>(Reload()) + 1;
  return static_cast<uint32_t>(Reload() - (ticks - start_value_ - 1) % period);
}

uint64_t SysTick::ZerosBy(uint64_t ticks) const {
  const uint64_t period = static_cast<uint64_t>(Reload()) + 1;
  // From a start of 0 the first tick only loads LOAD, so the first zero comes a full period later.
  const uint64_t first = start_value_ > 0 ? start_value_ : period;
  if (Reload() == 0 && start_value_ == 0) return 0;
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
  const uint32_t ctrl = Ctrl();
  if (!(ctrl & kEnable) || !(ctrl & kTickint)) return;
  const uint64_t divider = (ctrl & kClksource) ? 1 : 8;
  const uint64_t zeros = ZerosBy(TicksSinceStart(machine_.now, ctrl));
  const uint64_t period = static_cast<uint64_t>(Reload()) + 1;
  const uint64_t first = start_value_ > 0 ? start_value_ : period;
  if (Reload() == 0) return;
  // With start 3 and LOAD 5, tick 4 has passed one zero, so the next is 3 + 1 * 6 = tick 9. A zero
  // falling exactly now is already counted, so OnEvent never reschedules its own cycle.
  const uint64_t next_zero_tick = first + zeros * period;
  zero_ = machine_.events.At(start_cycle_ + next_zero_tick * divider, this, 0);
}

void SysTick::OnEvent(int, uint64_t cycle) {
  machine_.now = cycle;
  irq_(cycle, 1);
  ScheduleInterrupt();
}

// COUNTFLAG is not stored: it is whether the count has reached zero since
// the last read of CTRL.
uint32_t SysTick::CtrlValue(uint32_t stored) const {
  const bool flag = ZerosBy(TicksSinceStart(machine_.now, stored)) > zeros_seen_;
  return stored | (flag ? kCountflag : 0);
}

// Runs after the read's value is taken, so that read still returns the flag and the next finds it
// clear.
void SysTick::CtrlRead() { zeros_seen_ = ZerosBy(TicksSinceStart(machine_.now, Ctrl())); }

void SysTick::CtrlWritten(uint32_t old, uint32_t) {
  // The count goes on from where the old settings had it.
  const uint32_t current = CountNow(old);
  if (Ctrl() & kEnable) {
    Restart(current);
  } else {
    // Stopped, CountNow returns start_value_ itself, so the frozen count is kept there and a later
    // enable resumes from it.
    start_value_ = current;
    machine_.events.Cancel(zero_);
  }
}

void SysTick::LoadWritten(uint32_t, uint32_t) { ScheduleInterrupt(); }

uint32_t SysTick::ValValue(uint32_t) const { return CountNow(Ctrl()); }

void SysTick::ValWritten(uint32_t, uint32_t) {
  // Any write clears the counter and COUNTFLAG.
  Restart(0);
}

}  // namespace lockin::board
