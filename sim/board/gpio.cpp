#include "gpio.h"

#include "machine.h"
#include "rcc.h"

namespace lockin::board {

namespace {

constexpr uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C, kIdr = 0x10,
                   kOdr = 0x14, kBsrr = 0x18, kLckr = 0x1C, kAfrl = 0x20, kAfrh = 0x24;

uint32_t PortIndex(char port) { return port == 'H' ? 7u : static_cast<uint32_t>(port - 'A'); }

}  // namespace

Gpio::Gpio(Machine& machine, char port)
    : Peripheral(machine, std::string("GPIO") + port, 0x40020000 + 0x400 * PortIndex(port), 0x400,
                 ClockGate{kRccAhb1enr, PortIndex(port)}),
      port_(port) {
  Reset();
}

void Gpio::Reset() {
  // Port A and B reset values keep the debug pins in their debug function.
  moder_ = port_ == 'A' ? 0xA8000000u : port_ == 'B' ? 0x00000280u : 0;
  ospeedr_ = port_ == 'A' ? 0x0C000000u : port_ == 'B' ? 0x000000C0u : 0;
  pupdr_ = port_ == 'A' ? 0x64000000u : port_ == 'B' ? 0x00000100u : 0;
  otyper_ = 0;
  odr_ = 0;
  lckr_ = 0;
  afr_[0] = afr_[1] = 0;
}

const char* Gpio::RegisterName(uint32_t offset) const {
  switch (offset) {
    case kModer: return "MODER";
    case kOtyper: return "OTYPER";
    case kOspeedr: return "OSPEEDR";
    case kPupdr: return "PUPDR";
    case kIdr: return "IDR";
    case kOdr: return "ODR";
    case kBsrr: return "BSRR";
    case kLckr: return "LCKR";
    case kAfrl: return "AFRL";
    case kAfrh: return "AFRH";
    default: return nullptr;
  }
}

uint32_t Gpio::Peek(uint32_t offset) const {
  switch (offset) {
    case kModer: return moder_;
    case kOtyper: return otyper_;
    case kOspeedr: return ospeedr_;
    case kPupdr: return pupdr_;
    case kIdr: {
      uint32_t idr = 0;
      for (int pin = 0; pin < 16; ++pin) {
        const uint32_t mode = (moder_ >> (2 * pin)) & 3;
        const uint32_t pull = (pupdr_ >> (2 * pin)) & 3;
        const bool high = (mode == 1 || mode == 2) ? ((odr_ >> pin) & 1) : (mode == 0 && pull == 1);
        if (high) idr |= 1u << pin;
      }
      return idr;
    }
    case kOdr: return odr_;
    case kLckr: return lckr_;
    case kAfrl: return afr_[0];
    case kAfrh: return afr_[1];
    default: return 0;  // BSRR reads as 0
  }
}

void Gpio::SetOdr(uint32_t odr) {
  odr &= 0xFFFF;
  if (odr == odr_) return;
  odr_ = odr;
  machine_.on_gpio_output(machine_.now, port_, odr_);
}

void Gpio::Write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kModer: moder_ = value; break;
    case kOtyper: otyper_ = value & 0xFFFF; break;
    case kOspeedr: ospeedr_ = value; break;
    case kPupdr: pupdr_ = value; break;
    case kOdr: SetOdr(value); break;
    case kBsrr: SetOdr((odr_ & ~(value >> 16)) | (value & 0xFFFF)); break;
    case kLckr: lckr_ = value & 0x1FFFF; break;
    case kAfrl: afr_[0] = value; break;
    case kAfrh: afr_[1] = value; break;
    default: break;  // IDR is read-only
  }
}

void Gpio::WritePart(uint32_t offset, uint32_t value, uint32_t mask) {
  if (offset == kBsrr) {
    Write(offset, value & mask);
    return;
  }
  Peripheral::WritePart(offset, value, mask);
}

}  // namespace lockin::board
