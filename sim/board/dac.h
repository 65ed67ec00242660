// The two-channel DAC. A holding-register write reaches the channel's output
// register one APB1 clock later when its trigger is off (TENx = 0), or on a
// software trigger when it is on; only the data field (bits 11:0) counts.
// The output is the output register while the channel is enabled, else 0.
// DHR12R1 and DHR12R2 hold the codes; the left-aligned, 8-bit and dual
// holding registers are views of them.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace lockin::board {

namespace dac_reg {
// CR's fields, channel 1's and, 16 bits up, channel 2's.
namespace cr {
inline constexpr Field kEn1{"EN1", 0}, kBoff1{"BOFF1", 1}, kTen1{"TEN1", 2}, kTsel1{"TSEL1", 3, 3},
    kWave1{"WAVE1", 6, 2}, kMamp1{"MAMP1", 8, 4}, kDmaen1{"DMAEN1", 12},
    kDmaudrie1{"DMAUDRIE1", 13}, kEn2{"EN2", 16}, kBoff2{"BOFF2", 17}, kTen2{"TEN2", 18},
    kTsel2{"TSEL2", 19, 3}, kWave2{"WAVE2", 22, 2}, kMamp2{"MAMP2", 24, 4},
    kDmaen2{"DMAEN2", 28}, kDmaudrie2{"DMAUDRIE2", 29};
inline constexpr Field kAll[] = {kEn1, kBoff1, kTen1, kTsel1, kWave1, kMamp1, kDmaen1, kDmaudrie1,
                          kEn2, kBoff2, kTen2, kTsel2, kWave2, kMamp2, kDmaen2, kDmaudrie2};
}  // namespace cr
}  // namespace dac_reg

class Dac : public Peripheral {
 public:
  Dac(Machine& machine, const ChipRow& row);

  void Reset() override;
  void OnEvent(int kind, uint64_t cycle) override;

  uint32_t Cr() const { return Stored(0x00); }
  uint32_t Dhr(int channel) const { return Stored(channel == 1 ? 0x08 : 0x14); }
  uint32_t Dor(int channel) const { return Stored(channel == 1 ? 0x2C : 0x30); }
  bool Enabled(int channel) const {
    return (channel == 1 ? dac_reg::cr::kEn1 : dac_reg::cr::kEn2).Set(Cr());
  }
  // The code on the pin: DOR while enabled, else 0.
  uint32_t Output(int channel) const { return Enabled(channel) ? Dor(channel) : 0; }

 private:
  void CrWritten(uint32_t old, uint32_t written);
  // A channel triggered by anything but software: no timer or EXTI line
  // reaches the DAC on this board.
  uint32_t UntriggerableBits(uint32_t value, uint32_t mask) const;
  void SwtrigrWritten(uint32_t old, uint32_t written);
  // The views' hooks; `Channel` is 1 or 2.
  template <int Channel>
  void Dhr12rWritten(uint32_t old, uint32_t written);
  template <int Channel>
  void Dhr12lWritten(uint32_t old, uint32_t written);
  template <int Channel>
  void Dhr8rWritten(uint32_t old, uint32_t written);
  template <int Channel>
  uint32_t Dhr12lValue(uint32_t stored) const;
  template <int Channel>
  uint32_t Dhr8rValue(uint32_t stored) const;
  void DualWritten(uint32_t code1, uint32_t code2);
  void Dhr12rdWritten(uint32_t old, uint32_t written);
  void Dhr12ldWritten(uint32_t old, uint32_t written);
  void Dhr8rdWritten(uint32_t old, uint32_t written);
  uint32_t Dhr12rdValue(uint32_t stored) const;
  uint32_t Dhr12ldValue(uint32_t stored) const;
  uint32_t Dhr8rdValue(uint32_t stored) const;

  // A code into the channel's holding register (bits 11:0 of `code`).
  void Load(int channel, uint32_t code);
  void ScheduleTransfer(int channel);
  void Transfer(int channel);
  void Notify(int channel);

  Events::Handle transfer_[2];
};

}  // namespace lockin::board
