#include "adc.h"

#include <algorithm>
#include <cmath>

#include "machine.h"
#include "rcc.h"

namespace lockin::board {

namespace {

constexpr uint32_t kSr = 0x00, kCr1 = 0x04, kCr2 = 0x08, kSmpr1 = 0x0C, kSmpr2 = 0x10,
                   kJofr1 = 0x14, kSqr1 = 0x2C, kSqr3 = 0x34, kJdr1 = 0x3C, kDr = 0x4C;
constexpr uint32_t kSamplingCycles[8] = {3, 15, 28, 56, 84, 112, 144, 480};
constexpr uint32_t kSmpBits = 3;  // SMPx: one field of three bits a channel

}  // namespace

using namespace adc_reg;

// SWSTART starts a conversion and reads 0. Injected conversions, scan and
// discontinuous modes, the analog watchdog and DMA are not modelled: the
// bits that would start them are reported; the injected set-up registers
// and the thresholds hold what is written, the injected data reads 0.
Adc::Adc(Machine& machine, const ChipRow& row, Chip& chip)
    : Peripheral(
          machine, row,
          {
              // A write that clears no set flag changes nothing, whatever it
              // writes to the others.
              {.offset = kSr, .name = "SR", .writable = 0, .clear_on_zero = sr::kFlags,
               .unchanged_is_idle = true, .on_write = Hook<&Adc::FlagsWritten<kSr>>,
               .fields = sr::kAll},
              {.offset = kCr1, .name = "CR1", .writable = MaskOf(cr1::kAll),
               .unmodelled = MaskOf({cr1::kScan, cr1::kAwdsgl, cr1::kJauto, cr1::kDiscen,
                                     cr1::kJdiscen, cr1::kDiscnum, cr1::kJawden, cr1::kAwden}),
               .on_write = Hook<&Adc::FlagsWritten<kCr1>>, .fields = cr1::kAll},
              // EOCS makes no difference to single conversions.
              {.offset = kCr2, .name = "CR2",
               .writable = MaskOf({cr2::kAdon, cr2::kCont, cr2::kDma, cr2::kDds, cr2::kEocs,
                                   cr2::kAlign, cr2::kJextsel, cr2::kJexten, cr2::kJswstart,
                                   cr2::kExtsel, cr2::kExten}),
               .unmodelled = MaskOf({cr2::kDma, cr2::kDds, cr2::kJextsel, cr2::kJexten,
                                     cr2::kJswstart}),
               .on_write = Hook<&Adc::Cr2Written>,
               .unmodelled_when = Hook<&Adc::UntriggerableBits>, .fields = cr2::kAll},
              {.offset = kSmpr1, .name = "SMPR1", .writable = 0x07FFFFFFu},
              {.offset = kSmpr2, .name = "SMPR2", .writable = 0x3FFFFFFFu},
              {.offset = kJofr1, .name = "JOFR1", .writable = 0xFFF},
              {.offset = kJofr1 + 4, .name = "JOFR2", .writable = 0xFFF},
              {.offset = kJofr1 + 8, .name = "JOFR3", .writable = 0xFFF},
              {.offset = kJofr1 + 12, .name = "JOFR4", .writable = 0xFFF},
              {.offset = 0x24, .name = "HTR", .reset = 0xFFF, .writable = 0xFFF},
              {.offset = 0x28, .name = "LTR", .writable = 0xFFF},
              // SQ13-SQ16 and L; bits 24-31 are reserved.
              {.offset = kSqr1, .name = "SQR1", .writable = 0x00FFFFFFu},
              {.offset = 0x30, .name = "SQR2", .writable = 0x3FFFFFFFu},
              {.offset = kSqr3, .name = "SQR3", .writable = 0x3FFFFFFFu},
              {.offset = 0x38, .name = "JSQR", .writable = 0x003FFFFFu},
              {.offset = kJdr1, .name = "JDR1", .writable = 0},
              {.offset = kJdr1 + 4, .name = "JDR2", .writable = 0},
              {.offset = kJdr1 + 8, .name = "JDR3", .writable = 0},
              {.offset = kJdr1 + 12, .name = "JDR4", .writable = 0},
              // A read takes the result: EOC clears, and a loop that reads DR
              // is not idle.
              {.offset = kDr, .name = "DR", .writable = 0, .read_changes = true,
               .on_read = Hook<&Adc::DrRead>},
          }),
      common_(chip.Get<AdcCommon>(row.uses)),
      unit_(row.name[3] - '0'),
      sr_(Stored(kSr)),
      cr1_(Stored(kCr1)),
      cr2_(Stored(kCr2)),
      smpr1_(Stored(kSmpr1)),
      smpr2_(Stored(kSmpr2)),
      sqr1_(Stored(kSqr1)),
      sqr3_(Stored(kSqr3)),
      dr_(Stored(kDr)) {
  common_.Join(*this);
  Reset();
}

bool Adc::InputLine(std::string_view name, LineInput* input) {
  uint32_t extsel = 0;
  if (unit_ != 1 || !Numbered(name, "EXTSEL", 16, &extsel)) return false;
  connected_triggers_ |= 1u << extsel;
  *input = InputTo<&Adc::Triggered>(*this, extsel);
  return true;
}

// The trigger input `extsel` rose: the converter starts if EXTSEL selects
// that input on a rising edge.
void Adc::Triggered(uint32_t extsel, uint64_t cycle, uint32_t rise) {
  const uint32_t exten = cr2::kExten.Of(cr2_);
  if (rise && (exten == 1 || exten == 3) && cr2::kExtsel.Of(cr2_) == extsel) {
    common_.StartRegular(*this, cycle);
  }
}

void Adc::Reset() {
  Peripheral::Reset();
  converting_ = false;
  conversions_ = 0;
  overruns_ = 0;
  machine_.events.Cancel(conversion_);
}

// The line follows every change of the flags and their enables (the main
// loop's writes to SR mostly clear nothing): one that leaves them as they
// were leaves it as it is.
template <uint32_t Offset>
void Adc::FlagsWritten(uint32_t old, uint32_t) {
  if (Stored(Offset) != old) common_.UpdateIrqLine();
}

void Adc::Cr2Written(uint32_t, uint32_t written) {
  if (cr2::kSwstart.Set(written) && On()) common_.StartRegular(*this, machine_.now);
  if (!On()) {
    converting_ = false;
    machine_.events.Cancel(conversion_);
  }
  if (cr2::kCont.Set(cr2_)) {
    machine_.Report({Problem::Kind::kUnsupported, Base() + kCr2, 0, machine_.now, true,
                     Name() + " continuous conversion is not modelled"});
  }
}

// An armed external trigger that no edge would reach: the inputs carry
// rising edges only, and only ADC1's trigger is connected.
uint32_t Adc::UntriggerableBits(uint32_t value, uint32_t mask) const {
  const uint32_t cr2 = (cr2_ & ~mask) | (value & mask);
  const uint32_t exten = cr2::kExten.Of(cr2);
  if (exten == 0) return 0;
  uint32_t bits = unit_ != 1 || exten != 1 ? cr2::kExten.Mask() : 0;
  if (unit_ == 1 && !((connected_triggers_ >> cr2::kExtsel.Of(cr2)) & 1)) {
    bits |= cr2::kExtsel.Mask();
  }
  return bits;
}

void Adc::DrRead() {
  sr_ &= ~sr::kEoc.Mask();
  common_.UpdateIrqLine();
}

uint32_t Adc::SamplingCycles(uint32_t channel) const {
  const uint32_t smp = channel < 10 ? smpr2_ >> (kSmpBits * channel)
                                    : smpr1_ >> (kSmpBits * (channel - 10));
  return kSamplingCycles[smp & ((1u << kSmpBits) - 1)];
}

void Adc::Start(uint64_t cycle) {
  if (!On() || converting_) return;
  if (sqr1::kL.Of(sqr1_)) {
    machine_.Report({Problem::Kind::kUnsupported, Base() + kSqr1, 0, cycle, false,
                     Name() + " sequences longer than one conversion are not modelled"});
    return;
  }
  converting_channel_ = sqr3::kSq1.Of(sqr3_);
  const uint32_t resolution_bits = 12 - 2 * cr1::kRes.Of(cr1_);
  const uint32_t sampling = SamplingCycles(converting_channel_);
  const uint64_t adc_hz = machine_.clocks.AdcHz();
  // The input is held at the end of the sampling window.
  sampling_seconds_ = machine_.clocks.SecondsAt(cycle + machine_.clocks.CyclesFor(sampling, adc_hz));
  sr_ |= sr::kStrt.Mask();
  converting_ = true;
  machine_.events.Reschedule(
      conversion_, cycle + machine_.clocks.CyclesFor(sampling + resolution_bits, adc_hz), this, 0);
}

void Adc::OnEvent(int, uint64_t cycle) {
  if (!converting_) return;
  machine_.now = cycle;
  converting_ = false;
  const uint32_t word = common_.SampleFor(converting_channel_, sampling_seconds_);
  if (sr::kEoc.Set(sr_)) {  // the previous result was never read
    sr_ |= sr::kOvr.Mask();
    ++overruns_;
  }
  const uint32_t resolution = cr1::kRes.Of(cr1_);
  if (words_whole_) {
    dr_ = word;
  } else {
    const uint32_t value = std::min<uint32_t>(word, 4095) >> (2 * resolution);
    dr_ = cr2::kAlign.Set(cr2_) ? (value << (4 + 2 * resolution)) & 0xFFF0 : value;
  }
  sr_ |= sr::kEoc.Mask();
  ++conversions_;
  machine_.on_conversion(cycle, unit_, dr_);
  common_.UpdateIrqLine();
}

// Asked for each converter on every flag change: inline in UpdateIrqLine.
inline bool Adc::InterruptRequest() const {
  return (sr::kEoc.Set(sr_) && cr1::kEocie.Set(cr1_)) ||
         (sr::kOvr.Set(sr_) && cr1::kOvrie.Set(cr1_)) ||
         (sr::kAwd.Set(sr_) && cr1::kAwdie.Set(cr1_)) ||
         (sr::kJeoc.Set(sr_) && cr1::kJeocie.Set(cr1_));
}

void Adc::ForceFlags(uint32_t flags) {
  sr_ |= flags & sr::kFlags;
  common_.UpdateIrqLine();
}

// CSR gathers the three converters' flags, CDR the dual mode's two results;
// both are read-only. The interleaved modes' delay, the common DMA and the
// internal channels' enables have no model.
AdcCommon::AdcCommon(Machine& machine, const ChipRow& row)
    : Peripheral(machine, row,
                      {
                          {.offset = 0x00, .name = "CSR", .writable = 0,
                           .value = Hook<&AdcCommon::CsrValue>},
                          {.offset = 0x04, .name = "CCR",
                           .writable = MaskOf(ccr::kAll),
                           .unmodelled = MaskOf({ccr::kDelay, ccr::kDds, ccr::kDma,
                                                 ccr::kVbate, ccr::kTsvrefe}),
                           .on_write = Hook<&AdcCommon::CcrWritten>, .fields = ccr::kAll},
                          {.offset = 0x08, .name = "CDR", .writable = 0,
                           .value = Hook<&AdcCommon::CdrValue>},
                      }),
      ccr_(Stored(0x04)) {}

uint32_t AdcCommon::CsrValue(uint32_t) const {
  return (Unit(1).Sr() & sr::kFlags) | ((Unit(2).Sr() & sr::kFlags) << 8) |
         ((Unit(3).Sr() & sr::kFlags) << 16);
}

uint32_t AdcCommon::CdrValue(uint32_t) const {
  return (Unit(1).Dr() & 0xFFFF) | (Unit(2).Dr() << 16);
}

void AdcCommon::CcrWritten(uint32_t old, uint32_t) {
  if (ccr::kAdcpre.Of(old) != ccr::kAdcpre.Of(ccr_)) machine_.ClocksChanged();
}

void AdcCommon::StartRegular(Adc& adc, uint64_t cycle) {
  Adc& adc1 = Unit(1);
  if (&adc == &adc1) {
    if (!adc1.On()) return;
    machine_.on_adc_trigger(cycle);
    adc1.Start(cycle);
    if (DualSimultaneous()) Unit(2).Start(cycle);
  } else if (!DualSimultaneous()) {
    adc.Start(cycle);
  }
}

uint32_t AdcCommon::SampleFor(uint32_t channel, double seconds) {
  // Channels 0-7 are PA0-PA7 on this package.
  if (channel >= 8) return 0;
  const uint64_t index = pin_conversions_[channel]++;
  const AnalogSource& source = machine_.analog_pa[channel];
  return source ? source(index, seconds) : 0;
}

void AdcCommon::UpdateIrqLine() {
  irq_(machine_.now,
       Unit(1).InterruptRequest() || Unit(2).InterruptRequest() || Unit(3).InterruptRequest());
}

}  // namespace lockin::board
