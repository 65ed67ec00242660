// A general-purpose timer (TIM5 here): the counter at the APB1 timer clock
// divided by PSC+1, the update event at the wrap from ARR to 0 with the
// preload transfers (PSC always, ARR with ARPE, CCRx with OCxPE), and
// channel 1's OC1REF in PWM mode 1. Its rising edge, the CC1 trigger the ADC
// takes, is the one at the wrap: at each update event of the running
// counter, with CC1S an output, 0 < active CCR1 <= active ARR and CC1E set
// (CC1IF is set there too, whatever CC1E, rather than at the match). An
// update from EGR.UG makes no edge, nor does a CCR1 or OC1M write between
// updates; the other output compare modes are reported. The count is
// computed from the core cycle; only updates are events.
#pragma once

#include <cstdint>
#include <string>

#include "lines.h"
#include "peripheral.h"

namespace lockin::board {

class Tim : public Peripheral {
 public:
  // Listens to the clock tree itself; its lines are connected by the board.
  Tim(Machine& machine, std::string name, uint32_t base, ClockGate gate);

  IrqLine irq;                // the update and capture/compare interrupts
  TriggerLine cc1_output;     // OC1REF's rising edges (TIMx_CH1/TRGO for the ADC)

  void Reset() override;
  void OnEvent(int kind, uint64_t cycle) override;

  // Around a change of the timer clock: the count so far is kept at the old
  // rate, the next update is scheduled at the new one.
  void BeforeClockChange();
  void AfterClockChange() { Schedule(); }
  bool Running() const { return cr1_ & 1; }
  uint32_t ActiveCcr(int channel) const { return ccr_active_[channel]; }
  uint32_t ActiveArr() const { return arr_active_; }
  uint64_t CounterStartCycle() const { return cen_cycle_; }

 private:
  bool Counting() const override { return Running(); }
  void Cr1Written(uint32_t old, uint32_t written);
  void FlagsWritten(uint32_t old, uint32_t written);
  void EgrWritten(uint32_t old, uint32_t written);
  uint32_t CntValue(uint32_t stored) const;
  void CntWritten(uint32_t old, uint32_t written);
  void ArrWritten(uint32_t old, uint32_t written);
  template <int Channel>
  void CcrWritten(uint32_t old, uint32_t written);
  uint32_t Oc1ModeBits(uint32_t value, uint32_t mask) const;
  // CCMRx.OCxPE: the channel's compare value waits for the update event.
  bool Preloaded(int channel) const {
    return (*ccmr_[channel / 2] >> (8 * (channel % 2) + 3)) & 1;
  }
  // The count at `cycle` with CR1 as `cr1`.
  uint32_t CountAt(uint64_t cycle, uint32_t cr1) const;
  uint32_t CountAt(uint64_t cycle) const { return CountAt(cycle, cr1_); }
  void Anchor(uint32_t count);
  void Schedule();
  void UpdateEvent(bool from_software);
  void UpdateLine();
  uint64_t TickCyclesNumerator() const;

  // The table's stored values the timer itself reads and sets.
  uint32_t &cr1_, &dier_, &sr_, &ccer_, &psc_, &arr_;
  uint32_t* ccmr_[2];
  uint32_t* ccr_[4];
  uint32_t psc_active_ = 0, arr_active_ = 0;
  uint32_t ccr_active_[4] = {};
  uint32_t anchor_count_ = 0;
  uint64_t anchor_cycle_ = 0;
  Events::Handle update_;
  uint64_t cen_cycle_ = 0;
};

}  // namespace lockin::board
