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
#include <memory>
#include <string>

#include "field.h"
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

class AdcBlock;

class Adc : public Peripheral {
 public:
  Adc(Machine& machine, AdcBlock& block, int unit);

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
  uint64_t Conversions() const { return conversions_; }
  uint64_t Overruns() const { return overruns_; }

 private:
  template <uint32_t Offset>
  void FlagsWritten(uint32_t old, uint32_t written);
  void Cr2Written(uint32_t old, uint32_t written);
  uint32_t UntriggerableBits(uint32_t value, uint32_t mask) const;
  void DrRead();
  uint32_t SamplingCycles(uint32_t channel) const;

  AdcBlock& block_;
  int unit_;
  // The table's stored values the converter itself reads and sets.
  uint32_t &sr_, &cr1_, &cr2_, &smpr1_, &smpr2_, &sqr1_, &sqr3_, &dr_;
  bool converting_ = false;
  double sampling_seconds_ = 0;
  uint32_t converting_channel_ = 0;
  uint64_t conversions_ = 0;
  uint64_t overruns_ = 0;
  Events::Handle conversion_;
};

class AdcCommon : public Peripheral {
 public:
  AdcCommon(Machine& machine, AdcBlock& block);
  uint32_t Ccr() const { return ccr_; }

 private:
  uint32_t CsrValue(uint32_t stored) const;
  uint32_t CdrValue(uint32_t stored) const;
  void CcrWritten(uint32_t old, uint32_t written);

  AdcBlock& block_;
  const uint32_t& ccr_;
};

class AdcBlock {
 public:
  static constexpr uint32_t kDualRegularSimultaneous = 0b00110;  // CCR.MULTI
  explicit AdcBlock(Machine& machine);

  Adc& adc1() { return *adc1_; }
  Adc& adc2() { return *adc2_; }
  Adc& adc3() { return *adc3_; }
  AdcCommon& common() { return *common_; }

  // The external trigger input `extsel` rose: ADC1 converts if its EXTSEL
  // selects that input on a rising edge.
  void ExternalTrigger(uint32_t extsel, uint64_t cycle);
  // Makes `line`'s rising edges the trigger input `extsel`, where the board
  // is put together; selecting an input with no connection is reported.
  void ConnectTrigger(TriggerLine& line, uint32_t extsel);
  bool TriggerConnected(uint32_t extsel) const { return (connected_triggers_ >> extsel) & 1; }
  IrqLine irq;  // ADC_IRQn, shared by the three converters
  void StartRegular(Adc& adc, uint64_t cycle);
  void UpdateIrqLine();
  bool DualSimultaneous() const {
    return adc_reg::ccr::kMulti.Of(common_->Ccr()) == kDualRegularSimultaneous;
  }
  uint32_t SampleFor(int unit, uint32_t channel, double seconds);

 private:
  Machine& machine_;
  std::unique_ptr<Adc> adc1_, adc2_, adc3_;
  std::unique_ptr<AdcCommon> common_;
  uint64_t pin_conversions_[16] = {};
  uint32_t connected_triggers_ = 0;  // by EXTSEL code
};

}  // namespace lockin::board
