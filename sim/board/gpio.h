// One GPIO port: mode, output type, speed, pull, alternate function, the
// output data register and BSRR, the single-write way of changing pins. IDR
// reads outputs back, and input and alternate-function pins as their pull
// makes them (high when pulled up): no peripheral drives a pin here. An
// open-drain output is reported: the pins follow ODR as if driven.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace lockin::board {

class Gpio : public Peripheral {
 public:
  // `port` is the letter, 'A' … 'E' or 'H'.
  Gpio(Machine& machine, char port);

  char Port() const { return port_; }
  uint32_t Odr() const { return Stored(0x14); }
  uint32_t Moder() const { return Stored(0x00); }
  // Level driven on a pin: the ODR bit when the pin is an output, else 0.
  bool OutputHigh(int pin) const {
    return ((Moder() >> (2 * pin)) & 3) == 1 && ((Odr() >> pin) & 1);
  }

 private:
  uint32_t InputLevels(uint32_t stored) const;
  uint32_t OpenDrainModeBits(uint32_t value, uint32_t mask) const;
  uint32_t OpenDrainTypeBits(uint32_t value, uint32_t mask) const;
  void OdrWritten(uint32_t old, uint32_t written);
  void BsrrWritten(uint32_t old, uint32_t written);
  void SetOdr(uint32_t odr);

  char port_;
};

}  // namespace lockin::board
