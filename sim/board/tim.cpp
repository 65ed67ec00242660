#include "tim.h"

#include "machine.h"

namespace lockin::board {

namespace {

constexpr uint32_t kCr1 = 0x00, kDier = 0x0C, kSr = 0x10, kCcmr1 = 0x18, kCcmr2 = 0x1C,
                   kCcer = 0x20, kCnt = 0x24, kPsc = 0x28, kArr = 0x2C, kCcr1 = 0x34;
constexpr uint32_t kCen = 1, kArpe = 1u << 7, kUg = 1;
constexpr uint32_t kFrozen = 0, kPwm1 = 6;  // OCxM

}  // namespace

// CNT is not stored: the count is computed from the core cycle. EGR reads 0.
// Only the up-counter with its update, channel 1's PWM output and the
// preloads are modelled: the other counter modes, slave mode, input
// capture, the other channels' compare events, polarity and DMA are bits
// without a model (the DMA burst registers are not modelled at all).
// Channel 1's OC1M has a model in frozen (its reset value: OC1REF keeps its
// level, so no edge) and PWM mode 1 alone; the other modes are reported.
// TRGO (CR2.MMS) has no listener on this board and is kept as written.
Tim::Tim(Machine& machine, std::string name, uint32_t base, ClockGate gate)
    : Peripheral(
          machine, std::move(name), base, 0x400, gate,
          {
              {.offset = kCr1, .name = "CR1", .writable = 0x3FF, .unmodelled = 0x37E,
               .on_write = Hook<&Tim::Cr1Written>},
              {.offset = 0x04, .name = "CR2", .writable = 0xF8, .unmodelled = 0x88},
              {.offset = 0x08, .name = "SMCR", .writable = 0xFFF7, .unmodelled = 0xFFF7},
              {.offset = kDier, .name = "DIER", .writable = 0x5F5F, .unmodelled = 0x5F5C,
               .on_write = Hook<&Tim::FlagsWritten>},
              {.offset = kSr, .name = "SR", .writable = 0, .clear_on_zero = 0x1E5F,
               .on_write = Hook<&Tim::FlagsWritten>},
              {.offset = 0x14, .name = "EGR", .writable = 0, .unmodelled = 0x5E,
               .on_write = Hook<&Tim::EgrWritten>},
              {.offset = kCcmr1, .name = "CCMR1", .writable = 0xFFFF, .unmodelled = 0xF787,
               .unmodelled_when = Hook<&Tim::Oc1ModeBits>},
              {.offset = kCcmr2, .name = "CCMR2", .writable = 0xFFFF, .unmodelled = 0xF7F7},
              {.offset = kCcer, .name = "CCER", .writable = 0xBBBB, .unmodelled = 0xBBBA},
              {.offset = kCnt, .name = "CNT", .writable = 0, .varies = true,
               .on_write = Hook<&Tim::CntWritten>, .value = Hook<&Tim::CntValue>},
              {.offset = kPsc, .name = "PSC", .writable = 0xFFFF},
              {.offset = kArr, .name = "ARR", .on_write = Hook<&Tim::ArrWritten>},
              {.offset = kCcr1, .name = "CCR1", .on_write = Hook<&Tim::CcrWritten<0>>},
              {.offset = kCcr1 + 4, .name = "CCR2", .on_write = Hook<&Tim::CcrWritten<1>>},
              {.offset = kCcr1 + 8, .name = "CCR3", .on_write = Hook<&Tim::CcrWritten<2>>},
              {.offset = kCcr1 + 12, .name = "CCR4", .on_write = Hook<&Tim::CcrWritten<3>>},
              {.offset = 0x50, .name = "OR", .writable = 0xC0, .unmodelled = 0xC0},
          }),
      cr1_(Stored(kCr1)),
      dier_(Stored(kDier)),
      sr_(Stored(kSr)),
      ccer_(Stored(kCcer)),
      psc_(Stored(kPsc)),
      arr_(Stored(kArr)),
      ccmr_{&Stored(kCcmr1), &Stored(kCcmr2)},
      ccr_{&Stored(kCcr1), &Stored(kCcr1 + 4), &Stored(kCcr1 + 8), &Stored(kCcr1 + 12)} {
  machine.before_clock_change.Add([this] { BeforeClockChange(); });
  machine.after_clock_change.Add([this] { AfterClockChange(); });
  Reset();
}

void Tim::Reset() {
  Peripheral::Reset();
  psc_active_ = 0;
  arr_active_ = 0;
  for (uint32_t& c : ccr_active_) c = 0;
  anchor_count_ = 0;
  anchor_cycle_ = 0;
  cen_cycle_ = 0;
  machine_.events.Cancel(update_);
}

// Core cycles per counter tick = (PSC+1) * HCLK / timer clock; kept as a
// fraction over the timer clock to stay exact.
uint64_t Tim::TickCyclesNumerator() const {
  return (static_cast<uint64_t>(psc_active_) + 1) * machine_.clocks.HclkHz();
}

uint32_t Tim::CountAt(uint64_t cycle, uint32_t cr1) const {
  if (!(cr1 & kCen)) return anchor_count_;
  const uint64_t timer_hz = machine_.clocks.Apb1TimerHz();
  const uint64_t ticks = (cycle - anchor_cycle_) * timer_hz / TickCyclesNumerator();
  const uint64_t period = static_cast<uint64_t>(arr_active_) + 1;
  if (arr_active_ == 0) return anchor_count_;
  return static_cast<uint32_t>((anchor_count_ + ticks) % period);
}

void Tim::Anchor(uint32_t count) {
  anchor_count_ = count;
  anchor_cycle_ = machine_.now;
  Schedule();
}

void Tim::Schedule() {
  machine_.events.Cancel(update_);
  if (!(cr1_ & kCen) || arr_active_ == 0) return;
  const uint64_t timer_hz = machine_.clocks.Apb1TimerHz();
  const uint64_t ticks_to_wrap =
      anchor_count_ <= arr_active_ ? static_cast<uint64_t>(arr_active_) + 1 - anchor_count_ : 1;
  const uint64_t cycles = (ticks_to_wrap * TickCyclesNumerator() + timer_hz - 1) / timer_hz;
  update_ = machine_.events.At(anchor_cycle_ + cycles, this, 0);
}

void Tim::UpdateEvent(bool from_software) {
  psc_active_ = psc_;
  arr_active_ = arr_;
  for (int ch = 0; ch < 4; ++ch) {
    if (Preloaded(ch)) ccr_active_[ch] = *ccr_[ch];
  }
  sr_ |= 1;  // UIF
  // OC1REF in PWM mode 1 is high while CNT < CCR1: with 0 < CCR1 <= ARR it
  // rises at the wrap, and that edge is the channel's trigger output.
  const uint32_t oc1m = (*ccmr_[0] >> 4) & 7;
  const bool output_channel = (*ccmr_[0] & 3) == 0;
  const uint32_t ccr1 = ccr_active_[0];
  if (!from_software && output_channel && oc1m == kPwm1 && ccr1 > 0 && ccr1 <= arr_active_) {
    sr_ |= 1u << 1;  // CC1IF
    if (ccer_ & 1) cc1_output(machine_.now);
  }
  UpdateLine();
}

void Tim::OnEvent(int, uint64_t cycle) {
  machine_.now = cycle;
  UpdateEvent(false);
  anchor_count_ = 0;
  anchor_cycle_ = cycle;
  Schedule();
}

void Tim::BeforeClockChange() {
  if (cr1_ & kCen) {
    anchor_count_ = CountAt(machine_.now);
    anchor_cycle_ = machine_.now;
  }
}

void Tim::UpdateLine() {
  irq.Set((sr_ & dier_ & 0x5F) != 0);
}

void Tim::Cr1Written(uint32_t old, uint32_t) {
  // The count so far is the old settings'.
  const uint32_t count = CountAt(machine_.now, old);
  if (!(cr1_ & kArpe)) arr_active_ = arr_;
  if ((cr1_ & kCen) && !(old & kCen)) cen_cycle_ = machine_.now;
  Anchor(count);
}

void Tim::FlagsWritten(uint32_t, uint32_t) { UpdateLine(); }

void Tim::EgrWritten(uint32_t, uint32_t written) {
  if (written & kUg) {  // reinitialise the counter and load the preloads
    UpdateEvent(true);
    Anchor(0);
  }
}

uint32_t Tim::CntValue(uint32_t) const { return CountAt(machine_.now); }

void Tim::CntWritten(uint32_t, uint32_t written) { Anchor(written); }

void Tim::ArrWritten(uint32_t, uint32_t written) {
  const uint32_t count = CountAt(machine_.now);
  if (!(cr1_ & kArpe)) arr_active_ = written;
  Anchor(count);
}

// OC1M is the output compare mode only while CC1S makes the channel an
// output; otherwise those bits are the input filter, and CC1S itself is
// reported.
uint32_t Tim::Oc1ModeBits(uint32_t value, uint32_t mask) const {
  const uint32_t ccmr1 = (*ccmr_[0] & ~mask) | (value & mask);
  const uint32_t oc1m = (ccmr1 >> 4) & 7;
  return (ccmr1 & 3) == 0 && oc1m != kFrozen && oc1m != kPwm1 ? 0x70u : 0;
}

template <int Channel>
void Tim::CcrWritten(uint32_t, uint32_t written) {
  if (!Preloaded(Channel)) ccr_active_[Channel] = written;
}

}  // namespace lockin::board
