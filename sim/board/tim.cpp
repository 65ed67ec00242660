#include "tim.h"

#include "machine.h"

namespace lockin::board {

namespace {

constexpr uint32_t kCr1 = 0x00, kDier = 0x0C, kSr = 0x10, kCcmr1 = 0x18, kCcmr2 = 0x1C,
                   kCcer = 0x20, kCnt = 0x24, kPsc = 0x28, kArr = 0x2C, kCcr1 = 0x34;
constexpr uint32_t kFrozen = 0, kPwm1 = 6;  // OCxM

using namespace tim_reg;

// A channel's fields, in CCMRx (as an output), CCER, SR and DIER.
struct Channel {
  Field ccs, ocfe, ocpe, ocm, occe, cce, ccp, ccnp, ccif, ccie;
};
constexpr Channel kChannels[4] = {
    {ccmr1::kCc1s, ccmr1::kOc1fe, ccmr1::kOc1pe, ccmr1::kOc1m, ccmr1::kOc1ce, ccer::kCc1e,
     ccer::kCc1p, ccer::kCc1np, sr::kCc1if, dier::kCc1ie},
    {ccmr1::kCc2s, ccmr1::kOc2fe, ccmr1::kOc2pe, ccmr1::kOc2m, ccmr1::kOc2ce, ccer::kCc2e,
     ccer::kCc2p, ccer::kCc2np, sr::kCc2if, dier::kCc2ie},
    {ccmr2::kCc3s, ccmr2::kOc3fe, ccmr2::kOc3pe, ccmr2::kOc3m, ccmr2::kOc3ce, ccer::kCc3e,
     ccer::kCc3p, ccer::kCc3np, sr::kCc3if, dier::kCc3ie},
    {ccmr2::kCc4s, ccmr2::kOc4fe, ccmr2::kOc4pe, ccmr2::kOc4m, ccmr2::kOc4ce, ccer::kCc4e,
     ccer::kCc4p, ccer::kCc4np, sr::kCc4if, dier::kCc4ie},
};
constexpr const char* kCcrNames[4] = {"CCR1", "CCR2", "CCR3", "CCR4"};
// DIER's interrupt enables, which sit where SR's flags do.
constexpr uint32_t kInterruptEnables =
    MaskOf({dier::kUie, dier::kCc1ie, dier::kCc2ie, dier::kCc3ie, dier::kCc4ie, dier::kTie});

// The bits of the channels from `first` below `end` that `part` picks.
template <typename Part>
uint32_t ChannelBits(unsigned first, unsigned end, Part part) {
  uint32_t bits = 0;
  for (unsigned ch = first; ch < end && ch < 4; ++ch) bits |= part(kChannels[ch]);
  return bits;
}

}  // namespace

// CNT is not stored: the count is computed from the core cycle. EGR reads 0.
// Only the up-counter with its update, the channels' PWM outputs and the
// preloads are modelled: the other counter modes, slave mode, input
// capture, compare events between updates, polarity and DMA are bits
// without a model (the DMA burst registers are not modelled at all). A
// channel's OCxM has a model in frozen (its reset value: OCxREF keeps its
// level, so no edge) and PWM mode 1 alone; the other modes are reported.
// TRGO (CR2.MMS) has no listener on this board and is kept as written.
std::vector<RegisterSpec> Tim::Registers(const TimerShape& shape) {
  const unsigned n = shape.channels;
  const uint32_t counter = shape.counter_bits >= 32 ? ~0u : (1u << shape.counter_bits) - 1;
  // What the channels the timer has leave without a model, and every bit
  // of the ones it has not.
  const auto unmodelled_ccmr = [n](unsigned first, Fields all) {
    return MaskOf(all) & ~ChannelBits(first, n, [](const Channel& c) { return c.ocpe.Mask(); }) &
           ~ChannelBits(first, n, [](const Channel& c) { return c.ocm.Mask(); });
  };
  std::vector<RegisterSpec> r = {
      {.offset = kCr1, .name = "CR1", .writable = MaskOf(cr1::kAll),
       .unmodelled = MaskOf({cr1::kUdis, cr1::kUrs, cr1::kOpm, cr1::kDir, cr1::kCms, cr1::kCkd}),
       .on_write = Hook<&Tim::Cr1Written>, .fields = cr1::kAll},
      {.offset = 0x04, .name = "CR2", .writable = MaskOf(cr2::kAll),
       .unmodelled = MaskOf({cr2::kCcds, cr2::kTi1s}), .fields = cr2::kAll},
      {.offset = 0x08, .name = "SMCR", .writable = MaskOf(smcr::kAll),
       .unmodelled = MaskOf(smcr::kAll), .fields = smcr::kAll},
      {.offset = kDier, .name = "DIER", .writable = MaskOf(dier::kAll),
       .unmodelled = MaskOf(dier::kAll) & ~dier::kUie.Mask() &
                     ~ChannelBits(0, n, [](const Channel& c) { return c.ccie.Mask(); }),
       .on_write = Hook<&Tim::FlagsWritten>, .fields = dier::kAll},
      {.offset = kSr, .name = "SR", .writable = 0, .clear_on_zero = MaskOf(sr::kAll),
       .on_write = Hook<&Tim::FlagsWritten>, .fields = sr::kAll},
      {.offset = 0x14, .name = "EGR", .writable = 0,
       .unmodelled = MaskOf(egr::kAll) & ~egr::kUg.Mask(), .on_write = Hook<&Tim::EgrWritten>,
       .fields = egr::kAll},
      {.offset = kCcmr1, .name = "CCMR1", .writable = MaskOf(ccmr1::kAll),
       .unmodelled = unmodelled_ccmr(0, ccmr1::kAll),
       .unmodelled_when = Hook<&Tim::OcModeBits<0>>, .fields = ccmr1::kAll},
      {.offset = kCcer, .name = "CCER", .writable = MaskOf(ccer::kAll),
       .unmodelled = MaskOf(ccer::kAll) &
                     ~ChannelBits(0, n, [](const Channel& c) { return c.cce.Mask(); }),
       .fields = ccer::kAll},
      {.offset = kCnt, .name = "CNT", .writable = 0, .varies = true,
       .on_write = Hook<&Tim::CntWritten>, .value = Hook<&Tim::CntValue>},
      {.offset = kPsc, .name = "PSC", .writable = 0xFFFF},
      {.offset = kArr, .name = "ARR", .writable = counter, .on_write = Hook<&Tim::ArrWritten>},
      {.offset = 0x50, .name = "OR", .writable = 0xC0, .unmodelled = 0xC0},
  };
  if (n > 2) {
    r.push_back({.offset = kCcmr2, .name = "CCMR2", .writable = MaskOf(ccmr2::kAll),
                 .unmodelled = unmodelled_ccmr(2, ccmr2::kAll),
                 .unmodelled_when = Hook<&Tim::OcModeBits<1>>, .fields = ccmr2::kAll});
  }
  constexpr WriteHook kCcrHooks[4] = {Hook<&Tim::CcrWritten<0>>, Hook<&Tim::CcrWritten<1>>,
                                      Hook<&Tim::CcrWritten<2>>, Hook<&Tim::CcrWritten<3>>};
  for (unsigned ch = 0; ch < n && ch < 4; ++ch) {
    r.push_back({.offset = kCcr1 + 4 * ch, .name = kCcrNames[ch], .writable = counter,
                 .on_write = kCcrHooks[ch]});
  }
  return r;
}

Tim::Tim(Machine& machine, const ChipRow& row)
    : Peripheral(machine, row, Registers(row.timer)),
      shape_(row.timer),
      counter_mask_(row.timer.counter_bits >= 32 ? ~0u : (1u << row.timer.counter_bits) - 1),
      cr1_(Stored(kCr1)),
      dier_(Stored(kDier)),
      sr_(Stored(kSr)),
      ccer_(Stored(kCcer)),
      psc_(Stored(kPsc)),
      arr_(Stored(kArr)),
      ccmr_{&Stored(kCcmr1), shape_.channels > 2 ? &Stored(kCcmr2) : &ccmr_stored_[1]} {
  for (unsigned ch = 0; ch < shape_.channels && ch < 4; ++ch) ccr_[ch] = &Stored(kCcr1 + 4 * ch);
  machine.before_clock_change.Add([this] { BeforeClockChange(); });
  machine.after_clock_change.Add([this] { AfterClockChange(); });
  Reset();
}

Line* Tim::OutputLine(std::string_view name) {
  uint32_t channel = 0;
  if (name == "IRQ") return &irq_;
  if (Numbered(name, "CC", shape_.channels + 1, &channel) && channel >= 1) {
    return &cc_[channel - 1];
  }
  return nullptr;
}

uint64_t Tim::TimerHz() const { return machine_.clocks.TimerHz(shape_.bus); }

bool Tim::Preloaded(int channel) const {
  return kChannels[channel].ocpe.Set(*ccmr_[channel / 2]);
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
  const uint64_t timer_hz = TimerHz();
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
  const uint64_t timer_hz = TimerHz();
  const uint64_t ticks_to_wrap =
      anchor_count_ <= arr_active_ ? static_cast<uint64_t>(arr_active_) + 1 - anchor_count_ : 1;
  const uint64_t cycles = (ticks_to_wrap * TickCyclesNumerator() + timer_hz - 1) / timer_hz;
  update_ = machine_.events.At(anchor_cycle_ + cycles, this, 0);
}

void Tim::UpdateEvent(bool from_software) {
  psc_active_ = psc_;
  arr_active_ = arr_;
  const int channels = static_cast<int>(shape_.channels);
  for (int ch = 0; ch < channels; ++ch) {
    if (Preloaded(ch)) ccr_active_[ch] = *ccr_[ch];
  }
  sr_ |= sr::kUif.Mask();
  // OCxREF in PWM mode 1 is high while CNT < CCRx: with 0 < CCRx <= ARR it
  // rises at the wrap, and that edge is the channel's trigger output.
  for (int ch = 0; ch < channels && !from_software; ++ch) {
    const Channel& c = kChannels[ch];
    const uint32_t ccmr = *ccmr_[ch / 2];
    const uint32_t ccr = ccr_active_[ch];
    if (c.ccs.Of(ccmr) == 0 && c.ocm.Of(ccmr) == kPwm1 && ccr > 0 && ccr <= arr_active_) {
      sr_ |= c.ccif.Mask();
      if (c.cce.Set(ccer_)) cc_[ch](machine_.now, 1);
    }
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
  irq_(machine_.now, (sr_ & dier_ & kInterruptEnables) != 0);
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

void Tim::CntWritten(uint32_t, uint32_t written) { Anchor(written & counter_mask_); }

void Tim::ArrWritten(uint32_t, uint32_t) {
  const uint32_t count = CountAt(machine_.now);
  if (!cr1::kArpe.Set(cr1_)) arr_active_ = arr_;
  Anchor(count);
}

// OCxM is the output compare mode only while CCxS makes the channel an
// output; otherwise those bits are the input filter, and CCxS itself is
// reported.
template <int Ccmr>
uint32_t Tim::OcModeBits(uint32_t value, uint32_t mask) const {
  const uint32_t word = (*ccmr_[Ccmr] & ~mask) | (value & mask);
  uint32_t bits = 0;
  for (unsigned ch = 2 * Ccmr; ch < 2 * Ccmr + 2 && ch < shape_.channels; ++ch) {
    const Channel& c = kChannels[ch];
    const uint32_t ocm = c.ocm.Of(word);
    if (c.ccs.Of(word) == 0 && ocm != kFrozen && ocm != kPwm1) bits |= c.ocm.Mask();
  }
  return bits;
}

template <int Channel>
void Tim::CcrWritten(uint32_t, uint32_t) {
  if (!Preloaded(Channel)) ccr_active_[Channel] = *ccr_[Channel];
}

}  // namespace lockin::board
