#include "rcc.h"

#include "chip.h"
#include "machine.h"

namespace lockin::board {

namespace {

using namespace rcc_reg;

constexpr uint32_t kCr = 0x00, kPllcfgr = 0x04, kCfgr = 0x08;
constexpr uint32_t kHsion = cr::kHsion.Mask(), kHsirdy = cr::kHsirdy.Mask(),
                   kHseon = cr::kHseon.Mask(), kHserdy = cr::kHserdy.Mask(),
                   kPllon = cr::kPllon.Mask(), kPllrdy = cr::kPllrdy.Mask();
constexpr uint32_t kCfgrDividers = MaskOf({cfgr::kHpre, cfgr::kPpre1, cfgr::kPpre2});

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

Rcc::Rcc(Machine& machine, const ChipRow& row)
    : Peripheral(
          machine, row,
          {
              // HSI on and ready, HSITRIM 16; the ready flags are the model's.
              // The I2S PLL has no model.
              {.offset = kCr, .name = "CR", .reset = 0x00000083,
               .writable = MaskOf({cr::kHsion, cr::kHsitrim, cr::kHseon, cr::kHsebyp, cr::kCsson,
                                   cr::kPllon, cr::kPlli2son}),
               .unmodelled = cr::kPlli2son.Mask(), .on_write = Hook<&Rcc::CrWritten>,
               .fields = cr::kAll},
              // Bit 29 is 1 at reset and 0 once written.
              {.offset = kPllcfgr, .name = "PLLCFGR", .reset = 0x24003010,
               .writable = MaskOf(pllcfgr::kAll), .reserved = ~MaskOf(pllcfgr::kAll),
               .on_write = Hook<&Rcc::PllcfgrWritten>, .fields = pllcfgr::kAll},
              {.offset = kCfgr, .name = "CFGR", .writable = ~cfgr::kSws.Mask(),
               .on_write = Hook<&Rcc::CfgrWritten>, .fields = cfgr::kAll},
              // The ready interrupts' enables are kept, but RCC_IRQn has no
              // model; the flags read 0, so the clear bits have none to clear.
              {.offset = 0x0C, .name = "CIR", .writable = MaskOf(cir::kAll),
               .unmodelled = MaskOf(cir::kAll), .fields = cir::kAll},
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
              {.offset = 0x74, .name = "CSR", .reset = 0x0E000000, .writable = MaskOf(csr::kAll),
               .unmodelled = MaskOf(csr::kAll), .fields = csr::kAll},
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
  if (cfgr::kSw.Of(changed)) ScheduleSwitch();
}

void Rcc::Reevaluate() {
  // The PLL locks only when its source runs.
  const uint32_t cr = Cr();
  const bool source_ready = pllcfgr::kPllsrc.Set(Pllcfgr()) ? (cr & kHserdy) : (cr & kHsirdy);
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
      uint32_t& word = Stored(kCfgr);
      const uint32_t sw = cfgr::kSw.Of(word);
      const bool ready = sw == 0 ? (cr & kHsirdy) : sw == 1 ? (cr & kHserdy) : (cr & kPllrdy);
      if (ready && cfgr::kSws.Of(word) != sw) {
        word = cfgr::kSws.With(word, sw);
        machine_.ClocksChanged();
      }
      break;
    }
  }
}

}  // namespace lockin::board
