#include "rcc.h"

#include "machine.h"

namespace lockin::board {

namespace {

constexpr uint32_t kCr = 0x00, kPllcfgr = 0x04, kCfgr = 0x08;
constexpr uint32_t kHsion = 1u << 0, kHsirdy = 1u << 1, kHseon = 1u << 16, kHserdy = 1u << 17,
                   kPllon = 1u << 24, kPllrdy = 1u << 25;
constexpr uint32_t kPllsrcHse = 1u << 22;
constexpr uint32_t kCfgrSws = 0x0000000Cu;
constexpr uint32_t kCfgrDividers = 0x0000FCF0u;  // HPRE, PPRE1, PPRE2

constexpr uint32_t kPlli2son = 1u << 26;

// An enable register: rewriting what it holds changes nothing.
constexpr RegisterSpec Enable(uint32_t offset, const char* name, uint32_t reset) {
  return {.offset = offset, .name = name, .reset = reset, .same_value_is_idle = true};
}
// A register whose every bit acts on something the board does not model
// (peripheral resets, the clocks in sleep mode, the backup domain, spread
// spectrum): it reads back what was written, and a change is reported.
constexpr RegisterSpec Unmodelled(uint32_t offset, const char* name, uint32_t reset) {
  return {.offset = offset, .name = name, .reset = reset, .unmodelled = 0xFFFFFFFFu};
}

}  // namespace

Rcc::Rcc(Machine& machine)
    : Peripheral(
          machine, "RCC", kRccBase, 0x400, {},
          {
              // HSI on and ready, HSITRIM 16; the ready flags are the model's.
              // The I2S PLL has no model.
              {.offset = kCr, .name = "CR", .reset = 0x00000083,
               .writable = 0x050D00F9u,  // HSION, HSITRIM, HSEON, HSEBYP, CSSON, PLLON, PLLI2SON
               .unmodelled = kPlli2son, .on_write = Hook<&Rcc::CrWritten>},
              // Bit 29 is 1 at reset and 0 once written.
              {.offset = kPllcfgr, .name = "PLLCFGR", .reset = 0x24003010,
               .writable = 0x0F437FFFu, .reserved = ~0x0F437FFFu,
               .on_write = Hook<&Rcc::PllcfgrWritten>},
              {.offset = kCfgr, .name = "CFGR", .writable = ~kCfgrSws,
               .on_write = Hook<&Rcc::CfgrWritten>},
              // The ready interrupts' enables are kept, but RCC_IRQn has no
              // model; the flags read 0, so the clear bits have none to clear.
              {.offset = 0x0C, .name = "CIR", .writable = 0x00003F00u,
               .unmodelled = 0x00003F00u},
              Unmodelled(0x10, "AHB1RSTR", 0),
              Unmodelled(0x14, "AHB2RSTR", 0),
              Unmodelled(0x18, "AHB3RSTR", 0),
              Unmodelled(0x20, "APB1RSTR", 0),
              Unmodelled(0x24, "APB2RSTR", 0),
              Enable(kRccAhb1enr, "AHB1ENR", 0x00100000),
              Enable(0x34, "AHB2ENR", 0),
              Enable(0x38, "AHB3ENR", 0),
              Enable(kRccApb1enr, "APB1ENR", 0),
              Enable(kRccApb2enr, "APB2ENR", 0),
              Unmodelled(0x50, "AHB1LPENR", 0x7E6791FF),
              Unmodelled(0x54, "AHB2LPENR", 0xF1),
              Unmodelled(0x58, "AHB3LPENR", 1),
              Unmodelled(0x60, "APB1LPENR", 0x36FEC9FF),
              Unmodelled(0x64, "APB2LPENR", 0x00075F33),
              Unmodelled(0x70, "BDCR", 0),
              // LSION and RMVF; the reset flags say a power-on reset.
              {.offset = 0x74, .name = "CSR", .reset = 0x0E000000, .writable = 0x01000001u,
               .unmodelled = 0x01000001u},
              Unmodelled(0x80, "SSCGR", 0),
              {.offset = 0x84, .name = "PLLI2SCFGR", .reset = 0x20003000},
          }) {}

void Rcc::Reset() {
  Peripheral::Reset();
  machine_.events.Cancel(hse_ready_);
  machine_.events.Cancel(pll_ready_);
  machine_.events.Cancel(switch_);
}

uint64_t Rcc::MicrosecondsToCycles(uint64_t us) const {
  return us * machine_.clocks.HclkHz() / 1000000;
}

void Rcc::CrWritten(uint32_t old, uint32_t) {
  uint32_t& cr = Stored(kCr);
  if (cr & kHsion) cr |= kHsirdy;
  if ((cr & kHseon) && !(old & kHseon)) {
    if (machine_.hse_starts) {
      machine_.events.Reschedule(hse_ready_,
                                 machine_.now + MicrosecondsToCycles(machine_.hse_startup_us),
                                 this, kHseReady);
    }
  } else if (!(cr & kHseon)) {
    cr &= ~kHserdy;
    machine_.events.Cancel(hse_ready_);
  }
  if ((cr & kPllon) && !(old & kPllon)) {
    Reevaluate();
  } else if (!(cr & kPllon)) {
    cr &= ~kPllrdy;
    machine_.events.Cancel(pll_ready_);
  }
}

void Rcc::PllcfgrWritten(uint32_t old, uint32_t) {
  // The PLL takes a new configuration only while it is off.
  if (Cr() & kPllon) Stored(kPllcfgr) = old;
}

void Rcc::CfgrWritten(uint32_t old, uint32_t) {
  const uint32_t changed = old ^ Cfgr();
  if (changed & kCfgrDividers) machine_.ClocksChanged();
  if (changed & 3) ScheduleSwitch();
}

void Rcc::Reevaluate() {
  // The PLL locks only when its source runs.
  const uint32_t cr = Cr();
  const bool source_ready = (Pllcfgr() & kPllsrcHse) ? (cr & kHserdy) : (cr & kHsirdy);
  if ((cr & kPllon) && !(cr & kPllrdy) && source_ready) {
    machine_.events.Reschedule(pll_ready_,
                               machine_.now + MicrosecondsToCycles(machine_.pll_lock_us), this,
                               kPllReady);
  }
}

void Rcc::ScheduleSwitch() {
  // The switch completes a few cycles after the selected source is ready.
  machine_.events.Reschedule(switch_, machine_.now + 4, this, kSwitch);
}

void Rcc::OnEvent(int kind, uint64_t cycle) {
  machine_.now = cycle;
  uint32_t& cr = Stored(kCr);
  switch (kind) {
    case kHseReady:
      if (!(cr & kHseon)) return;
      cr |= kHserdy;
      Reevaluate();
      ScheduleSwitch();
      break;
    case kPllReady:
      if (!(cr & kPllon)) return;
      cr |= kPllrdy;
      ScheduleSwitch();
      break;
    case kSwitch: {
      uint32_t& cfgr = Stored(kCfgr);
      const uint32_t sw = cfgr & 3;
      const bool ready = sw == 0 ? (cr & kHsirdy) : sw == 1 ? (cr & kHserdy) : (cr & kPllrdy);
      if (ready && ((cfgr >> 2) & 3) != sw) {
        cfgr = (cfgr & ~kCfgrSws) | (sw << 2);
        machine_.ClocksChanged();
      }
      break;
    }
  }
}

}  // namespace lockin::board
