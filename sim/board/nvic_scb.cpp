#include "nvic_scb.h"

#include <algorithm>

namespace lockin::board {

namespace {

constexpr uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280, kIabr = 0x300;
constexpr uint32_t kIpr = 0x400, kIprEnd = 0x454;
constexpr uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C, kScr = 0xD10,
                   kCcr = 0xD14, kShpr1 = 0xD18, kShpr2 = 0xD1C, kShpr3 = 0xD20, kShcsr = 0xD24,
                   kCfsr = 0xD28, kHfsr = 0xD2C, kMmfar = 0xD34, kBfar = 0xD38, kCpacr = 0xD88;
constexpr uint32_t kIctr = 0x004, kActlr = 0x008, kStir = 0xF00, kFpccr = 0xF34, kFpcar = 0xF38,
                   kFpdscr = 0xF3C;

const char* const kIserNames[] = {"ISER0", "ISER1", "ISER2"};
const char* const kIcerNames[] = {"ICER0", "ICER1", "ICER2"};
const char* const kIsprNames[] = {"ISPR0", "ISPR1", "ISPR2"};
const char* const kIcprNames[] = {"ICPR0", "ICPR1", "ICPR2"};
const char* const kIabrNames[] = {"IABR0", "IABR1", "IABR2"};
const char* const kIprNames[] = {"IPR0",  "IPR1",  "IPR2",  "IPR3",  "IPR4",  "IPR5",  "IPR6",
                                 "IPR7",  "IPR8",  "IPR9",  "IPR10", "IPR11", "IPR12", "IPR13",
                                 "IPR14", "IPR15", "IPR16", "IPR17", "IPR18", "IPR19", "IPR20"};

bool InGroup(uint32_t offset, uint32_t base) { return offset >= base && offset < base + 12; }

}  // namespace

std::string DescribeFault(int exception, uint32_t cfsr_bits) {
  static constexpr struct {
    int bit;
    const char* name;
  } kBits[] = {{0, "IACCVIOL"},  {1, "DACCVIOL"},  {3, "MUNSTKERR"},   {4, "MSTKERR"},
               {5, "MLSPERR"},   {7, "MMARVALID"}, {8, "IBUSERR"},     {9, "PRECISERR"},
               {10, "IMPRECISERR"}, {11, "UNSTKERR"}, {12, "STKERR"}, {13, "LSPERR"},
               {15, "BFARVALID"}, {16, "UNDEFINSTR"}, {17, "INVSTATE"}, {18, "INVPC"},
               {19, "NOCP"},     {24, "UNALIGNED"}, {25, "DIVBYZERO"}};
  std::string s = exception == kExcMemManage   ? "MemManage"
                  : exception == kExcBusFault  ? "BusFault"
                  : exception == kExcUsageFault ? "UsageFault"
                                               : "HardFault";
  std::string names;
  for (const auto& b : kBits) {
    if (cfsr_bits & (1u << b.bit)) names += (names.empty() ? "" : ", ") + std::string(b.name);
  }
  if (!names.empty()) s += " (" + names + ")";
  return s;
}

NvicScb::NvicScb(Machine& machine) : Peripheral(machine, "SCS", 0xE000E000, 0x1000) { Reset(); }

void NvicScb::Reset() {
  pending_.fill(false);
  was_pending_.fill(false);
  pend_events_ = 0;
  active_.fill(false);
  active_stack_.clear();
  line_.fill(false);
  priority_.fill(0);
  iser_.fill(0);
  pending_count_hint_ = false;
  prigroup_ = 0;
  vtor_ = 0;
  cpacr_ = 0;
  shcsr_enables_ = 0;
  cfsr_ = hfsr_ = bfar_ = mmfar_ = 0;
  scr_ = 0;
  ccr_ = 0x200;
  actlr_ = 0;
  fpccr_ = 0xC0000000;
  fpcar_ = fpdscr_ = 0;
  reset_requested_ = false;
}

void NvicScb::Changed() {
  pending_count_hint_ = std::any_of(pending_.begin(), pending_.end(), [](bool p) { return p; });
  if (scr_ & kScrSevOnPend) {
    for (int e = 1; e < kExceptionCount; ++e) {
      if (pending_[e] && !was_pending_[e]) ++pend_events_;
    }
  }
  was_pending_ = pending_;
}

const char* NvicScb::RegisterName(uint32_t offset) const {
  if (InGroup(offset, kIser)) return kIserNames[(offset - kIser) / 4];
  if (InGroup(offset, kIcer)) return kIcerNames[(offset - kIcer) / 4];
  if (InGroup(offset, kIspr)) return kIsprNames[(offset - kIspr) / 4];
  if (InGroup(offset, kIcpr)) return kIcprNames[(offset - kIcpr) / 4];
  if (InGroup(offset, kIabr)) return kIabrNames[(offset - kIabr) / 4];
  if (offset >= kIpr && offset < kIprEnd) return kIprNames[(offset - kIpr) / 4];
  switch (offset) {
    case kIctr: return "ICTR";
    case kActlr: return "ACTLR";
    case kCpuid: return "CPUID";
    case kIcsr: return "ICSR";
    case kVtor: return "VTOR";
    case kAircr: return "AIRCR";
    case kScr: return "SCR";
    case kCcr: return "CCR";
    case kShpr1: return "SHPR1";
    case kShpr2: return "SHPR2";
    case kShpr3: return "SHPR3";
    case kShcsr: return "SHCSR";
    case kCfsr: return "CFSR";
    case kHfsr: return "HFSR";
    case kMmfar: return "MMFAR";
    case kBfar: return "BFAR";
    case kCpacr: return "CPACR";
    case kStir: return "STIR";
    case kFpccr: return "FPCCR";
    case kFpcar: return "FPCAR";
    case kFpdscr: return "FPDSCR";
    default: return nullptr;
  }
}

int NvicScb::Priority(int exception) const {
  if (exception == kExcReset) return -3;
  if (exception == kExcNmi) return -2;
  if (exception == kExcHardFault) return -1;
  return priority_[exception];
}

int NvicScb::GroupPriority(int exception) const {
  const int p = Priority(exception);
  if (p < 0) return p;
  // PRIGROUP g leaves bits [7:g+1] for the group; bits [3:0] are not
  // implemented on this core.
  const uint32_t group_mask = (0xFFu << (prigroup_ + 1)) & 0xF0u;
  return static_cast<int>(static_cast<uint32_t>(p) & group_mask);
}

int NvicScb::ExecutionPriority(uint32_t primask, uint32_t basepri, uint32_t faultmask) const {
  int priority = kThreadPriority;
  for (int e = 1; e < kExceptionCount; ++e) {
    if (active_[e]) priority = std::min(priority, GroupPriority(e));
  }
  if (basepri & 0xF0) {
    const uint32_t group_mask = (0xFFu << (prigroup_ + 1)) & 0xF0u;
    priority = std::min(priority, static_cast<int>(basepri & group_mask));
  }
  if (primask & 1) priority = std::min(priority, 0);
  if (faultmask & 1) priority = std::min(priority, -1);
  return priority;
}

int NvicScb::HighestPending(int below) const {
  if (!pending_count_hint_) return 0;
  // Group priority first, then sub-priority, then the lower number: the
  // whole priority value orders the first two, the scan order the third.
  int best = 0;
  for (int e = 1; e < kExceptionCount; ++e) {
    if (!pending_[e]) continue;
    if (e >= 16 && !IrqEnabled(e - 16)) continue;
    if (GroupPriority(e) >= below) continue;
    if (best == 0 || Priority(e) < Priority(best)) best = e;
  }
  return best;
}

int NvicScb::TakeablePending(uint32_t primask, uint32_t basepri, uint32_t faultmask) const {
  return HighestPending(ExecutionPriority(primask, basepri, faultmask));
}

void NvicScb::Activate(const ActiveException& entry) {
  pending_[entry.exception] = false;
  active_[entry.exception] = true;
  active_stack_.push_back(entry);
  Changed();
}

std::optional<ActiveException> NvicScb::Deactivate() {
  if (active_stack_.empty()) return std::nullopt;
  const ActiveException entry = active_stack_.back();
  active_stack_.pop_back();
  const int exception = entry.exception;
  active_[exception] = false;
  if (exception >= 16 && line_[exception - 16]) pending_[exception] = true;
  Changed();
  return entry;
}

int NvicScb::ActiveCount() const {
  return static_cast<int>(std::count(active_.begin(), active_.end(), true));
}

void NvicScb::SetIrqLine(int irq, bool high) {
  // Peripherals set their lines on every update; a line that stays as it
  // is pends nothing, and every change of pending_ has had its Changed().
  if (line_[irq] == high) return;
  if (high && !line_[irq]) pending_[16 + irq] = true;
  line_[irq] = high;
  Changed();
}

int NvicScb::EscalateFault(int exception, uint32_t cfsr_bits, uint32_t primask, uint32_t basepri,
                           uint32_t faultmask, uint32_t fault_address) {
  cfsr_ |= cfsr_bits;
  if (cfsr_bits & kCfsrBusFaultAddressValid) bfar_ = fault_address;
  const uint32_t enable_bit = exception == kExcMemManage ? 16 : exception == kExcBusFault ? 17 : 18;
  const bool enabled = (shcsr_enables_ >> enable_bit) & 1;
  if (enabled && GroupPriority(exception) < ExecutionPriority(primask, basepri, faultmask)) {
    return exception;
  }
  hfsr_ |= kHfsrForced;
  return kExcHardFault;
}

bool NvicScb::ReadIsStable(uint32_t /*offset*/) const { return true; }

uint32_t NvicScb::Peek(uint32_t offset) const {
  auto bits = [&](uint32_t base, const auto& flag) {
    const uint32_t word = (offset - base) / 4;
    uint32_t v = 0;
    for (int i = 0; i < 32; ++i) {
      const int irq = static_cast<int>(word * 32) + i;
      if (irq < kIrqCount && flag(irq)) v |= 1u << i;
    }
    return v;
  };
  if (InGroup(offset, kIser) || InGroup(offset, kIcer)) {
    return iser_[(offset - (InGroup(offset, kIser) ? kIser : kIcer)) / 4];
  }
  if (InGroup(offset, kIspr)) return bits(kIspr, [&](int irq) { return pending_[16 + irq]; });
  if (InGroup(offset, kIcpr)) return bits(kIcpr, [&](int irq) { return pending_[16 + irq]; });
  if (InGroup(offset, kIabr)) return bits(kIabr, [&](int irq) { return active_[16 + irq]; });
  if (offset >= kIpr && offset < kIprEnd) {
    uint32_t v = 0;
    for (uint32_t b = 0; b < 4; ++b) {
      const uint32_t irq = offset - kIpr + b;
      if (irq < kIrqCount) v |= static_cast<uint32_t>(priority_[16 + irq]) << (8 * b);
    }
    return v;
  }
  switch (offset) {
    case kIctr: return 2;
    case kActlr: return actlr_;
    case kCpuid: return 0x410FC241;
    case kIcsr: {
      uint32_t v = 0;
      v |= static_cast<uint32_t>(Innermost());
      if (ActiveCount() <= 1) v |= 1u << 11;  // RETTOBASE
      // VECTPENDING: the pending enabled exception the core would take
      // next, were the execution priority that of thread mode.
      v |= static_cast<uint32_t>(HighestPending(kThreadPriority)) << 12;
      if (std::any_of(pending_.begin() + 16, pending_.end(), [](bool p) { return p; })) {
        v |= 1u << 22;  // ISRPENDING: an external interrupt is pending
      }
      if (pending_[kExcSysTick]) v |= 1u << 26;
      if (pending_[kExcPendSv]) v |= 1u << 28;
      if (pending_[kExcNmi]) v |= 1u << 31;
      return v;
    }
    case kVtor: return vtor_;
    case kAircr: return 0xFA050000u | (prigroup_ << 8);
    case kScr: return scr_;
    case kCcr: return ccr_;
    case kShpr1: case kShpr2: case kShpr3: {
      uint32_t v = 0;
      for (uint32_t b = 0; b < 4; ++b) {
        const int e = static_cast<int>(4 + (offset - kShpr1) + b);
        if (e >= 4 && e < 16) v |= static_cast<uint32_t>(priority_[e]) << (8 * b);
      }
      return v;
    }
    case kShcsr: {
      uint32_t v = shcsr_enables_;
      if (active_[kExcMemManage]) v |= 1u << 0;
      if (active_[kExcBusFault]) v |= 1u << 1;
      if (active_[kExcUsageFault]) v |= 1u << 3;
      if (active_[kExcSvcall]) v |= 1u << 7;
      if (active_[kExcDebugMon]) v |= 1u << 8;
      if (active_[kExcPendSv]) v |= 1u << 10;
      if (active_[kExcSysTick]) v |= 1u << 11;
      if (pending_[kExcUsageFault]) v |= 1u << 12;
      if (pending_[kExcMemManage]) v |= 1u << 13;
      if (pending_[kExcBusFault]) v |= 1u << 14;
      if (pending_[kExcSvcall]) v |= 1u << 15;
      return v;
    }
    case kCfsr: return cfsr_;
    case kHfsr: return hfsr_;
    case kMmfar: return mmfar_;
    case kBfar: return bfar_;
    case kCpacr: return cpacr_;
    case kStir: return 0;
    case kFpccr: return fpccr_;
    case kFpcar: return fpcar_;
    case kFpdscr: return fpdscr_;
    default: return 0;
  }
}

void NvicScb::WritePart(uint32_t offset, uint32_t value, uint32_t mask) {
  // Set/clear registers act only on the bits written.
  if (offset >= kIser && offset < kIabr) {
    Write(offset, value & mask);
    return;
  }
  Peripheral::WritePart(offset, value, mask);
}

void NvicScb::Write(uint32_t offset, uint32_t value) {
  auto each_irq = [&](uint32_t base, auto action) {
    const uint32_t word = (offset - base) / 4;
    for (int i = 0; i < 32; ++i) {
      const int irq = static_cast<int>(word * 32) + i;
      if (irq < kIrqCount && ((value >> i) & 1)) action(irq);
    }
  };
  if (InGroup(offset, kIser)) {
    each_irq(kIser, [&](int irq) { iser_[irq / 32] |= 1u << (irq % 32); });
  } else if (InGroup(offset, kIcer)) {
    each_irq(kIcer, [&](int irq) { iser_[irq / 32] &= ~(1u << (irq % 32)); });
  } else if (InGroup(offset, kIspr)) {
    each_irq(kIspr, [&](int irq) { pending_[16 + irq] = true; });
  } else if (InGroup(offset, kIcpr)) {
    each_irq(kIcpr, [&](int irq) { pending_[16 + irq] = false; });
  } else if (offset >= kIpr && offset < kIprEnd) {
    for (uint32_t b = 0; b < 4; ++b) {
      const uint32_t irq = offset - kIpr + b;
      if (irq < kIrqCount) priority_[16 + irq] = static_cast<uint8_t>((value >> (8 * b)) & 0xF0);
    }
  } else {
    switch (offset) {
      case kActlr: actlr_ = value & 0x307; break;
      case kIcsr:
        if (value & (1u << 31)) pending_[kExcNmi] = true;
        if (value & (1u << 28)) pending_[kExcPendSv] = true;
        if (value & (1u << 27)) pending_[kExcPendSv] = false;
        if (value & (1u << 26)) pending_[kExcSysTick] = true;
        if (value & (1u << 25)) pending_[kExcSysTick] = false;
        break;
      case kVtor: vtor_ = value & 0x3FFFFF80u; break;
      case kAircr:
        if ((value >> 16) == 0x05FA) {
          prigroup_ = (value >> 8) & 7;
          if (value & (1u << 2)) reset_requested_ = true;
        }
        break;
      case kScr: scr_ = value & 0x16; break;
      case kCcr: ccr_ = value & 0x31B; break;
      case kShpr1: case kShpr2: case kShpr3:
        for (uint32_t b = 0; b < 4; ++b) {
          const int e = static_cast<int>(4 + (offset - kShpr1) + b);
          if (e >= 4 && e < 16) priority_[e] = static_cast<uint8_t>((value >> (8 * b)) & 0xF0);
        }
        break;
      case kShcsr: shcsr_enables_ = value & 0x00070000u; break;
      case kCfsr: cfsr_ &= ~value; break;
      case kHfsr: hfsr_ &= ~value; break;
      case kMmfar: mmfar_ = value; break;
      case kBfar: bfar_ = value; break;
      case kCpacr: SetCpacr(value); break;
      case kStir: {
        const uint32_t irq = value & 0x1FF;
        if (irq < kIrqCount) pending_[16 + irq] = true;
        break;
      }
      case kFpccr: fpccr_ = (value & 0xC0000000u) | (fpccr_ & 0x1FF); break;
      case kFpcar: fpcar_ = value & ~7u; break;
      case kFpdscr: fpdscr_ = value & 0x07C00000u; break;
      default: break;
    }
  }
  Changed();
}

}  // namespace lockin::board
