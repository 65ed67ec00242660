#include "flash_pwr.h"

#include "machine.h"
#include "rcc.h"

namespace lockin::board {

Flash::Flash(Machine& machine) : Peripheral(machine, "FLASH", 0x40023C00, 0x400) { Reset(); }

void Flash::Reset() {
  acr_ = 0;
  machine_.flash_latency = 0;
}

const char* Flash::RegisterName(uint32_t offset) const { return offset == 0 ? "ACR" : nullptr; }

uint32_t Flash::Peek(uint32_t) const { return acr_; }

void Flash::Write(uint32_t, uint32_t value) {
  // LATENCY, PRFTEN, ICEN, DCEN; the reset bits ICRST and DCRST read as 0.
  acr_ = value & 0x0000070Fu;
  machine_.flash_latency = acr_ & 0xF;
}

Pwr::Pwr(Machine& machine)
    : Peripheral(machine, "PWR", 0x40007000, 0x400, ClockGate{kRccApb1enr, 28}) {
  Reset();
}

void Pwr::Reset() {
  cr_ = 0x00004000;  // VOS: scale 1 at reset on this device
  csr_ = 0;
}

const char* Pwr::RegisterName(uint32_t offset) const {
  return offset == 0 ? "CR" : offset == 4 ? "CSR" : nullptr;
}

uint32_t Pwr::Peek(uint32_t offset) const { return offset == 0 ? cr_ : csr_; }

void Pwr::Write(uint32_t offset, uint32_t value) {
  if (offset == 0) {
    cr_ = value & 0x0000C3FFu;
  } else {
    csr_ = (csr_ & ~0x00000300u) | (value & 0x00000300u);
  }
}

}  // namespace lockin::board
