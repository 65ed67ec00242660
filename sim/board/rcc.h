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

namespace rcc_reg {
namespace cr {
inline constexpr Field kHsion{"HSION", 0}, kHsirdy{"HSIRDY", 1}, kHsitrim{"HSITRIM", 3, 5},
    kHsical{"HSICAL", 8, 8}, kHseon{"HSEON", 16}, kHserdy{"HSERDY", 17}, kHsebyp{"HSEBYP", 18},
    kCsson{"CSSON", 19}, kPllon{"PLLON", 24}, kPllrdy{"PLLRDY", 25}, kPlli2son{"PLLI2SON", 26},
    kPlli2srdy{"PLLI2SRDY", 27};
inline constexpr Field kAll[] = {kHsion, kHsirdy, kHsitrim, kHsical, kHseon,    kHserdy,
                          kHsebyp, kCsson, kPllon,   kPllrdy, kPlli2son, kPlli2srdy};
}  // namespace cr
namespace pllcfgr {
inline constexpr Field kPllm{"PLLM", 0, 6}, kPlln{"PLLN", 6, 9}, kPllp{"PLLP", 16, 2},
    kPllsrc{"PLLSRC", 22}, kPllq{"PLLQ", 24, 4};
inline constexpr Field kAll[] = {kPllm, kPlln, kPllp, kPllsrc, kPllq};
}  // namespace pllcfgr
namespace cfgr {
inline constexpr Field kSw{"SW", 0, 2}, kSws{"SWS", 2, 2}, kHpre{"HPRE", 4, 4}, kPpre1{"PPRE1", 10, 3},
    kPpre2{"PPRE2", 13, 3}, kRtcpre{"RTCPRE", 16, 5}, kMco1{"MCO1", 21, 2}, kI2ssrc{"I2SSRC", 23},
    kMco1pre{"MCO1PRE", 24, 3}, kMco2pre{"MCO2PRE", 27, 3}, kMco2{"MCO2", 30, 2};
inline constexpr Field kAll[] = {kSw,    kSws,   kHpre,    kPpre1,   kPpre2, kRtcpre,
                          kMco1,  kI2ssrc, kMco1pre, kMco2pre, kMco2};
}  // namespace cfgr
namespace cir {
inline constexpr Field kLsirdyie{"LSIRDYIE", 8}, kLserdyie{"LSERDYIE", 9}, kHsirdyie{"HSIRDYIE", 10},
    kHserdyie{"HSERDYIE", 11}, kPllrdyie{"PLLRDYIE", 12}, kPlli2srdyie{"PLLI2SRDYIE", 13};
inline constexpr Field kAll[] = {kLsirdyie, kLserdyie, kHsirdyie, kHserdyie, kPllrdyie, kPlli2srdyie};
}  // namespace cir
namespace csr {
inline constexpr Field kLsion{"LSION", 0}, kRmvf{"RMVF", 24};
inline constexpr Field kAll[] = {kLsion, kRmvf};
}  // namespace csr
}  // namespace rcc_reg

class Rcc : public Peripheral {
 public:
  Rcc(Machine& machine, const ChipRow& row);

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
