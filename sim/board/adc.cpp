#include "adc.h"

#include <algorithm>
#include <cmath>

#include "machine.h"
#include "rcc.h"

namespace lockin::board {

namespace {

constexpr uint32_t kSr = 0x00, kCr1 = 0x04, kCr2 = 0x08, kSmpr1 = 0x0C, kSmpr2 = 0x10,
                   kJofr1 = 0x14, kHtr = 0x24, kLtr = 0x28, kSqr1 = 0x2C, kSqr3 = 0x34,
                   kJsqr = 0x38, kDr = 0x4C;
constexpr uint32_t kEoc = 1u << 1, kStrt = 1u << 4, kOvr = 1u << 5, kFlags = 0x3F;
constexpr uint32_t kSwstart = 1u << 30;
constexpr uint32_t kSamplingCycles[8] = {3, 15, 28, 56, 84, 112, 144, 480};

const char* const kNames[] = {"SR",    "CR1",   "CR2",  "SMPR1", "SMPR2", "JOFR1", "JOFR2",
                              "JOFR3", "JOFR4", "HTR",  "LTR",   "SQR1",  "SQR2",  "SQR3",
                              "JSQR",  "JDR1",  "JDR2", "JDR3",  "JDR4",  "DR"};

}  // namespace

Adc::Adc(Machine& machine, AdcBlock& block, int unit)
    : Peripheral(machine, "ADC" + std::to_string(unit), 0x40012000 + 0x100 * (unit - 1), 0x100,
                 ClockGate{kRccApb2enr, static_cast<uint32_t>(7 + unit)}),
      block_(block),
      unit_(unit) {
  Reset();
}

void Adc::Reset() {
  sr_ = cr1_ = cr2_ = 0;
  smpr_[0] = smpr_[1] = 0;
  for (auto& j : jofr_) j = 0;
  htr_ = 0xFFF;
  ltr_ = 0;
  sqr_[0] = sqr_[1] = sqr_[2] = 0;
  jsqr_ = 0;
  dr_ = 0;
  converting_ = false;
  conversions_ = 0;
  overruns_ = 0;
  machine_.events.Cancel(conversion_);
}

const char* Adc::RegisterName(uint32_t offset) const {
  return offset <= kDr ? kNames[offset / 4] : nullptr;
}

uint32_t Adc::Peek(uint32_t offset) const {
  switch (offset) {
    case kSr: return sr_;
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kSmpr1: return smpr_[0];
    case kSmpr2: return smpr_[1];
    case kHtr: return htr_;
    case kLtr: return ltr_;
    case kJsqr: return jsqr_;
    case kDr: return dr_;
    default:
      if (offset >= kJofr1 && offset < kHtr) return jofr_[(offset - kJofr1) / 4];
      if (offset >= kSqr1 && offset <= kSqr3) return sqr_[(offset - kSqr1) / 4];
      return 0;  // injected data: no injected conversions modelled
  }
}

uint32_t Adc::Read(uint32_t offset) {
  const uint32_t v = Peek(offset);
  if (offset == kDr) {
    sr_ &= ~kEoc;
    block_.UpdateIrqLine();
  }
  return v;
}

bool Adc::ReadIsStable(uint32_t offset) const { return offset != kDr; }

bool Adc::WriteChangesNothing(uint32_t offset, uint32_t value) const {
  return offset == kSr && (sr_ & ~value & kFlags) == 0;
}

void Adc::Write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kSr:
      sr_ &= value | ~kFlags;
      block_.UpdateIrqLine();
      break;
    case kCr1:
      cr1_ = value & 0x07C0FFFFu;
      block_.UpdateIrqLine();
      break;
    case kCr2:
      cr2_ = value & 0x7F7F0F03u & ~kSwstart;
      if ((value & kSwstart) && On()) block_.StartRegular(*this, machine_.now);
      if (!On()) {
        converting_ = false;
        machine_.events.Cancel(conversion_);
      }
      if ((cr2_ & 2) && machine_.problems.size() < 100) {
        machine_.Report({Problem::Kind::kUnsupported, Base() + offset, 0, machine_.now, true,
                         Name() + " continuous conversion is not modelled"});
      }
      break;
    case kSmpr1: smpr_[0] = value & 0x07FFFFFFu; break;
    case kSmpr2: smpr_[1] = value & 0x3FFFFFFFu; break;
    case kHtr: htr_ = value & 0xFFF; break;
    case kLtr: ltr_ = value & 0xFFF; break;
    case kJsqr: jsqr_ = value & 0x003FFFFFu; break;
    case kDr: break;
    default:
      if (offset >= kJofr1 && offset < kHtr) jofr_[(offset - kJofr1) / 4] = value & 0xFFF;
      if (offset >= kSqr1 && offset <= kSqr3) sqr_[(offset - kSqr1) / 4] = value & 0x3FFFFFFFu;
      break;
  }
}

uint32_t Adc::SamplingCycles(uint32_t channel) const {
  const uint32_t bits = channel < 10 ? (smpr_[1] >> (3 * channel)) & 7
                                     : (smpr_[0] >> (3 * (channel - 10))) & 7;
  return kSamplingCycles[bits];
}

