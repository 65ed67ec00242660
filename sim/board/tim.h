// A general-purpose timer (TIM5 here; TIM2 is a row away): the counter at
// its bus's timer clock divided by PSC+1, the update event at the wrap
// from ARR to 0 with the preload transfers (PSC always, ARR with ARPE, CCRx
// with OCxPE), and each channel's OCxREF in PWM mode 1. A channel's rising
// edge, its trigger output CCx (CC1 is the one the ADC takes), is the one at
// the wrap: at each update event of the running counter, with CCxS an
// output, 0 < active CCRx <= active ARR and CCxE set (CCxIF is set there
// too, whatever CCxE, rather than at the match). An update from EGR.UG
// makes no edge, nor does a CCRx or OCxM write between updates; the other
// output compare modes are reported. The count is computed from the core
// cycle; only updates are events.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "chip.h"
#include "peripheral.h"

namespace lockin::board {

namespace tim_reg {
// The registers' fields, as the reference manual names them.
namespace cr1 {
inline constexpr Field kCen{"CEN", 0}, kUdis{"UDIS", 1}, kUrs{"URS", 2}, kOpm{"OPM", 3}, kDir{"DIR", 4},
    kCms{"CMS", 5, 2}, kArpe{"ARPE", 7}, kCkd{"CKD", 8, 2};
inline constexpr Field kAll[] = {kCen, kUdis, kUrs, kOpm, kDir, kCms, kArpe, kCkd};
}  // namespace cr1
namespace cr2 {
inline constexpr Field kCcds{"CCDS", 3}, kMms{"MMS", 4, 3}, kTi1s{"TI1S", 7};
inline constexpr Field kAll[] = {kCcds, kMms, kTi1s};
}  // namespace cr2
namespace smcr {
inline constexpr Field kSms{"SMS", 0, 3}, kTs{"TS", 4, 3}, kMsm{"MSM", 7}, kEtf{"ETF", 8, 4},
    kEtps{"ETPS", 12, 2}, kEce{"ECE", 14}, kEtp{"ETP", 15};
inline constexpr Field kAll[] = {kSms, kTs, kMsm, kEtf, kEtps, kEce, kEtp};
}  // namespace smcr
namespace dier {
inline constexpr Field kUie{"UIE", 0}, kCc1ie{"CC1IE", 1}, kCc2ie{"CC2IE", 2}, kCc3ie{"CC3IE", 3},
    kCc4ie{"CC4IE", 4}, kTie{"TIE", 6}, kUde{"UDE", 8}, kCc1de{"CC1DE", 9}, kCc2de{"CC2DE", 10},
    kCc3de{"CC3DE", 11}, kCc4de{"CC4DE", 12}, kTde{"TDE", 14};
inline constexpr Field kAll[] = {kUie, kCc1ie, kCc2ie, kCc3ie, kCc4ie, kTie,
                          kUde, kCc1de, kCc2de, kCc3de, kCc4de, kTde};
}  // namespace dier
namespace sr {
inline constexpr Field kUif{"UIF", 0}, kCc1if{"CC1IF", 1}, kCc2if{"CC2IF", 2}, kCc3if{"CC3IF", 3},
    kCc4if{"CC4IF", 4}, kTif{"TIF", 6}, kCc1of{"CC1OF", 9}, kCc2of{"CC2OF", 10},
    kCc3of{"CC3OF", 11}, kCc4of{"CC4OF", 12};
inline constexpr Field kAll[] = {kUif, kCc1if, kCc2if, kCc3if, kCc4if,
                          kTif, kCc1of, kCc2of, kCc3of, kCc4of};
}  // namespace sr
namespace egr {
inline constexpr Field kUg{"UG", 0}, kCc1g{"CC1G", 1}, kCc2g{"CC2G", 2}, kCc3g{"CC3G", 3},
    kCc4g{"CC4G", 4}, kTg{"TG", 6};
inline constexpr Field kAll[] = {kUg, kCc1g, kCc2g, kCc3g, kCc4g, kTg};
}  // namespace egr
// CCMR1 holds channels 1 and 2, CCMR2 channels 3 and 4, in output mode.
namespace ccmr1 {
inline constexpr Field kCc1s{"CC1S", 0, 2}, kOc1fe{"OC1FE", 2}, kOc1pe{"OC1PE", 3}, kOc1m{"OC1M", 4, 3},
    kOc1ce{"OC1CE", 7}, kCc2s{"CC2S", 8, 2}, kOc2fe{"OC2FE", 10}, kOc2pe{"OC2PE", 11},
    kOc2m{"OC2M", 12, 3}, kOc2ce{"OC2CE", 15};
inline constexpr Field kAll[] = {kCc1s, kOc1fe, kOc1pe, kOc1m, kOc1ce,
                          kCc2s, kOc2fe, kOc2pe, kOc2m, kOc2ce};
}  // namespace ccmr1
namespace ccmr2 {
inline constexpr Field kCc3s{"CC3S", 0, 2}, kOc3fe{"OC3FE", 2}, kOc3pe{"OC3PE", 3}, kOc3m{"OC3M", 4, 3},
    kOc3ce{"OC3CE", 7}, kCc4s{"CC4S", 8, 2}, kOc4fe{"OC4FE", 10}, kOc4pe{"OC4PE", 11},
    kOc4m{"OC4M", 12, 3}, kOc4ce{"OC4CE", 15};
inline constexpr Field kAll[] = {kCc3s, kOc3fe, kOc3pe, kOc3m, kOc3ce,
                          kCc4s, kOc4fe, kOc4pe, kOc4m, kOc4ce};
}  // namespace ccmr2
namespace ccer {
inline constexpr Field kCc1e{"CC1E", 0}, kCc1p{"CC1P", 1}, kCc1np{"CC1NP", 3}, kCc2e{"CC2E", 4},
    kCc2p{"CC2P", 5}, kCc2np{"CC2NP", 7}, kCc3e{"CC3E", 8}, kCc3p{"CC3P", 9},
    kCc3np{"CC3NP", 11}, kCc4e{"CC4E", 12}, kCc4p{"CC4P", 13}, kCc4np{"CC4NP", 15};
inline constexpr Field kAll[] = {kCc1e, kCc1p, kCc1np, kCc2e, kCc2p, kCc2np,
                          kCc3e, kCc3p, kCc3np, kCc4e, kCc4p, kCc4np};
}  // namespace ccer
}  // namespace tim_reg

class Tim : public Peripheral {
 public:
  // Its bus, counter width and channels are the row's; it listens to the
  // clock tree itself.
  Tim(Machine& machine, const ChipRow& row);

