// ADC1, ADC2, ADC3 and their common block. A conversion starts on SWSTART
// or on ADC1's external trigger (a rising edge of the input EXTSEL selects,
// EXTEN = 01); an input with no connection, another edge or ADC2's and
// ADC3's own triggers are reported, since no edge would come. In dual
// regular simultaneous mode (CCR.MULTI = 00110) ADC2 starts with ADC1. Each
// conversion takes the channel's sampling time plus the resolution's bits in
// ADC clocks; its result lands in DR with EOC set, OVR when the previous
// result was never read. DR reads clear EOC; the SR flags are rc_w0. The
// enabled flag interrupts drive the shared ADC_IRQn line.
#pragma once

#include <cstdint>
#include <string_view>

#include "field.h"
#include "chip.h"
#include "lines.h"
#include "peripheral.h"

namespace lockin::board {

inline constexpr int kAdcIrq = 18;

namespace adc_reg {
// The registers' fields, as the reference manual names them.
namespace sr {
inline constexpr Field kAwd{"AWD", 0}, kEoc{"EOC", 1}, kJeoc{"JEOC", 2}, kJstrt{"JSTRT", 3},
    kStrt{"STRT", 4}, kOvr{"OVR", 5};
inline constexpr Field kAll[] = {kAwd, kEoc, kJeoc, kJstrt, kStrt, kOvr};
inline constexpr uint32_t kFlags = MaskOf({kAwd, kEoc, kJeoc, kJstrt, kStrt, kOvr});
}  // namespace sr
namespace cr1 {
inline constexpr Field kAwdch{"AWDCH", 0, 5}, kEocie{"EOCIE", 5}, kAwdie{"AWDIE", 6},
    kJeocie{"JEOCIE", 7}, kScan{"SCAN", 8}, kAwdsgl{"AWDSGL", 9}, kJauto{"JAUTO", 10},
    kDiscen{"DISCEN", 11}, kJdiscen{"JDISCEN", 12}, kDiscnum{"DISCNUM", 13, 3},
    kJawden{"JAWDEN", 22}, kAwden{"AWDEN", 23}, kRes{"RES", 24, 2}, kOvrie{"OVRIE", 26};
inline constexpr Field kAll[] = {kAwdch,  kEocie,   kAwdie,  kJeocie, kScan,  kAwdsgl, kJauto,
                          kDiscen, kJdiscen, kDiscnum, kJawden, kAwden, kRes,    kOvrie};
}  // namespace cr1
namespace cr2 {
inline constexpr Field kAdon{"ADON", 0}, kCont{"CONT", 1}, kDma{"DMA", 8}, kDds{"DDS", 9},
    kEocs{"EOCS", 10}, kAlign{"ALIGN", 11}, kJextsel{"JEXTSEL", 16, 4}, kJexten{"JEXTEN", 20, 2},
    kJswstart{"JSWSTART", 22}, kExtsel{"EXTSEL", 24, 4}, kExten{"EXTEN", 28, 2},
    kSwstart{"SWSTART", 30};
inline constexpr Field kAll[] = {kAdon,   kCont,   kDma,      kDds,    kEocs,  kAlign,
                          kJextsel, kJexten, kJswstart, kExtsel, kExten, kSwstart};
}  // namespace cr2
namespace sqr1 {
inline constexpr Field kL{"L", 20, 4};
}  // namespace sqr1
namespace sqr3 {
inline constexpr Field kSq1{"SQ1", 0, 5};
}  // namespace sqr3
namespace ccr {
inline constexpr Field kMulti{"MULTI", 0, 5}, kDelay{"DELAY", 8, 4}, kDds{"DDS", 13}, kDma{"DMA", 14, 2},
    kAdcpre{"ADCPRE", 16, 2}, kVbate{"VBATE", 22}, kTsvrefe{"TSVREFE", 23};
inline constexpr Field kAll[] = {kMulti, kDelay, kDds, kDma, kAdcpre, kVbate, kTsvrefe};
}  // namespace ccr

}  // namespace adc_reg
// Regular-group EXTSEL codes of the timer channels (reference manual).
inline constexpr uint32_t kAdcExtselTim5Cc1 = 10;

class AdcCommon;

class Adc : public Peripheral {
 public:
  // The converter of the row's name ("ADC1"), with the common block the
  // row `uses`.
  Adc(Machine& machine, const ChipRow& row, Chip& chip);

