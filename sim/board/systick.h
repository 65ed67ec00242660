// The core's 24-bit down-counter. Its value is computed from the core cycle
// when read, so a running SysTick without its interrupt costs no events.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace lockin::board {

class SysTick : public Peripheral {
 public:
  explicit SysTick(Machine& machine);

  const char* RegisterName(uint32_t offset) const override;
  uint32_t Read(uint32_t offset) override;
  uint32_t Peek(uint32_t offset) const override;
  void Write(uint32_t offset, uint32_t value) override;
  bool ReadIsStable(uint32_t offset) const override;
  void Reset() override;
  void OnEvent(int kind, uint64_t cycle) override;

 private:
  uint64_t TicksSinceStart(uint64_t cycle) const;
  uint32_t ValueAt(uint64_t ticks) const;
  uint64_t ZerosBy(uint64_t ticks) const;
  void Restart(uint32_t value);
  void ScheduleInterrupt();

  uint32_t ctrl_ = 0, load_ = 0;
  uint32_t start_value_ = 0;
  uint64_t start_cycle_ = 0;
  uint64_t zeros_seen_ = 0;  // COUNTFLAG: zeros reached up to the last read
  Events::Handle zero_;
};

}  // namespace lockin::board
