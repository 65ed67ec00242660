#include "gpio.h"

#include "chip.h"
#include "machine.h"
#include "rcc.h"

namespace lockin::board {

namespace {

constexpr uint32_t kModerOffset = 0x00, kOtyper = 0x04, kPupdrOffset = 0x0C, kOdr = 0x14;

using namespace gpio_reg;

// The pins that are outputs with an open-drain stage, one bit each.
uint32_t OpenDrainOutputs(uint32_t moder, uint32_t otyper) {
  uint32_t pins = 0;
  for (size_t pin = 0; pin < 16; ++pin) {
    if (kModer[pin].Of(moder) == kOutput && kOt[pin].Set(otyper)) pins |= kOt[pin].Mask();
  }
  return pins;
}

// Port A and B reset values keep the debug pins in their debug function.
uint32_t ResetFor(char port, uint32_t a, uint32_t b) {
  return port == 'A' ? a : port == 'B' ? b : 0;
}

}  // namespace

Gpio::Gpio(Machine& machine, const ChipRow& row)
    : Gpio(machine, row, row.name[4]) {}

Gpio::Gpio(Machine& machine, const ChipRow& row, char port)
    : Peripheral(
          machine, row,
          {
              {.offset = kModerOffset, .name = "MODER",
               .reset = ResetFor(port, 0xA8000000, 0x00000280),
               .unmodelled_when = Hook<&Gpio::OpenDrainModeBits>, .fields = kModer},
              {.offset = kOtyper, .name = "OTYPER", .writable = MaskOf(kOt),
               .unmodelled_when = Hook<&Gpio::OpenDrainTypeBits>, .fields = kOt},
              {.offset = 0x08, .name = "OSPEEDR",
               .reset = ResetFor(port, 0x0C000000, 0x000000C0)},
              {.offset = kPupdrOffset, .name = "PUPDR",
               .reset = ResetFor(port, 0x64000000, 0x00000100), .fields = kPupdr},
              {.offset = 0x10, .name = "IDR", .writable = 0, .value = Hook<&Gpio::InputLevels>},
              {.offset = kOdr, .name = "ODR", .writable = 0xFFFF, .on_write = Hook<&Gpio::OdrWritten>},
              // Reads 0; a byte or halfword store sets or resets its own pins alone.
              {.offset = 0x18, .name = "BSRR", .writable = 0, .part_write_alone = true,
               .on_write = Hook<&Gpio::BsrrWritten>},
              {.offset = 0x20, .name = "AFRL"},
              {.offset = 0x24, .name = "AFRH"},
          }),
      port_(port) {}

// No model drives a pin from its alternate function and ODR does not reach
// such a pin, so it reads as an input does: high only when pulled up.
uint32_t Gpio::InputLevels(uint32_t) const {
  const uint32_t moder = Moder(), pupdr = Stored(kPupdrOffset), odr = Odr();
  uint32_t idr = 0;
  for (size_t pin = 0; pin < 16; ++pin) {
    const uint32_t mode = kModer[pin].Of(moder);
    const bool high = mode == kOutput ? ((odr >> pin) & 1)
                                      : ((mode == kInput || mode == kAlternate) &&
                                         kPupdr[pin].Of(pupdr) == kPullUp);
    if (high) idr |= 1u << pin;
  }
  return idr;
}

// An open-drain output lets the pin go when its ODR bit is 1, but the pins
// and the captures here follow ODR as if driven: reported while the pin
// is an output (an input's or an alternate function's type changes nothing
// the board shows).
uint32_t Gpio::OpenDrainModeBits(uint32_t value, uint32_t mask) const {
  const uint32_t moder = (Moder() & ~mask) | (value & mask);
  uint32_t bits = 0;
  const uint32_t pins = OpenDrainOutputs(moder, Stored(kOtyper));
  for (size_t pin = 0; pin < 16; ++pin) {
    if (kOt[pin].Set(pins)) bits |= kModer[pin].Mask();
  }
  return bits;
}

uint32_t Gpio::OpenDrainTypeBits(uint32_t value, uint32_t mask) const {
  return OpenDrainOutputs(Moder(), ((Stored(kOtyper) & ~mask) | (value & mask)) & 0xFFFF);
}

void Gpio::OdrWritten(uint32_t old, uint32_t) {
  if (Odr() != old) machine_.on_gpio_output(machine_.now, port_, Odr());
}

void Gpio::BsrrWritten(uint32_t, uint32_t written) {
  SetOdr((Odr() & ~(written >> 16)) | (written & 0xFFFF));
}

void Gpio::SetOdr(uint32_t odr) {
  odr &= 0xFFFF;
  if (odr == Odr()) return;
  Stored(kOdr) = odr;
  machine_.on_gpio_output(machine_.now, port_, odr);
}

}  // namespace lockin::board
