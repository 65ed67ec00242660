#include "dac.h"

#include "machine.h"
#include "rcc.h"

namespace lockin::board {

namespace {

constexpr uint32_t kCr = 0x00, kSwtrigr = 0x04, kDhr12r1 = 0x08, kDhr12l1 = 0x0C, kDhr8r1 = 0x10,
                   kDhr12r2 = 0x14, kDhr12l2 = 0x18, kDhr8r2 = 0x1C, kDhr12rd = 0x20,
                   kDhr12ld = 0x24, kDhr8rd = 0x28, kDor1 = 0x2C, kDor2 = 0x30, kSr = 0x34;

}  // namespace

Dac::Dac(Machine& machine)
    : Peripheral(machine, "DAC", 0x40007400, 0x400, ClockGate{kRccApb1enr, 29}) {
  Reset();
}

void Dac::Reset() {
  cr_ = 0;
  dhr_[0] = dhr_[1] = 0;
  dor_[0] = dor_[1] = 0;
  sr_ = 0;
  machine_.events.Cancel(transfer_[0]);
  machine_.events.Cancel(transfer_[1]);
}

const char* Dac::RegisterName(uint32_t offset) const {
  switch (offset) {
    case kCr: return "CR";
    case kSwtrigr: return "SWTRIGR";
    case kDhr12r1: return "DHR12R1";
    case kDhr12l1: return "DHR12L1";
    case kDhr8r1: return "DHR8R1";
    case kDhr12r2: return "DHR12R2";
    case kDhr12l2: return "DHR12L2";
    case kDhr8r2: return "DHR8R2";
    case kDhr12rd: return "DHR12RD";
    case kDhr12ld: return "DHR12LD";
    case kDhr8rd: return "DHR8RD";
    case kDor1: return "DOR1";
    case kDor2: return "DOR2";
    case kSr: return "SR";
    default: return nullptr;
  }
}

uint32_t Dac::Peek(uint32_t offset) const {
  switch (offset) {
    case kCr: return cr_;
    case kDhr12r1: return dhr_[0];
    case kDhr12l1: return dhr_[0] << 4;
    case kDhr8r1: return dhr_[0] >> 4;
    case kDhr12r2: return dhr_[1];
    case kDhr12l2: return dhr_[1] << 4;
    case kDhr8r2: return dhr_[1] >> 4;
    case kDhr12rd: return dhr_[0] | (dhr_[1] << 16);
    case kDhr12ld: return (dhr_[0] << 4) | (dhr_[1] << 20);
    case kDhr8rd: return (dhr_[0] >> 4) | ((dhr_[1] >> 4) << 8);
    case kDor1: return dor_[0];
    case kDor2: return dor_[1];
    case kSr: return sr_;
    default: return 0;
  }
}

void Dac::Load(int index, uint32_t value) {
  dhr_[index] = value & 0xFFF;
  const bool triggered = (cr_ >> (16 * index + 2)) & 1;
  if (!triggered) ScheduleTransfer(index);
}

void Dac::ScheduleTransfer(int index) {
  // One APB1 clock to the output register.
  machine_.events.Reschedule(transfer_[index],
                             machine_.now + machine_.clocks.CyclesFor(1, machine_.clocks.Pclk1Hz()),
                             this, index);
}

void Dac::Transfer(int index) {
  if (dor_[index] == dhr_[index]) return;
  dor_[index] = dhr_[index];
  if (Enabled(index + 1)) Notify(index);
}

void Dac::Notify(int index) {
  machine_.on_dac_output(machine_.now, index + 1, Output(index + 1));
}

void Dac::OnEvent(int kind, uint64_t cycle) {
  machine_.now = cycle;
  Transfer(kind);
}

void Dac::Write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kCr: {
      const uint32_t old = cr_;
      cr_ = value & 0x3FFF3FFFu;
      for (int i = 0; i < 2; ++i) {
        if (((old ^ cr_) >> (16 * i)) & 1) Notify(i);
      }
      break;
    }
    case kSwtrigr:
      for (int i = 0; i < 2; ++i) {
        const uint32_t ch = cr_ >> (16 * i);
        const bool software = (ch & 4) && ((ch >> 3) & 7) == 7;
        if (((value >> i) & 1) && software) ScheduleTransfer(i);
      }
      break;
    case kDhr12r1:
      machine_.on_dac_write(machine_.now, 1, value);
      Load(0, value);
      break;
    case kDhr12l1: Load(0, (value >> 4) & 0xFFF); break;
    case kDhr8r1: Load(0, (value & 0xFF) << 4); break;
    case kDhr12r2:
      machine_.on_dac_write(machine_.now, 2, value);
      Load(1, value);
      break;
    case kDhr12l2: Load(1, (value >> 4) & 0xFFF); break;
    case kDhr8r2: Load(1, (value & 0xFF) << 4); break;
    case kDhr12rd: Load(0, value); Load(1, value >> 16); break;
    case kDhr12ld: Load(0, value >> 4); Load(1, value >> 20); break;
    case kDhr8rd: Load(0, (value & 0xFF) << 4); Load(1, ((value >> 8) & 0xFF) << 4); break;
    case kSr: sr_ &= ~value; break;
    default: break;  // DOR registers are read-only
  }
}

}  // namespace lockin::board
