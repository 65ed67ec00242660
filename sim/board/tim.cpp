#include "tim.h"

#include "machine.h"

namespace lockin::board {

namespace {

constexpr uint32_t kCr1 = 0x00, kDier = 0x0C, kSr = 0x10, kCcmr1 = 0x18, kCcmr2 = 0x1C,
                   kCcer = 0x20, kCnt = 0x24, kPsc = 0x28, kArr = 0x2C, kCcr1 = 0x34;
constexpr uint32_t kFrozen = 0, kPwm1 = 6;  // OCxM

}  // namespace

using namespace tim_reg;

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
              {.offset = kCr1, .name = "CR1", .writable = MaskOf(cr1::kAll),
               .unmodelled = MaskOf({cr1::kUdis, cr1::kUrs, cr1::kOpm, cr1::kDir, cr1::kCms,
                                     cr1::kCkd}),
               .on_write = Hook<&Tim::Cr1Written>, .fields = cr1::kAll},
              {.offset = 0x04, .name = "CR2", .writable = MaskOf(cr2::kAll),
               .unmodelled = MaskOf({cr2::kCcds, cr2::kTi1s}), .fields = cr2::kAll},
              {.offset = 0x08, .name = "SMCR", .writable = MaskOf(smcr::kAll),
               .unmodelled = MaskOf(smcr::kAll), .fields = smcr::kAll},
              {.offset = kDier, .name = "DIER", .writable = MaskOf(dier::kAll),
               .unmodelled = MaskOf(dier::kAll) & ~MaskOf({dier::kUie, dier::kCc1ie}),
               .on_write = Hook<&Tim::FlagsWritten>, .fields = dier::kAll},
              {.offset = kSr, .name = "SR", .writable = 0, .clear_on_zero = MaskOf(sr::kAll),
               .on_write = Hook<&Tim::FlagsWritten>, .fields = sr::kAll},
              {.offset = 0x14, .name = "EGR", .writable = 0,
               .unmodelled = MaskOf(egr::kAll) & ~egr::kUg.Mask(),
               .on_write = Hook<&Tim::EgrWritten>, .fields = egr::kAll},
              {.offset = kCcmr1, .name = "CCMR1", .writable = MaskOf(ccmr1::kAll),
               .unmodelled = MaskOf({ccmr1::kCc1s, ccmr1::kOc1fe, ccmr1::kOc1ce, ccmr1::kCc2s,
                                     ccmr1::kOc2fe, ccmr1::kOc2m, ccmr1::kOc2ce}),
               .unmodelled_when = Hook<&Tim::Oc1ModeBits>, .fields = ccmr1::kAll},
              {.offset = kCcmr2, .name = "CCMR2", .writable = MaskOf(ccmr2::kAll),
               .unmodelled = MaskOf(ccmr2::kAll) & ~MaskOf({ccmr2::kOc3pe, ccmr2::kOc4pe}),
               .fields = ccmr2::kAll},
              {.offset = kCcer, .name = "CCER", .writable = MaskOf(ccer::kAll),
               .unmodelled = MaskOf(ccer::kAll) & ~ccer::kCc1e.Mask(), .fields = ccer::kAll},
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
  if (!cr1::kCen.Set(cr1)) return anchor_count_;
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
  if (!cr1::kCen.Set(cr1_) || arr_active_ == 0) return;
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
  sr_ |= sr::kUif.Mask();
  // OC1REF in PWM mode 1 is high while CNT < CCR1: with 0 < CCR1 <= ARR it
  // rises at the wrap, and that edge is the channel's trigger output.
  const uint32_t oc1m = ccmr1::kOc1m.Of(*ccmr_[0]);
  const bool output_channel = ccmr1::kCc1s.Of(*ccmr_[0]) == 0;
  const uint32_t ccr1 = ccr_active_[0];
  if (!from_software && output_channel && oc1m == kPwm1 && ccr1 > 0 && ccr1 <= arr_active_) {
    sr_ |= sr::kCc1if.Mask();
    if (ccer::kCc1e.Set(ccer_)) cc1_output(machine_.now);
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
  if (cr1::kCen.Set(cr1_)) {
    anchor_count_ = CountAt(machine_.now);
    anchor_cycle_ = machine_.now;
  }
}

void Tim::UpdateLine() {
  // DIER's interrupt enables sit where SR's flags do.
  irq.Set((sr_ & dier_ & MaskOf({dier::kUie, dier::kCc1ie, dier::kCc2ie, dier::kCc3ie,
                                 dier::kCc4ie, dier::kTie})) != 0);
}

void Tim::Cr1Written(uint32_t old, uint32_t) {
  // The count so far is the old settings'.
  const uint32_t count = CountAt(machine_.now, old);
  if (!cr1::kArpe.Set(cr1_)) arr_active_ = arr_;
  if (cr1::kCen.Set(cr1_) && !cr1::kCen.Set(old)) cen_cycle_ = machine_.now;
  Anchor(count);
}

void Tim::FlagsWritten(uint32_t, uint32_t) { UpdateLine(); }

void Tim::EgrWritten(uint32_t, uint32_t written) {
  if (egr::kUg.Set(written)) {  // reinitialise the counter and load the preloads
    UpdateEvent(true);
    Anchor(0);
  }
}

uint32_t Tim::CntValue(uint32_t) const { return CountAt(machine_.now); }

void Tim::CntWritten(uint32_t, uint32_t written) { Anchor(written); }

void Tim::ArrWritten(uint32_t, uint32_t written) {
  const uint32_t count = CountAt(machine_.now);
  if (!cr1::kArpe.Set(cr1_)) arr_active_ = written;
  Anchor(count);
}

// OC1M is the output compare mode only while CC1S makes the channel an
// output; otherwise those bits are the input filter, and CC1S itself is
// reported.
uint32_t Tim::Oc1ModeBits(uint32_t value, uint32_t mask) const {
  const uint32_t word = (*ccmr_[0] & ~mask) | (value & mask);
  const uint32_t oc1m = ccmr1::kOc1m.Of(word);
  return ccmr1::kCc1s.Of(word) == 0 && oc1m != kFrozen && oc1m != kPwm1 ? ccmr1::kOc1m.Mask()
                                                                          : 0;
}

template <int Channel>
void Tim::CcrWritten(uint32_t, uint32_t written) {
  if (!Preloaded(Channel)) ccr_active_[Channel] = written;
}

}  // namespace lockin::board
