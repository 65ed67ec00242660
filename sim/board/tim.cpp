#include "tim.h"

#include "machine.h"

namespace lockin::board {

namespace {

constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kSmcr = 0x08, kDier = 0x0C, kSr = 0x10, kEgr = 0x14,
                   kCcmr1 = 0x18, kCcmr2 = 0x1C, kCcer = 0x20, kCnt = 0x24, kPsc = 0x28,
                   kArr = 0x2C, kCcr1 = 0x34, kDcr = 0x48, kDmar = 0x4C, kOr = 0x50;
constexpr uint32_t kCen = 1, kArpe = 1u << 7;

}  // namespace

Tim::Tim(Machine& machine, std::string name, uint32_t base, ClockGate gate)
    : Peripheral(machine, std::move(name), base, 0x400, gate) {
  machine.before_clock_change.Add([this] { BeforeClockChange(); });
  machine.after_clock_change.Add([this] { AfterClockChange(); });
  Reset();
}

void Tim::Reset() {
  cr1_ = cr2_ = smcr_ = dier_ = sr_ = ccer_ = 0;
  ccmr_[0] = ccmr_[1] = 0;
  psc_ = psc_active_ = 0;
  arr_ = arr_active_ = 0;
  for (int i = 0; i < 4; ++i) ccr_[i] = ccr_active_[i] = 0;
  dcr_ = or_ = 0;
  anchor_count_ = 0;
  anchor_cycle_ = 0;
  cen_cycle_ = 0;
  machine_.events.Cancel(update_);
}

const char* Tim::RegisterName(uint32_t offset) const {
  switch (offset) {
    case kCr1: return "CR1";
    case kCr2: return "CR2";
    case kSmcr: return "SMCR";
    case kDier: return "DIER";
    case kSr: return "SR";
    case kEgr: return "EGR";
    case kCcmr1: return "CCMR1";
    case kCcmr2: return "CCMR2";
    case kCcer: return "CCER";
    case kCnt: return "CNT";
    case kPsc: return "PSC";
    case kArr: return "ARR";
    case kCcr1: return "CCR1";
    case kCcr1 + 4: return "CCR2";
    case kCcr1 + 8: return "CCR3";
    case kCcr1 + 12: return "CCR4";
    case kDcr: return "DCR";
    case kDmar: return "DMAR";
    case kOr: return "OR";
    default: return nullptr;
  }
}

// Core cycles per counter tick = (PSC+1) * HCLK / timer clock; kept as a
// fraction over the timer clock to stay exact.
uint64_t Tim::TickCyclesNumerator() const {
  return (static_cast<uint64_t>(psc_active_) + 1) * machine_.clocks.HclkHz();
}

uint32_t Tim::CountAt(uint64_t cycle) const {
  if (!(cr1_ & kCen)) return anchor_count_;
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
    const bool preload = (ccmr_[ch / 2] >> (8 * (ch % 2) + 3)) & 1;
    if (preload) ccr_active_[ch] = ccr_[ch];
  }
  sr_ |= 1;  // UIF
  // OC1REF in PWM mode 1 is high while CNT < CCR1: with 0 < CCR1 <= ARR it
  // rises at the wrap, and that edge is the channel's trigger output.
  const uint32_t oc1m = (ccmr_[0] >> 4) & 7;
  const bool output_channel = (ccmr_[0] & 3) == 0;
  const uint32_t ccr1 = ccr_active_[0];
  if (!from_software && output_channel && oc1m == 6 && ccr1 > 0 && ccr1 <= arr_active_) {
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

bool Tim::ReadIsStable(uint32_t offset) const { return offset != kCnt || !(cr1_ & kCen); }

uint32_t Tim::Peek(uint32_t offset) const {
  switch (offset) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kSmcr: return smcr_;
    case kDier: return dier_;
    case kSr: return sr_;
    case kEgr: return 0;
    case kCcmr1: return ccmr_[0];
    case kCcmr2: return ccmr_[1];
    case kCcer: return ccer_;
    case kCnt: return CountAt(machine_.now);
    case kPsc: return psc_;
    case kArr: return arr_;
    case kDcr: return dcr_;
    case kOr: return or_;
    default:
      if (offset >= kCcr1 && offset < kCcr1 + 16) return ccr_[(offset - kCcr1) / 4];
      return 0;
  }
}

void Tim::Write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kCr1: {
      const uint32_t count = CountAt(machine_.now);
      const bool was_running = cr1_ & kCen;
      cr1_ = value & 0x3FF;
      if (!(cr1_ & kArpe)) arr_active_ = arr_;
      if ((cr1_ & kCen) && !was_running) cen_cycle_ = machine_.now;
      Anchor(count);
      break;
    }
    case kCr2: cr2_ = value & 0xF8; break;
    case kSmcr: smcr_ = value & 0xFFF7; break;
    case kDier: dier_ = value & 0x5F5F; UpdateLine(); break;
    case kSr: sr_ &= value | ~0x1E5Fu; UpdateLine(); break;  // rc_w0
    case kEgr:
      if (value & 1) {  // UG: reinitialise the counter and load the preloads
        UpdateEvent(true);
        Anchor(0);
      }
      break;
    case kCcmr1: ccmr_[0] = value & 0xFFFF; break;
    case kCcmr2: ccmr_[1] = value & 0xFFFF; break;
    case kCcer: ccer_ = value & 0xBBBB; break;
    case kCnt: Anchor(value); break;
    case kPsc: psc_ = value & 0xFFFF; break;
    case kArr: {
      const uint32_t count = CountAt(machine_.now);
      arr_ = value;
      if (!(cr1_ & kArpe)) arr_active_ = value;
      Anchor(count);
      break;
    }
    case kDcr: dcr_ = value & 0x1F1F; break;
    case kDmar: break;
    case kOr: or_ = value & 0xC0; break;
    default:
      if (offset >= kCcr1 && offset < kCcr1 + 16) {
        const int ch = static_cast<int>((offset - kCcr1) / 4);
        ccr_[ch] = value;
        const bool preload = (ccmr_[ch / 2] >> (8 * (ch % 2) + 3)) & 1;
        if (!preload) ccr_active_[ch] = value;
      }
      break;
  }
}

}  // namespace lockin::board
