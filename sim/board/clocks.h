// The clock tree as the RCC registers (and the ADC prescaler) set it. Core
// cycles run at HCLK; peripherals ask here for their own clock and never
// assume the 168 MHz of the finished set-up.
#pragma once

#include <cstdint>
#include <vector>

namespace lockin::board {

inline constexpr uint64_t kHsiHz = 16000000;
inline constexpr uint64_t kHseHz = 8000000;

// The peripheral buses whose timers count at twice the bus clock when it
// is divided.
enum class Bus { kApb1, kApb2 };

struct ClockRegisters {
  uint32_t cr = 0;       // RCC_CR
  uint32_t pllcfgr = 0;  // RCC_PLLCFGR
  uint32_t cfgr = 0;     // RCC_CFGR (SWS is what drives the system)
  uint32_t adc_prescaler_bits = 0;  // ADC_CCR.ADCPRE
};

class Clocks {
 public:
  Clocks();

  // Recomputes every rate from the registers; `cycle` is the core cycle at
  // which the change takes effect (the time base keeps seconds continuous).
  void Update(const ClockRegisters& regs, uint64_t cycle);

  uint64_t SysclkHz() const { return sysclk_; }
  uint64_t HclkHz() const { return hclk_; }
  uint64_t Pclk1Hz() const { return pclk1_; }
  uint64_t Pclk2Hz() const { return pclk2_; }
  uint64_t TimerHz(Bus bus) const { return bus == Bus::kApb1 ? apb1_timer_ : apb2_timer_; }
  uint64_t AdcHz() const { return adc_; }
  uint64_t PllOutputHz(const ClockRegisters& regs) const;

  // Core cycles for `ticks` of a clock at `hz`, rounded up.
  uint64_t CyclesFor(uint64_t ticks, uint64_t hz) const {
    return (ticks * hclk_ + hz - 1) / hz;
  }

  // Seconds since reset at core cycle `cycle`, at the core clock of its time.
  double SecondsAt(uint64_t cycle) const {
    if (cycle >= base_cycle_) return Span{base_cycle_, base_seconds_, hclk_}.SecondsAt(cycle);
    return Earlier(cycle).SecondsAt(cycle);
  }

 private:
  // A stretch of time at one core clock, from `cycle` on.
  struct Span {
    uint64_t cycle;
    double seconds;
    uint64_t hclk;
    double SecondsAt(uint64_t at) const {
      return seconds + static_cast<double>(at - cycle) / static_cast<double>(hclk);
    }
  };
  const Span& Earlier(uint64_t cycle) const;

  std::vector<Span> earlier_;  // before the current one, oldest first
  uint64_t sysclk_ = kHsiHz, hclk_ = kHsiHz, pclk1_ = kHsiHz, pclk2_ = kHsiHz;
  uint64_t apb1_timer_ = kHsiHz, apb2_timer_ = kHsiHz, adc_ = kHsiHz / 2;
  uint64_t base_cycle_ = 0;
  double base_seconds_ = 0;
};

}  // namespace lockin::board
