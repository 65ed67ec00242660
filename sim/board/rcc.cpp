#include "rcc.h"

#include "machine.h"

namespace lockin::board {

namespace {

constexpr uint32_t kCr = 0x00, kPllcfgr = 0x04, kCfgr = 0x08, kCir = 0x0C;
constexpr uint32_t kHsion = 1u << 0, kHsirdy = 1u << 1, kHseon = 1u << 16, kHserdy = 1u << 17,
                   kPllon = 1u << 24, kPllrdy = 1u << 25;
constexpr uint32_t kCrWritable = 0x0D0D00F9u;  // HSION, HSITRIM, HSEON, HSEBYP, CSSON, PLLON, PLLI2SON

struct Register {
  uint32_t offset;
  const char* name;
  uint32_t reset;
};
constexpr Register kOtherRegisters[] = {
    {0x10, "AHB1RSTR", 0},          {0x14, "AHB2RSTR", 0},          {0x18, "AHB3RSTR", 0},
    {0x20, "APB1RSTR", 0},          {0x24, "APB2RSTR", 0},          {0x30, "AHB1ENR", 0x00100000},
    {0x34, "AHB2ENR", 0},           {0x38, "AHB3ENR", 0},           {0x40, "APB1ENR", 0},
    {0x44, "APB2ENR", 0},           {0x50, "AHB1LPENR", 0x7E6791FF}, {0x54, "AHB2LPENR", 0xF1},
    {0x58, "AHB3LPENR", 1},         {0x60, "APB1LPENR", 0x36FEC9FF}, {0x64, "APB2LPENR", 0x00075F33},
    {0x70, "BDCR", 0},              {0x74, "CSR", 0x0E000000},      {0x80, "SSCGR", 0},
    {0x84, "PLLI2SCFGR", 0x20003000},
};

const Register* FindOther(uint32_t offset) {
  for (const auto& r : kOtherRegisters) {
    if (r.offset == offset) return &r;
  }
  return nullptr;
}

}  // namespace

Rcc::Rcc(Machine& machine) : Peripheral(machine, "RCC", kRccBase, 0x400) { Reset(); }

void Rcc::Reset() {
  cr_ = 0x00000083;  // HSI on and ready, HSITRIM 16
  pllcfgr_ = 0x24003010;
  cfgr_ = 0;
  cir_ = 0;
  for (const auto& r : kOtherRegisters) regs_[r.offset / 4] = r.reset;
  machine_.events.Cancel(hse_ready_);
  machine_.events.Cancel(pll_ready_);
  machine_.events.Cancel(switch_);
}

const char* Rcc::RegisterName(uint32_t offset) const {
  switch (offset) {
    case kCr: return "CR";
    case kPllcfgr: return "PLLCFGR";
    case kCfgr: return "CFGR";
    case kCir: return "CIR";
    default: {
      const Register* r = FindOther(offset);
      return r ? r->name : nullptr;
    }
  }
}

uint32_t Rcc::Peek(uint32_t offset) const {
  switch (offset) {
    case kCr: return cr_;
    case kPllcfgr: return pllcfgr_;
    case kCfgr: return cfgr_;
    case kCir: return cir_;
    default: return regs_[offset / 4];
  }
}

bool Rcc::WriteChangesNothing(uint32_t offset, uint32_t value) const {
  return offset >= 0x30 && offset <= 0x44 && value == regs_[offset / 4];
}

uint64_t Rcc::MicrosecondsToCycles(uint64_t us) const {
  return us * machine_.clocks.HclkHz() / 1000000;
}

bool Rcc::Enabled(const ClockGate& gate) const {
  if (gate.rcc_offset == 0) return true;
  return (regs_[gate.rcc_offset / 4] >> gate.bit) & 1;
}

void Rcc::Write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kCr: {
      const uint32_t old = cr_;
      cr_ = (cr_ & ~kCrWritable) | (value & kCrWritable);
      if (cr_ & kHsion) cr_ |= kHsirdy;
      if ((cr_ & kHseon) && !(old & kHseon)) {
        if (machine_.hse_starts) {
          machine_.events.Reschedule(hse_ready_,
                                     machine_.now + MicrosecondsToCycles(machine_.hse_startup_us),
                                     this, kHseReady);
        }
      } else if (!(cr_ & kHseon)) {
        cr_ &= ~kHserdy;
        machine_.events.Cancel(hse_ready_);
      }
      if ((cr_ & kPllon) && !(old & kPllon)) {
        Reevaluate();
      } else if (!(cr_ & kPllon)) {
        cr_ &= ~kPllrdy;
        machine_.events.Cancel(pll_ready_);
      }
      break;
    }
    case kPllcfgr:
      // The PLL takes a new configuration only while it is off.
      if (!(cr_ & kPllon)) pllcfgr_ = value & 0x0F437FFFu;
      break;
    case kCfgr: {
      const uint32_t old = cfgr_;
      cfgr_ = (cfgr_ & 0x0000000Cu) | (value & ~0x0000000Cu);
      if ((old ^ cfgr_) & 0x0000FCF0u) machine_.ClocksChanged();
      if ((old ^ cfgr_) & 3) ScheduleSwitch();
      break;
    }
    case kCir: cir_ = value & 0x00003F00u; break;
    default: regs_[offset / 4] = value; break;
  }
}

void Rcc::Reevaluate() {
  // The PLL locks only when its source runs.
  const bool source_ready = (pllcfgr_ & (1u << 22)) ? (cr_ & kHserdy) : (cr_ & kHsirdy);
  if ((cr_ & kPllon) && !(cr_ & kPllrdy) && source_ready) {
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
  switch (kind) {
    case kHseReady:
      if (!(cr_ & kHseon)) return;
      cr_ |= kHserdy;
      Reevaluate();
      ScheduleSwitch();
      break;
    case kPllReady:
      if (!(cr_ & kPllon)) return;
      cr_ |= kPllrdy;
      ScheduleSwitch();
      break;
    case kSwitch: {
      const uint32_t sw = cfgr_ & 3;
      const bool ready = sw == 0 ? (cr_ & kHsirdy) : sw == 1 ? (cr_ & kHserdy) : (cr_ & kPllrdy);
      if (ready && ((cfgr_ >> 2) & 3) != sw) {
        cfgr_ = (cfgr_ & ~0xCu) | (sw << 2);
        machine_.ClocksChanged();
      }
      break;
    }
  }
}

}  // namespace lockin::board
