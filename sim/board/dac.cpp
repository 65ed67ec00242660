#include "dac.h"

#include "chip.h"
#include "machine.h"
#include "rcc.h"

namespace lockin::board {

namespace {

constexpr uint32_t kDhr12r1 = 0x08, kDhr12r2 = 0x14, kDor1 = 0x2C, kDor2 = 0x30;
constexpr uint32_t kCode = 0xFFF;

uint32_t HolderOf(int channel) { return channel == 1 ? kDhr12r1 : kDhr12r2; }

using namespace dac_reg;

// A channel's trigger enable and source.
const Field& TenOf(int channel) { return channel == 1 ? cr::kTen1 : cr::kTen2; }
const Field& TselOf(int channel) { return channel == 1 ? cr::kTsel1 : cr::kTsel2; }
constexpr uint32_t kSoftwareTrigger = 0b111;  // TSELx

}  // namespace

template <int Channel>
void Dac::Dhr12rWritten(uint32_t, uint32_t written) {
  // The machine is told the word as written, before Load masks it to 12 bits.
  machine_.on_dac_write(machine_.now, Channel, written);
  Load(Channel, written);
}
template <int Channel>
void Dac::Dhr12lWritten(uint32_t, uint32_t written) {
  // 0x8000 becomes code 0x800; whatever lands above bit 11 is masked off in Load.
  Load(Channel, written >> 4);
}
template <int Channel>
void Dac::Dhr8rWritten(uint32_t, uint32_t written) {
  Load(Channel, (written & 0xFF) << 4);
}
template <int Channel>
uint32_t Dac::Dhr12lValue(uint32_t) const {
  return Dhr(Channel) << 4;
}
template <int Channel>
uint32_t Dac::Dhr8rValue(uint32_t) const {
  // The low four bits are lost on this view: a code of 0x12F reads as 0x12.
  return Dhr(Channel) >> 4;
}

Dac::Dac(Machine& machine, const ChipRow& row)
    : Peripheral(
          machine, row,
          {
              // Wave generation and DMA have no model.
              {.offset = 0x00, .name = "CR", .writable = MaskOf(cr::kAll),
               .unmodelled = MaskOf({cr::kWave1, cr::kDmaen1, cr::kDmaudrie1, cr::kWave2,
                                     cr::kDmaen2, cr::kDmaudrie2}),
               .on_write = Hook<&Dac::CrWritten>,
               .unmodelled_when = Hook<&Dac::UntriggerableBits>, .fields = cr::kAll},
              {.offset = 0x04, .name = "SWTRIGR", .writable = 0,
               .on_write = Hook<&Dac::SwtrigrWritten>},
              {.offset = kDhr12r1, .name = "DHR12R1", .writable = kCode,
               .on_write = Hook<&Dac::Dhr12rWritten<1>>},
              {.offset = 0x0C, .name = "DHR12L1", .writable = 0,
               .on_write = Hook<&Dac::Dhr12lWritten<1>>, .value = Hook<&Dac::Dhr12lValue<1>>},
              {.offset = 0x10, .name = "DHR8R1", .writable = 0,
               .on_write = Hook<&Dac::Dhr8rWritten<1>>, .value = Hook<&Dac::Dhr8rValue<1>>},
              {.offset = kDhr12r2, .name = "DHR12R2", .writable = kCode,
               .on_write = Hook<&Dac::Dhr12rWritten<2>>},
              {.offset = 0x18, .name = "DHR12L2", .writable = 0,
               .on_write = Hook<&Dac::Dhr12lWritten<2>>, .value = Hook<&Dac::Dhr12lValue<2>>},
              {.offset = 0x1C, .name = "DHR8R2", .writable = 0,
               .on_write = Hook<&Dac::Dhr8rWritten<2>>, .value = Hook<&Dac::Dhr8rValue<2>>},
              {.offset = 0x20, .name = "DHR12RD", .writable = 0,
               .on_write = Hook<&Dac::Dhr12rdWritten>, .value = Hook<&Dac::Dhr12rdValue>},
              {.offset = 0x24, .name = "DHR12LD", .writable = 0,
               .on_write = Hook<&Dac::Dhr12ldWritten>, .value = Hook<&Dac::Dhr12ldValue>},
              {.offset = 0x28, .name = "DHR8RD", .writable = 0,
               .on_write = Hook<&Dac::Dhr8rdWritten>, .value = Hook<&Dac::Dhr8rdValue>},
              {.offset = kDor1, .name = "DOR1", .writable = 0},
              {.offset = kDor2, .name = "DOR2", .writable = 0},
              // DMAUDR1 and DMAUDR2, cleared by writing 1.
              {.offset = 0x34, .name = "SR", .writable = 0, .clear_on_one = 0x20002000u},
          }) {}

void Dac::Reset() {
  Peripheral::Reset();
  machine_.events.Cancel(transfer_[0]);
  machine_.events.Cancel(transfer_[1]);
}

void Dac::Dhr12rdWritten(uint32_t, uint32_t written) { DualWritten(written, written >> 16); }
// 0xABC01230 gives channel 1 the code 0x123 and channel 2 the code 0xABC.
void Dac::Dhr12ldWritten(uint32_t, uint32_t written) { DualWritten(written >> 4, written >> 20); }
void Dac::Dhr8rdWritten(uint32_t, uint32_t written) {
  DualWritten((written & 0xFF) << 4, ((written >> 8) & 0xFF) << 4);
}
void Dac::DualWritten(uint32_t code1, uint32_t code2) {
  Load(1, code1);
  Load(2, code2);
}
uint32_t Dac::Dhr12rdValue(uint32_t) const { return Dhr(1) | (Dhr(2) << 16); }
uint32_t Dac::Dhr12ldValue(uint32_t) const { return (Dhr(1) << 4) | (Dhr(2) << 20); }
uint32_t Dac::Dhr8rdValue(uint32_t) const { return (Dhr(1) >> 4) | ((Dhr(2) >> 4) << 8); }

void Dac::Load(int channel, uint32_t code) {
  Stored(HolderOf(channel)) = code & kCode;
  if (!TenOf(channel).Set(Cr())) ScheduleTransfer(channel);
}

// Each channel has its own handle, so both can be pending together. The channel number travels as
// the event's kind.
void Dac::ScheduleTransfer(int channel) {
  // One APB1 clock to the output register.
  machine_.events.Reschedule(transfer_[channel - 1],
                             machine_.now + machine_.clocks.CyclesFor(1, machine_.clocks.Pclk1Hz()),
                             this, channel);
}

void Dac::Transfer(int channel) {
  uint32_t& dor = Stored(channel == 1 ? kDor1 : kDor2);
  // An unchanged code causes no notification.
  if (dor == Dhr(channel)) return;
  // The holding register is read now, not at scheduling, so the latest code wins. It must be
  // stored before Notify, which reads it back through Output.
  dor = Dhr(channel);
  if (Enabled(channel)) Notify(channel);
}

void Dac::Notify(int channel) { machine_.on_dac_output(machine_.now, channel, Output(channel)); }

void Dac::OnEvent(int kind, uint64_t cycle) {
  // Time moves first, since Notify stamps the output with machine_.now.
  machine_.now = cycle;
  Transfer(kind);
}

uint32_t Dac::UntriggerableBits(uint32_t value, uint32_t mask) const {
  uint32_t bits = 0;
  const uint32_t cr = (Cr() & ~mask) | (value & mask);
  for (int channel = 1; channel <= 2; ++channel) {
    if (TenOf(channel).Set(cr) && TselOf(channel).Of(cr) != kSoftwareTrigger) {
      bits |= TenOf(channel).Mask() | TselOf(channel).Mask();
    }
  }
  return bits;
}

void Dac::CrWritten(uint32_t old, uint32_t) {
  for (int channel = 1; channel <= 2; ++channel) {
    const Field& en = channel == 1 ? cr::kEn1 : cr::kEn2;
    if (en.Of(old) != en.Of(Cr())) Notify(channel);
  }
}

void Dac::SwtrigrWritten(uint32_t, uint32_t written) {
  for (int channel = 1; channel <= 2; ++channel) {
    const bool software =
        TenOf(channel).Set(Cr()) && TselOf(channel).Of(Cr()) == kSoftwareTrigger;
    if (((written >> (channel - 1)) & 1) && software) ScheduleTransfer(channel);  // SWTRIGx
  }
}

}  // namespace lockin::board
