// The two-channel DAC. A holding-register write reaches the channel's output
// register one APB1 clock later when its trigger is off (TENx = 0), or on a
// software trigger when it is on; only the data field (bits 11:0) counts.
// The output is the output register while the channel is enabled, else 0.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace lockin::board {

class Dac : public Peripheral {
 public:
  explicit Dac(Machine& machine);

  const char* RegisterName(uint32_t offset) const override;
  uint32_t Read(uint32_t offset) override { return Peek(offset); }
  uint32_t Peek(uint32_t offset) const override;
  void Write(uint32_t offset, uint32_t value) override;
  void Reset() override;
  void OnEvent(int kind, uint64_t cycle) override;

  uint32_t Cr() const { return cr_; }
  uint32_t Dhr(int channel) const { return dhr_[channel - 1]; }
  uint32_t Dor(int channel) const { return dor_[channel - 1]; }
  bool Enabled(int channel) const { return (cr_ >> (16 * (channel - 1))) & 1; }
  // The code on the pin: DOR while enabled, else 0.
  uint32_t Output(int channel) const { return Enabled(channel) ? Dor(channel) : 0; }

 private:
  void Load(int index, uint32_t value);
  void ScheduleTransfer(int index);
  void Transfer(int index);
  void Notify(int index);

  uint32_t cr_ = 0, dhr_[2] = {}, dor_[2] = {}, sr_ = 0;
  Events::Handle transfer_[2];
};

}  // namespace lockin::board
