// The core's 24-bit down-counter. Its value is computed from the core cycle
// when read, so a running SysTick without its interrupt costs no events.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace lockin::board {

class SysTick : public Peripheral {
 public:
  SysTick(Machine& machine, const ChipRow& row);

  Line* OutputLine(std::string_view name) override { return name == "IRQ" ? &irq_ : nullptr; }

  void Reset() override;
  void OnEvent(int kind, uint64_t cycle) override;

 private:
  bool Counting() const override;
  uint32_t CtrlValue(uint32_t stored) const;
  void CtrlRead();
  void CtrlWritten(uint32_t old, uint32_t written);
  void LoadWritten(uint32_t old, uint32_t written);
  uint32_t ValValue(uint32_t stored) const;
  void ValWritten(uint32_t old, uint32_t written);

  uint32_t Ctrl() const { return Stored(0x0); }
  uint32_t Reload() const { return Stored(0x4); }
  // Ticks since the count last started, as `ctrl` clocks them.
  uint64_t TicksSinceStart(uint64_t cycle, uint32_t ctrl) const;
  // The current value as `ctrl` counts it.
  uint32_t CountNow(uint32_t ctrl) const;
  uint32_t ValueAt(uint64_t ticks) const;
  uint64_t ZerosBy(uint64_t ticks) const;
  void Restart(uint32_t value);
  void ScheduleInterrupt();

  uint32_t start_value_ = 0;
  uint64_t start_cycle_ = 0;
  uint64_t zeros_seen_ = 0;  // COUNTFLAG: zeros reached up to the last read
  Events::Handle zero_;
  Line irq_;  // the count's zeros, with TICKINT: SysTick's exception pends
};

}  // namespace lockin::board
