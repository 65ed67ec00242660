#include "machine.h"

#include <cstdio>

#include "adc.h"
#include "rcc.h"
#include "tim.h"

namespace lockin::board {

std::string Describe(const Problem& p) {
  const char* kind = "";
  switch (p.kind) {
    case Problem::Kind::kUnmodelledAccess: kind = "unmodelled access"; break;
    case Problem::Kind::kClockOff: kind = "access with the peripheral clock off"; break;
    case Problem::Kind::kInvalidAccess: kind = "invalid access (bus fault)"; break;
    case Problem::Kind::kFault: {
      char text[200];
      std::snprintf(text, sizeof text, "fault: %s by the instruction at 0x%08X (cycle %llu)",
                    p.what.c_str(), p.pc, static_cast<unsigned long long>(p.cycle));
      return text;
    }
    case Problem::Kind::kUnsupported: kind = "unsupported"; break;
  }
  char text[160];
  std::snprintf(text, sizeof text, "%s: %s at 0x%08X by the instruction at 0x%08X (cycle %llu)",
                kind, p.write ? "write" : "read", p.address, p.pc,
                static_cast<unsigned long long>(p.cycle));
  std::string s = text;
  if (!p.what.empty()) s += ": " + p.what;
  return s;
}

void Machine::ClocksChanged() {
  if (tim5) tim5->BeforeClockChange();
  ClockRegisters regs;
  if (rcc) {
    regs.cr = rcc->Cr();
    regs.pllcfgr = rcc->Pllcfgr();
    regs.cfgr = rcc->Cfgr();
  }
  if (adc) regs.adc_prescaler_bits = (adc->common().Ccr() >> 16) & 3;
  clocks.Update(regs, now);
  if (tim5) tim5->AfterClockChange();
}

}  // namespace lockin::board