  // ADC1's inputs "EXTSEL0" to "EXTSEL15", its regular group's external
  // trigger inputs by their EXTSEL code; selecting one with no line into
  // it is reported (ADC2 and ADC3 have none: their triggers are reported).
  bool InputLine(std::string_view name, LineInput* input) override;

  void Reset() override;
  void OnEvent(int kind, uint64_t cycle) override;

  int Unit() const { return unit_; }
  bool On() const { return adc_reg::cr2::kAdon.Set(cr2_); }
  uint32_t Sr() const { return sr_; }
  uint32_t Cr2() const { return cr2_; }
  uint32_t Dr() const { return dr_; }
  bool InterruptRequest() const;
  // Starts one regular conversion at `cycle` (if on and not converting).
  void Start(uint64_t cycle);
  // Sets SR flags as the hardware would (for tests that provoke them).
  void ForceFlags(uint32_t flags);
  // Fault injection: DR takes each word of the source whole, unclamped and
  // unshifted.
  void TakeWordsWhole(bool whole) { words_whole_ = whole; }
  uint64_t Conversions() const { return conversions_; }
  uint64_t Overruns() const { return overruns_; }

 private:
  template <uint32_t Offset>
  void FlagsWritten(uint32_t old, uint32_t written);
  void Cr2Written(uint32_t old, uint32_t written);
  uint32_t UntriggerableBits(uint32_t value, uint32_t mask) const;
  void DrRead();
  uint32_t SamplingCycles(uint32_t channel) const;
  void Triggered(uint32_t extsel, uint64_t cycle, uint32_t rise);

  AdcCommon& common_;
  int unit_;
  // The table's stored values the converter itself reads and sets.
  uint32_t &sr_, &cr1_, &cr2_, &smpr1_, &smpr2_, &sqr1_, &sqr3_, &dr_;
  bool converting_ = false;
  bool words_whole_ = false;
  double sampling_seconds_ = 0;
  uint32_t converting_channel_ = 0;
  uint64_t conversions_ = 0;
  uint64_t overruns_ = 0;
  uint32_t connected_triggers_ = 0;  // by EXTSEL code
  Events::Handle conversion_;
};

// The three converters' common block: their shared interrupt line, the
// dual mode in which ADC2 starts with ADC1, the clock prescaler, and the
// views of the units' flags and results.
class AdcCommon : public Peripheral {
 public:
  static constexpr uint32_t kDualRegularSimultaneous = 0b00110;  // CCR.MULTI
  AdcCommon(Machine& machine, const ChipRow& row);

  // "IRQ": ADC_IRQn, shared by the three converters.
  Line* OutputLine(std::string_view name) override { return name == "IRQ" ? &irq_ : nullptr; }

  uint32_t Ccr() const { return ccr_; }
  // A converter that uses this block, numbered 1 to 3 by its name.
  void Join(Adc& unit) { units_[unit.Unit() - 1] = &unit; }
  Adc& Unit(int unit) const { return *units_[unit - 1]; }
  // A regular conversion of `adc` asked for at `cycle`: ADC1's starts ADC2's
  // too in dual mode, where ADC2 has no trigger of its own.
  void StartRegular(Adc& adc, uint64_t cycle);
  void UpdateIrqLine();
  bool DualSimultaneous() const {
    return adc_reg::ccr::kMulti.Of(ccr_) == kDualRegularSimultaneous;
  }
  // The word conversion of `channel` takes when sampled at `seconds`.
  uint32_t SampleFor(uint32_t channel, double seconds);

 private:
  uint32_t CsrValue(uint32_t stored) const;
  uint32_t CdrValue(uint32_t stored) const;
  void CcrWritten(uint32_t old, uint32_t written);

  const uint32_t& ccr_;
  Adc* units_[3] = {};
  Line irq_;
  // Conversions so far by pin, for the sources' word index: kept across a
  // reset, as the sources are.
  uint64_t pin_conversions_[16] = {};
};

}  // namespace lockin::board
