// Reset and clock control: oscillator and PLL start-up with their ready
// flags, the system clock switch (SWS follows SW once the source is ready),
// bus dividers and the peripheral clock enables that gate every other model.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace lockin::board {

inline constexpr uint32_t kRccBase = 0x40023800;
inline constexpr uint32_t kRccAhb1enr = 0x30;
inline constexpr uint32_t kRccApb1enr = 0x40;
inline constexpr uint32_t kRccApb2enr = 0x44;

class Rcc : public Peripheral {
 public:
  explicit Rcc(Machine& machine);

  const char* RegisterName(uint32_t offset) const override;
  uint32_t Read(uint32_t offset) override { return Peek(offset); }
  uint32_t Peek(uint32_t offset) const override;
  void Write(uint32_t offset, uint32_t value) override;
  bool WriteChangesNothing(uint32_t offset, uint32_t value) const override;
  void Reset() override;
  void OnEvent(int kind, uint64_t cycle) override;

  bool Enabled(const ClockGate& gate) const;
  uint32_t Cr() const { return cr_; }
  uint32_t Pllcfgr() const { return pllcfgr_; }
  uint32_t Cfgr() const { return cfgr_; }

 private:
  enum Event { kHseReady, kPllReady, kSwitch };
  void Reevaluate();
  void ScheduleSwitch();
  uint64_t MicrosecondsToCycles(uint64_t us) const;

  uint32_t cr_ = 0, pllcfgr_ = 0, cfgr_ = 0, cir_ = 0;
  uint32_t regs_[0x88 / 4] = {};  // the enable, reset and low-power registers
  Events::Handle hse_ready_, pll_ready_, switch_;
};

}  // namespace lockin::board
