// One GPIO port: mode, output type, speed, pull, alternate function, the
// output data register and BSRR, the single-write way of changing pins. IDR
// reads outputs back, and input and alternate-function pins as their pull
// makes them (high when pulled up): no peripheral drives a pin here. An
// open-drain output is reported: the pins follow ODR as if driven.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "peripheral.h"

namespace lockin::board {

namespace gpio_reg {
// One field a pin: MODERn and the others two bits wide, OTn one.
template <size_t N>
inline constexpr std::array<Field, 16> PinFields(const char* const (&names)[N], uint8_t width) {
  std::array<Field, 16> fields{};
  for (uint8_t pin = 0; pin < 16; ++pin) {
    fields[pin] = {names[pin], static_cast<uint8_t>(width * pin), width};
  }
  return fields;
}
inline constexpr const char* kModerNames[] = {"MODER0",  "MODER1",  "MODER2",  "MODER3", "MODER4",
                                       "MODER5",  "MODER6",  "MODER7",  "MODER8", "MODER9",
                                       "MODER10", "MODER11", "MODER12", "MODER13",
                                       "MODER14", "MODER15"};
inline constexpr const char* kOtNames[] = {"OT0", "OT1", "OT2",  "OT3",  "OT4",  "OT5",  "OT6",  "OT7",
                                    "OT8", "OT9", "OT10", "OT11", "OT12", "OT13", "OT14", "OT15"};
inline constexpr auto kModer = PinFields(kModerNames, 2);
inline constexpr uint32_t kInput = 0, kOutput = 1, kAlternate = 2;  // MODERn
inline constexpr const char* kPupdrNames[] = {"PUPDR0", "PUPDR1", "PUPDR2", "PUPDR3", "PUPDR4", "PUPDR5", "PUPDR6", "PUPDR7", "PUPDR8", "PUPDR9", "PUPDR10", "PUPDR11", "PUPDR12", "PUPDR13", "PUPDR14", "PUPDR15"};
inline constexpr auto kPupdr = PinFields(kPupdrNames, 2);
inline constexpr uint32_t kPullUp = 1;
inline constexpr auto kOt = PinFields(kOtNames, 1);
}  // namespace gpio_reg

class Gpio : public Peripheral {
 public:
  // The row's name is GPIO and the port's letter, 'A' … 'E' or 'H'.
  Gpio(Machine& machine, const ChipRow& row);

  char Port() const { return port_; }
  uint32_t Odr() const { return Stored(0x14); }
  uint32_t Moder() const { return Stored(0x00); }
  // Level driven on a pin: the ODR bit when the pin is an output, else 0.
  bool OutputHigh(int pin) const {
    return gpio_reg::kModer[static_cast<size_t>(pin)].Of(Moder()) == gpio_reg::kOutput &&
           ((Odr() >> pin) & 1);
  }

 private:
  Gpio(Machine& machine, const ChipRow& row, char port);
  uint32_t InputLevels(uint32_t stored) const;
  uint32_t OpenDrainModeBits(uint32_t value, uint32_t mask) const;
  uint32_t OpenDrainTypeBits(uint32_t value, uint32_t mask) const;
  void OdrWritten(uint32_t old, uint32_t written);
  void BsrrWritten(uint32_t old, uint32_t written);
  void SetOdr(uint32_t odr);

  char port_;
};

}  // namespace lockin::board