void Adc::Start(uint64_t cycle) {
  if (!On() || converting_) return;
  if ((sqr_[0] >> 20) & 0xF) {
    machine_.Report({Problem::Kind::kUnsupported, Base() + kSqr1, 0, cycle, false,
                     Name() + " sequences longer than one conversion are not modelled"});
    return;
  }
  converting_channel_ = sqr_[2] & 0x1F;
  const uint32_t resolution_bits = 12 - 2 * ((cr1_ >> 24) & 3);
  const uint32_t sampling = SamplingCycles(converting_channel_);
  const uint64_t adc_hz = machine_.clocks.AdcHz();
  // The input is held at the end of the sampling window.
  sampling_seconds_ = machine_.clocks.SecondsAt(cycle + machine_.clocks.CyclesFor(sampling, adc_hz));
  sr_ |= kStrt;
  converting_ = true;
  machine_.events.Reschedule(
      conversion_, cycle + machine_.clocks.CyclesFor(sampling + resolution_bits, adc_hz), this, 0);
}

void Adc::OnEvent(int, uint64_t cycle) {
  if (!converting_) return;
  machine_.now = cycle;
  converting_ = false;
  const uint32_t word = block_.SampleFor(unit_, converting_channel_, sampling_seconds_);
  if (sr_ & kEoc) {  // the previous result was never read
    sr_ |= kOvr;
    ++overruns_;
  }
  const uint32_t resolution = (cr1_ >> 24) & 3;
  if (unit_ == 2 && machine_.adc2_raw_words) {
    dr_ = word;
  } else {
    const uint32_t value = std::min<uint32_t>(word, 4095) >> (2 * resolution);
    dr_ = (cr2_ & (1u << 11)) ? (value << (4 + 2 * resolution)) & 0xFFF0 : value;
  }
  sr_ |= kEoc;
  ++conversions_;
  machine_.on_conversion(cycle, unit_, dr_);
  block_.UpdateIrqLine();
}

bool Adc::InterruptRequest() const {
  return ((sr_ & kEoc) && (cr1_ & (1u << 5))) || ((sr_ & kOvr) && (cr1_ & (1u << 26))) ||
         ((sr_ & 1) && (cr1_ & (1u << 6))) || ((sr_ & 4) && (cr1_ & (1u << 7)));
}

void Adc::ForceFlags(uint32_t flags) {
  sr_ |= flags & kFlags;
  block_.UpdateIrqLine();
}

AdcCommon::AdcCommon(Machine& machine, AdcBlock& block)
    : Peripheral(machine, "ADC_Common", 0x40012300, 0x100, ClockGate{kRccApb2enr, 8}),
      block_(block) {
  Reset();
}

void AdcCommon::Reset() {
  ccr_ = 0;
}

const char* AdcCommon::RegisterName(uint32_t offset) const {
  switch (offset) {
    case 0: return "CSR";
    case 4: return "CCR";
    case 8: return "CDR";
    default: return nullptr;
  }
}

uint32_t AdcCommon::Peek(uint32_t offset) const {
  switch (offset) {
    case 0:
      return (block_.adc1().Sr() & 0x3F) | ((block_.adc2().Sr() & 0x3F) << 8) |
             ((block_.adc3().Sr() & 0x3F) << 16);
    case 4: return ccr_;
    case 8: return (block_.adc1().Dr() & 0xFFFF) | (block_.adc2().Dr() << 16);
    default: return 0;
  }
}

void AdcCommon::Write(uint32_t offset, uint32_t value) {
  if (offset != 4) return;
  const uint32_t old = ccr_;
  ccr_ = value & 0x00C3EF1Fu;
  if ((old ^ ccr_) & 0x00030000u) machine_.ClocksChanged();
}

AdcBlock::AdcBlock(Machine& machine)
    : machine_(machine),
      adc1_(std::make_unique<Adc>(machine, *this, 1)),
      adc2_(std::make_unique<Adc>(machine, *this, 2)),
      adc3_(std::make_unique<Adc>(machine, *this, 3)),
      common_(std::make_unique<AdcCommon>(machine, *this)) {}

void AdcBlock::ExternalTrigger(uint32_t extsel, uint64_t cycle) {
  const uint32_t cr2 = adc1_->Cr2();
  const uint32_t exten = (cr2 >> 28) & 3;
  if ((exten == 1 || exten == 3) && ((cr2 >> 24) & 0xF) == extsel) StartRegular(*adc1_, cycle);
}

void AdcBlock::StartRegular(Adc& adc, uint64_t cycle) {
  if (&adc == adc1_.get()) {
    if (!adc1_->On()) return;
    machine_.on_adc_trigger(cycle);
    adc1_->Start(cycle);
    if (DualSimultaneous()) adc2_->Start(cycle);
  } else if (!DualSimultaneous()) {
    adc.Start(cycle);
  }
}

uint32_t AdcBlock::SampleFor(int /*unit*/, uint32_t channel, double seconds) {
  // Channels 0-7 are PA0-PA7 on this package.
  if (channel >= 8) return 0;
  const uint64_t index = pin_conversions_[channel]++;
  const AnalogSource& source = machine_.analog_pa[channel];
  return source ? source(index, seconds) : 0;
}

void AdcBlock::UpdateIrqLine() {
  irq.Set(adc1_->InterruptRequest() || adc2_->InterruptRequest() || adc3_->InterruptRequest());
}

}  // namespace lockin::board
