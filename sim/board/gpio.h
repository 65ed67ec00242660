// One GPIO port: mode, output type, speed, pull, alternate function, the
// output data register and BSRR, the single-write way of changing pins. IDR
// reads outputs back and pulled-up inputs as high.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace lockin::board {

class Gpio : public Peripheral {
 public:
  // `port` is the letter, 'A' … 'E' or 'H'.
  Gpio(Machine& machine, char port);

  const char* RegisterName(uint32_t offset) const override;
  uint32_t Read(uint32_t offset) override { return Peek(offset); }
  uint32_t Peek(uint32_t offset) const override;
  void Write(uint32_t offset, uint32_t value) override;
  void WritePart(uint32_t offset, uint32_t value, uint32_t mask) override;
  void Reset() override;

  char Port() const { return port_; }
  uint32_t Odr() const { return odr_; }
  uint32_t Moder() const { return moder_; }
  // Level driven on a pin: the ODR bit when the pin is an output, else 0.
  bool OutputHigh(int pin) const {
    return ((moder_ >> (2 * pin)) & 3) == 1 && ((odr_ >> pin) & 1);
  }

 private:
  void SetOdr(uint32_t odr);

  char port_;
  uint32_t moder_ = 0, otyper_ = 0, ospeedr_ = 0, pupdr_ = 0, odr_ = 0, lckr_ = 0;
  uint32_t afr_[2] = {};
};

}  // namespace lockin::board