  // "IRQ", the update and capture/compare interrupts, and "CC1" to "CC4",
  // the channels' rising OCxREF edges.
  Line* OutputLine(std::string_view name) override;

  void Reset() override;
  void OnEvent(int kind, uint64_t cycle) override;

  // Around a change of the timer clock: the count so far is kept at the old
  // rate, the next update is scheduled at the new one.
  void BeforeClockChange();
  void AfterClockChange() { Schedule(); }
  bool Running() const { return tim_reg::cr1::kCen.Set(cr1_); }
  uint32_t ActiveCcr(int channel) const { return ccr_active_[channel]; }
  uint32_t ActiveArr() const { return arr_active_; }
  uint64_t CounterStartCycle() const { return cen_cycle_; }

 private:
  static std::vector<RegisterSpec> Registers(const TimerShape& shape);
  bool Counting() const override { return Running(); }
  void Cr1Written(uint32_t old, uint32_t written);
  void FlagsWritten(uint32_t old, uint32_t written);
  void EgrWritten(uint32_t old, uint32_t written);
  uint32_t CntValue(uint32_t stored) const;
  void CntWritten(uint32_t old, uint32_t written);
  void ArrWritten(uint32_t old, uint32_t written);
  template <int Channel>
  void CcrWritten(uint32_t old, uint32_t written);
  // The output compare modes without a model in CCMR1 (`Ccmr` 0) or CCMR2.
  template <int Ccmr>
  uint32_t OcModeBits(uint32_t value, uint32_t mask) const;
  bool Preloaded(int channel) const;
  // The count at `cycle` with CR1 as `cr1`.
  uint32_t CountAt(uint64_t cycle, uint32_t cr1) const;
  uint32_t CountAt(uint64_t cycle) const { return CountAt(cycle, cr1_); }
  void Anchor(uint32_t count);
  void Schedule();
  void UpdateEvent(bool from_software);
  void UpdateLine();
  uint64_t TimerHz() const;
  uint64_t TickCyclesNumerator() const;

  TimerShape shape_;
  uint32_t counter_mask_;
  // The table's stored values the timer itself reads and sets.
  uint32_t &cr1_, &dier_, &sr_, &ccer_, &psc_, &arr_;
  uint32_t ccmr_stored_[2] = {};  // CCMR2's stand-in where the timer has no channel 3
  uint32_t* ccmr_[2];
  uint32_t* ccr_[4] = {};
  uint32_t psc_active_ = 0, arr_active_ = 0;
  uint32_t ccr_active_[4] = {};
  uint32_t anchor_count_ = 0;
  uint64_t anchor_cycle_ = 0;
  Events::Handle update_;
  uint64_t cen_cycle_ = 0;
  Line irq_;
  Line cc_[4];
};

}  // namespace lockin::board
