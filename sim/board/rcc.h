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

  void Reset() override;
  void OnEvent(int kind, uint64_t cycle) override;

  bool Enabled(const ClockGate& gate) const {
    return gate.rcc_offset == 0 || ((Stored(gate.rcc_offset) >> gate.bit) & 1);
  }
  // The word that holds the gate's enable bit, for the bus to keep: a word
  // of ones for a model that is always clocked.
  const uint32_t* GateWord(const ClockGate& gate) const {
    static constexpr uint32_t kAlwaysOn = ~0u;
    return gate.rcc_offset == 0 ? &kAlwaysOn : &Stored(gate.rcc_offset);
  }
  uint32_t Cr() const { return Stored(0x00); }
  uint32_t Pllcfgr() const { return Stored(0x04); }
  uint32_t Cfgr() const { return Stored(0x08); }

 private:
  enum Event { kHseReady, kPllReady, kSwitch };
  void CrWritten(uint32_t old, uint32_t written);
  void PllcfgrWritten(uint32_t old, uint32_t written);
  void CfgrWritten(uint32_t old, uint32_t written);
  void Reevaluate();
  void ScheduleSwitch();
  uint64_t MicrosecondsToCycles(uint64_t us) const;

  Events::Handle hse_ready_, pll_ready_, switch_;
};

}  // namespace lockin::board
