#include "nvic_scb.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "chip.h"

namespace lockin::board {

namespace {

// Offsets are from the block's base, 0xE000E000, so VTOR at 0xD08 answers at 0xE000ED08.
constexpr uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280, kIabr = 0x300;
// The span holds (0x454 - 0x400) / 4 = 21 words, which must match the number of entries in
// kIprNames, as the word number indexes that array.
constexpr uint32_t kIpr = 0x400, kIprEnd = 0x454;
constexpr uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C, kScr = 0xD10,
                   kCcr = 0xD14, kShpr1 = 0xD18, kShpr2 = 0xD1C, kShpr3 = 0xD20, kShcsr = 0xD24,
                   kCfsr = 0xD28, kHfsr = 0xD2C, kMmfar = 0xD34, kBfar = 0xD38, kCpacr = 0xD88;
constexpr uint32_t kIctr = 0x004, kActlr = 0x008, kStir = 0xF00, kFpccr = 0xF34, kFpcar = 0xF38,
                   kFpdscr = 0xF3C;

constexpr const char* kIserNames[] = {"ISER0", "ISER1", "ISER2"};
constexpr const char* kIcerNames[] = {"ICER0", "ICER1", "ICER2"};
constexpr const char* kIsprNames[] = {"ISPR0", "ISPR1", "ISPR2"};
constexpr const char* kIcprNames[] = {"ICPR0", "ICPR1", "ICPR2"};
constexpr const char* kIabrNames[] = {"IABR0", "IABR1", "IABR2"};
constexpr const char* kIprNames[] = {"IPR0",  "IPR1",  "IPR2",  "IPR3",  "IPR4",  "IPR5",  "IPR6",
                                     "IPR7",  "IPR8",  "IPR9",  "IPR10", "IPR11", "IPR12", "IPR13",
                                     "IPR14", "IPR15", "IPR16", "IPR17", "IPR18", "IPR19", "IPR20"};
constexpr uint32_t kAircrKey = 0x05FA;

// The fields of the system control block's registers.
namespace actlr {
constexpr Field kAll[] = {{"DISMCYCINT", 0}, {"DISDEFWBUF", 1}, {"DISFOLD", 2},
                          {"DISFPCA", 8},    {"DISOOFP", 9}};
}  // namespace actlr
namespace aircr {
constexpr Field kVectreset{"VECTRESET", 0}, kVectclractive{"VECTCLRACTIVE", 1},
    kSysresetreq{"SYSRESETREQ", 2}, kPrigroup{"PRIGROUP", 8, 3}, kEndianess{"ENDIANESS", 15},
    kVectkey{"VECTKEY", 16, 16};
constexpr Field kAll[] = {kVectreset, kVectclractive, kSysresetreq, kPrigroup, kEndianess, kVectkey};
}  // namespace aircr
namespace scr {
constexpr Field kSleeponexit{"SLEEPONEXIT", 1}, kSleepdeep{"SLEEPDEEP", 2},
    kSevonpend{"SEVONPEND", 4};
constexpr Field kAll[] = {kSleeponexit, kSleepdeep, kSevonpend};
}  // namespace scr
namespace ccr {
constexpr Field kAll[] = {{"NONBASETHRDENA", 0}, {"USERSETMPEND", 1}, {"UNALIGN_TRP", 3},
                          {"DIV_0_TRP", 4},      {"BFHFNMIGN", 8},    {"STKALIGN", 9}};
}  // namespace ccr
namespace fpccr {
constexpr Field kLspen{"LSPEN", 30}, kAspen{"ASPEN", 31};
constexpr Field kAll[] = {{"LSPACT", 0}, {"USER", 1},  {"THREAD", 3}, {"HFRDY", 4},
                          {"MMRDY", 5},  {"BFRDY", 6}, {"MONRDY", 8}, kLspen, kAspen};
}  // namespace fpccr
namespace fpdscr {
constexpr Field kAll[] = {{"RMODE", 22, 2}, {"FZ", 24}, {"DN", 25}, {"AHP", 26}};
}  // namespace fpdscr

namespace icsr {
constexpr Field kVectactive{"VECTACTIVE", 0, 9}, kRettobase{"RETTOBASE", 11},
    kVectpending{"VECTPENDING", 12, 9}, kIsrpending{"ISRPENDING", 22}, kPendstclr{"PENDSTCLR", 25},
    kPendstset{"PENDSTSET", 26}, kPendsvclr{"PENDSVCLR", 27}, kPendsvset{"PENDSVSET", 28},
    kNmipendset{"NMIPENDSET", 31};
constexpr Field kAll[] = {kVectactive, kRettobase, kVectpending, kIsrpending, kPendstclr,
                          kPendstset,  kPendsvclr, kPendsvset,   kNmipendset};
}  // namespace icsr
// SHCSR: the system exceptions' active and pending bits, and the fault
// handlers' enables.
namespace shcsr {
constexpr Field kMemfaultact{"MEMFAULTACT", 0}, kBusfaultact{"BUSFAULTACT", 1},
    kUsgfaultact{"USGFAULTACT", 3}, kSvcallact{"SVCALLACT", 7}, kMonitoract{"MONITORACT", 8},
    kPendsvact{"PENDSVACT", 10}, kSystickact{"SYSTICKACT", 11},
    kUsgfaultpended{"USGFAULTPENDED", 12}, kMemfaultpended{"MEMFAULTPENDED", 13},
    kBusfaultpended{"BUSFAULTPENDED", 14}, kSvcallpended{"SVCALLPENDED", 15},
    kMemfaultena{"MEMFAULTENA", 16}, kBusfaultena{"BUSFAULTENA", 17},
    kUsgfaultena{"USGFAULTENA", 18};
constexpr Field kAll[] = {kMemfaultact,    kBusfaultact,    kUsgfaultact,    kSvcallact,
                          kMonitoract,     kPendsvact,      kSystickact,     kUsgfaultpended,
                          kMemfaultpended, kBusfaultpended, kSvcallpended,   kMemfaultena,
                          kBusfaultena,    kUsgfaultena};
}  // namespace shcsr

// The bits of the interrupts of word `word` for which `flag(irq)` holds.
template <class Flag>
uint32_t IrqBits(uint32_t word, Flag flag) {
  uint32_t v = 0;
  for (int i = 0; i < 32; ++i) {
    const int irq = static_cast<int>(word * 32) + i;
    // The last word is only partly used: with 82 interrupts, word 2 ends at bit 17 (interrupt 81),
    // and its higher bits read 0.
    if (irq < kIrqCount && flag(irq)) v |= 1u << i;
  }
  return v;
}

// Acts on each interrupt of word `word` whose bit is set in `written`.
template <class Action>
void EachIrq(uint32_t word, uint32_t written, Action action) {
  for (int i = 0; i < 32; ++i) {
    const int irq = static_cast<int>(word * 32) + i;
    // The range test comes first so that a write of all ones to word 2 cannot lead an action past
    // the end of the per-interrupt arrays.
    if (irq < kIrqCount && ((written >> i) & 1)) action(irq);
  }
}

}  // namespace

// Names appear in ascending bit order, whatever the exception: a BusFault with 0x8200 (bits 15 and
// 9) gives "BusFault (PRECISERR, BFARVALID)". With no known bit set the brackets are left out, and
// an exception other than the three configurable faults is called HardFault.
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

// The enables, pending and active bits and the priorities live where the
// exception model reads them; their registers are views of that state and
// their writes act on it. Set and clear registers act only on the bits a
// byte or halfword store holds.
template <uint32_t W>
void NvicScb::AddInterruptWord(std::vector<RegisterSpec>& r) {
  // A hook is handed register values but no offset, so the word number has to be part of the
  // hook's type; hence one instance of this template for each word.
  r.push_back({.offset = kIser + 4 * W, .name = kIserNames[W], .writable = 0,
               .part_write_alone = true, .on_write = Hook<&NvicScb::EnablesSet<W>>,
               .value = Hook<&NvicScb::EnablesValue<W>>});
  r.push_back({.offset = kIcer + 4 * W, .name = kIcerNames[W], .writable = 0,
               .part_write_alone = true, .on_write = Hook<&NvicScb::EnablesCleared<W>>,
               .value = Hook<&NvicScb::EnablesValue<W>>});
  r.push_back({.offset = kIspr + 4 * W, .name = kIsprNames[W], .writable = 0,
               .part_write_alone = true, .on_write = Hook<&NvicScb::PendingSet<W>>,
               .value = Hook<&NvicScb::PendingValue<W>>});
  r.push_back({.offset = kIcpr + 4 * W, .name = kIcprNames[W], .writable = 0,
               .part_write_alone = true, .on_write = Hook<&NvicScb::PendingCleared<W>>,
               .value = Hook<&NvicScb::PendingValue<W>>});
  r.push_back({.offset = kIabr + 4 * W, .name = kIabrNames[W], .writable = 0,
               .value = Hook<&NvicScb::ActiveValue<W>>});
}

template <uint32_t N>
void NvicScb::AddPriorityWord(std::vector<RegisterSpec>& r) {
  // Interrupt 4N is exception 16 + 4N. The last word, N = 20, starts at exception 96 and has just
  // two priorities, 96 and 97; kExceptionCount as the end stops the hooks there.
  constexpr uint32_t kFirst = 16 + 4 * N;
  r.push_back({.offset = kIpr + 4 * N, .name = kIprNames[N], .writable = 0,
               .on_write = Hook<&NvicScb::PrioritiesWritten<kFirst, kExceptionCount>>,
               .value = Hook<&NvicScb::PrioritiesValue<kFirst, kExceptionCount>>});
}

// The fault status and address registers, CPACR, STIR and the FP
// context's registers.
void NvicScb::AddFaultAndFpWords(std::vector<RegisterSpec>& r) {
  const RegisterSpec words[] = {
      // Write-1-to-clear; a byte store (to one of MMFSR, BFSR, UFSR) clears
      // only bits of its own byte.
      {.offset = kCfsr, .name = "CFSR", .writable = 0, .clear_on_one = 0xFFFFFFFFu,
       .part_write_alone = true},
      {.offset = kHfsr, .name = "HFSR", .writable = 0, .clear_on_one = 0xFFFFFFFFu,
       .part_write_alone = true},
      {.offset = kMmfar, .name = "MMFAR"},
      {.offset = kBfar, .name = "BFAR"},
      {.offset = kCpacr, .name = "CPACR", .writable = 0x00F00000},  // CP10 and CP11
      {.offset = kStir, .name = "STIR", .writable = 0, .on_write = Hook<&NvicScb::StirWritten>},
      // Lazy stacking as at reset (ASPEN, LSPEN) and the default FPSCR of an
      // exception's context are the core's own: changing them has no model.
      {.offset = kFpccr, .name = "FPCCR", .reset = 0xC0000000u,
       .writable = MaskOf({fpccr::kLspen, fpccr::kAspen}),
       .unmodelled = MaskOf({fpccr::kLspen, fpccr::kAspen}), .fields = fpccr::kAll},
      {.offset = kFpcar, .name = "FPCAR", .writable = ~7u},
      {.offset = kFpdscr, .name = "FPDSCR", .writable = MaskOf(fpdscr::kAll),
       .unmodelled = MaskOf(fpdscr::kAll), .fields = fpdscr::kAll},
  };
  r.insert(r.end(), std::begin(words), std::end(words));
}

std::vector<RegisterSpec> NvicScb::Registers() {
  std::vector<RegisterSpec> r = {
      {.offset = kIctr, .name = "ICTR", .reset = 2, .writable = 0},  // 96 interrupt lines
      {.offset = kActlr, .name = "ACTLR", .writable = MaskOf(actlr::kAll),
       .unmodelled = MaskOf(actlr::kAll), .fields = actlr::kAll},
      {.offset = kCpuid, .name = "CPUID", .reset = 0x410FC241, .writable = 0},  // r0p1
      {.offset = kIcsr, .name = "ICSR", .writable = 0, .on_write = Hook<&NvicScb::IcsrWritten>,
       .value = Hook<&NvicScb::IcsrValue>, .fields = icsr::kAll},
      {.offset = kVtor, .name = "VTOR", .writable = 0x3FFFFF80u},
      // Writes without the key are ignored; reads show the key's complement.
      // VECTRESET and VECTCLRACTIVE are the debugger's, without a model.
      {.offset = kAircr, .name = "AIRCR", .writable = 0,
       .unmodelled = MaskOf({aircr::kVectreset, aircr::kVectclractive}),
       .on_write = Hook<&NvicScb::AircrWritten>, .value = Hook<&NvicScb::AircrValue>,
       .fields = aircr::kAll},
      // SEVONPEND is modelled; sleep-on-exit and deep sleep are not.
      {.offset = kScr, .name = "SCR", .writable = MaskOf(scr::kAll),
       .unmodelled = MaskOf({scr::kSleeponexit, scr::kSleepdeep}), .fields = scr::kAll},
      // The core always aligns its frames (STKALIGN) and never traps an
      // unaligned access or a division by zero: every bit has no model.
      {.offset = kCcr, .name = "CCR", .reset = 0x200, .writable = MaskOf(ccr::kAll),
       .unmodelled = MaskOf(ccr::kAll), .fields = ccr::kAll},
      // SHPR1 holds exceptions 4-7, SHPR2 8-11, SHPR3 12-15.
      {.offset = kShpr1, .name = "SHPR1", .writable = 0,
       .on_write = Hook<&NvicScb::PrioritiesWritten<4, 16>>,
       .value = Hook<&NvicScb::PrioritiesValue<4, 16>>},
      {.offset = kShpr2, .name = "SHPR2", .writable = 0,
       .on_write = Hook<&NvicScb::PrioritiesWritten<8, 16>>,
       .value = Hook<&NvicScb::PrioritiesValue<8, 16>>},
      {.offset = kShpr3, .name = "SHPR3", .writable = 0,
       .on_write = Hook<&NvicScb::PrioritiesWritten<12, 16>>,
       .value = Hook<&NvicScb::PrioritiesValue<12, 16>>},
      // The fault handlers' enables are stored; the active and pending bits
      // are the exceptions' state.
      {.offset = kShcsr, .name = "SHCSR",
       .writable = MaskOf({shcsr::kMemfaultena, shcsr::kBusfaultena, shcsr::kUsgfaultena}),
       .value = Hook<&NvicScb::ShcsrValue>, .fields = shcsr::kAll},
  };
  AddFaultAndFpWords(r);
  [&]<uint32_t... W>(std::integer_sequence<uint32_t, W...>) {
    (AddInterruptWord<W>(r), ...);
  }(std::make_integer_sequence<uint32_t, 3>{});
  [&]<uint32_t... N>(std::integer_sequence<uint32_t, N...>) {
    (AddPriorityWord<N>(r), ...);
  }(std::make_integer_sequence<uint32_t, (kIprEnd - kIpr) / 4>{});
  return r;
}

NvicScb::NvicScb(Machine& machine, const ChipRow& row)
    : Peripheral(machine, row, Registers()),
      vtor_(Stored(kVtor)),
      cpacr_(Stored(kCpacr)),
      scr_(Stored(kScr)),
      shcsr_enables_(Stored(kShcsr)),
      cfsr_(Stored(kCfsr)),
      hfsr_(Stored(kHfsr)),
      bfar_(Stored(kBfar)) {
  Reset();
}

bool NvicScb::InputLine(std::string_view name, LineInput* input) {
  uint32_t irq = 0;
  if (Numbered(name, "IRQ", kIrqCount, &irq)) {
    *input = InputTo<&NvicScb::IrqInput>(*this, irq);
  } else if (name == "SYSTICK") {
    *input = InputTo<&NvicScb::PendInput>(*this, kExcSysTick);
  } else {
    return false;
  }
  return true;
}

void NvicScb::Reset() {
  Peripheral::Reset();
  pending_.Clear();
  was_pending_.Clear();
  pend_events_ = 0;
  active_.fill(false);
  active_stack_.clear();
  line_.fill(false);
  priority_.fill(0);
  iser_.fill(0);
  pending_count_hint_ = false;
  ++state_;
  prigroup_ = 0;
  reset_requested_ = false;
  EnablesChanged();
  PrioritiesChanged();
}

void NvicScb::Changed() {
  ++state_;
  // HighestPending returns at once while this is false, so an exception pended without a Changed()
  // could go unseen.
  pending_count_hint_ = pending_.Any();
  if (scr_ & kScrSevOnPend) {
    for (int w = 0; w < ExceptionBits::kWords; ++w) {
      // Only a change from 0 to 1 since the last call counts: setting three clear bits with one
      // ISPR write adds 3 events, and setting them again adds none. Bit 0 of word 0 is masked out
      // because exception 0 is none.
      const uint32_t risen = pending_.Word(w) & ~was_pending_.Word(w) & (w == 0 ? ~1u : ~0u);
      pend_events_ += static_cast<uint64_t>(std::popcount(risen));
    }
  }
  // Updated even while SEVONPEND is clear, so that setting it later does not count exceptions that
  // were already pending.
  was_pending_ = pending_;
}

void NvicScb::PrioritiesChanged() {
  // PRIGROUP g leaves bits [7:g+1] for the group; bits [3:0] are not
  // implemented on this core.
  const uint32_t group_mask = (0xFFu << (prigroup_ + 1)) & 0xF0u;
  for (int e = 0; e < kExceptionCount; ++e) {
    // Reset, NMI and HardFault have fixed negative priorities, which lie ahead of every
    // configurable one and are not cut down by the group mask.
    const int p = e == kExcReset ? -3 : e == kExcNmi ? -2 : e == kExcHardFault ? -1 : priority_[e];
    signed_priority_[e] = static_cast<int16_t>(p);
    group_priority_[e] =
        static_cast<int16_t>(p < 0 ? p : static_cast<int>(static_cast<uint32_t>(p) & group_mask));
  }
}

// Lower numbers are more urgent, so the result is the minimum over the active exceptions and the
// masks. With nothing active and no mask set it stays at kThreadPriority, which any exception
// beats.
int NvicScb::ExecutionPriority(uint32_t primask, uint32_t basepri, uint32_t faultmask) const {
  // The active stack holds exactly the active exceptions, and is short.
  int priority = kThreadPriority;
  for (const ActiveException& a : active_stack_) {
    priority = std::min(priority, GroupPriority(a.exception));
  }
  // A BASEPRI of 0 in its implemented bits means no masking, not priority 0, so it must be left
  // out of the minimum. Otherwise it is cut to its group like a priority: 0x50 under PRIGROUP 4
  // masks from 0x40.
  if (basepri & 0xF0) {
    const uint32_t group_mask = (0xFFu << (prigroup_ + 1)) & 0xF0u;
    priority = std::min(priority, static_cast<int>(basepri & group_mask));
  }
  // PRIMASK raises the priority to 0, which holds off every configurable exception but still lets
  // HardFault and NMI through; FAULTMASK raises it to -1 and leaves NMI.
  if (primask & 1) priority = std::min(priority, 0);
  if (faultmask & 1) priority = std::min(priority, -1);
  return priority;
}

int NvicScb::HighestPending(int below) const {
  if (!pending_count_hint_) return 0;
  // Group priority first, then sub-priority, then the lower number: the
  // whole priority value orders the first two, the scan order the third.
  int best = 0;
  for (int w = 0; w < ExceptionBits::kWords; ++w) {
    // `bits & (bits - 1)` drops the lowest set bit, so the loop runs once for each pending enabled
    // exception, in ascending number.
    for (uint32_t bits = pending_.Word(w) & enabled_[w]; bits != 0; bits &= bits - 1) {
      const int e = 32 * w + std::countr_zero(bits);
      // Pre-emption is judged by group alone, so an exception of the running group is passed over
      // even if its sub-priority is better.
      if (GroupPriority(e) >= below) continue;
      // The strict comparison keeps the earlier, lower-numbered exception on a tie. 0 can stand
      // for "none yet" because the enabled words never contain exception 0.
      if (best == 0 || Priority(e) < Priority(best)) best = e;
    }
  }
  return best;
}

void NvicScb::EnablesChanged() {
  for (int w = 0; w < ExceptionBits::kWords; ++w) enabled_[w] = EnabledWord(w);
}

uint32_t NvicScb::EnabledWord(int w) const {
  // Exception 16 + n is interrupt n: the enables sit 16 bits up.
  const uint32_t below = w == 0 ? 0xFFFEu : iser_[w - 1] >> 16;  // exception 0 is none
  // There is one more exception word than there are ISER words, so the last one has no upper half
  // to read.
  const uint32_t above = w < static_cast<int>(iser_.size()) ? iser_[w] << 16 : 0;
  return below | above;
}

int NvicScb::TakeablePending(uint32_t primask, uint32_t basepri, uint32_t faultmask) const {
  Decision& d = decided_;
  // The masks are the caller's and are not counted in `state_`, so they are compared one by one.
  // The initial state of UINT64_MAX makes the first question miss.
  if (d.state != state_ || d.primask != primask || d.basepri != basepri ||
      d.faultmask != faultmask) {
    d = {state_, primask, basepri, faultmask,
         HighestPending(ExecutionPriority(primask, basepri, faultmask))};
  }
  return d.exception;
}

void NvicScb::Activate(const ActiveException& entry) {
  // The pending bit goes at entry, so a request that arrives while the handler runs sets it afresh
  // and is taken after the return.
  pending_.Set(entry.exception, false);
  active_[entry.exception] = true;
  // The flag array and the stack describe the same set and must change together: the register
  // views read the flags, while the execution priority is worked out from the stack.
  active_stack_.push_back(entry);
  Changed();
}

std::optional<ActiveException> NvicScb::Deactivate() {
  if (active_stack_.empty()) return std::nullopt;
  // Copied, not referenced, because the pop on the next line ends the element's life.
  const ActiveException entry = active_stack_.back();
  active_stack_.pop_back();
  const int exception = entry.exception;
  active_[exception] = false;
  // Only exceptions from 16 on have a request line. A level still held is pended again whether or
  // not the interrupt is enabled.
  if (exception >= 16 && line_[exception - 16]) pending_.Set(exception, true);
  Changed();
  return entry;
}

int NvicScb::ActiveCount() const {
  return static_cast<int>(std::count(active_.begin(), active_.end(), true));
}

// A falling line leaves the pending bit as it is: a short pulse is still delivered.
void NvicScb::LineChanged(int irq, bool high) {
  // Every change of pending_ has had its Changed().
  if (high) pending_.Set(16 + irq, true);
  line_[irq] = high;
  Changed();
}

int NvicScb::EscalateFault(int exception, uint32_t cfsr_bits, uint32_t primask, uint32_t basepri,
                           uint32_t faultmask, uint32_t fault_address) {
  cfsr_ |= cfsr_bits;
  if (cfsr_bits & kCfsrBusFaultAddressValid) bfar_ = fault_address;
  const Field& enable = exception == kExcMemManage ? shcsr::kMemfaultena
                        : exception == kExcBusFault ? shcsr::kBusfaultena
                                                    : shcsr::kUsgfaultena;
  const bool enabled = enable.Set(shcsr_enables_);
  if (enabled && GroupPriority(exception) < ExecutionPriority(primask, basepri, faultmask)) {
    return exception;
  }
  hfsr_ |= kHfsrForced;
  return kExcHardFault;
}

template <uint32_t W>
uint32_t NvicScb::EnablesValue(uint32_t) const {
  // The set and the clear register both read back the same enable bits.
  return iser_[W];
}

template <uint32_t W>
void NvicScb::EnablesSet(uint32_t, uint32_t written) {
  EachIrq(W, written, [this](int irq) { iser_[irq / 32] |= 1u << (irq % 32); });
  EnablesChanged();
  // Changed() is not needed, as no pending bit moves, but the cached decision must be dropped: an
  // interrupt that was already pending may now be takeable.
  ++state_;
}

template <uint32_t W>
void NvicScb::EnablesCleared(uint32_t, uint32_t written) {
  EachIrq(W, written, [this](int irq) { iser_[irq / 32] &= ~(1u << (irq % 32)); });
  EnablesChanged();
  ++state_;
}

template <uint32_t W>
uint32_t NvicScb::PendingValue(uint32_t) const {
  // The 32 bits straddle two words of the pending set: for W = 0 they are exceptions 16 to 47.
  return pending_.BitsFrom(16 + 32 * static_cast<int>(W));
}

template <uint32_t W>
void NvicScb::PendingSet(uint32_t, uint32_t written) {
  EachIrq(W, written, [this](int irq) { pending_.Set(16 + irq, true); });
  Changed();
}

template <uint32_t W>
void NvicScb::PendingCleared(uint32_t, uint32_t written) {
  EachIrq(W, written, [this](int irq) { pending_.Set(16 + irq, false); });
  Changed();
}

template <uint32_t W>
uint32_t NvicScb::ActiveValue(uint32_t) const {
  return IrqBits(W, [this](int irq) { return active_[16 + irq]; });
}

template <uint32_t First, uint32_t End>
uint32_t NvicScb::PrioritiesValue(uint32_t) const {
  uint32_t v = 0;
  for (uint32_t b = 0; b < 4 && First + b < End; ++b) {
    v |= static_cast<uint32_t>(priority_[First + b]) << (8 * b);
  }
  return v;
}

template <uint32_t First, uint32_t End>
void NvicScb::PrioritiesWritten(uint32_t, uint32_t written) {
  // All four bytes are taken from `written`, so it must hold the whole word. The low nibble of
  // each is dropped: 0x5F is kept as 0x50.
  for (uint32_t b = 0; b < 4 && First + b < End; ++b) {
    priority_[First + b] = static_cast<uint8_t>((written >> (8 * b)) & 0xF0);
  }
  PrioritiesChanged();
  ++state_;
}

uint32_t NvicScb::IcsrValue(uint32_t) const {
  uint32_t v = icsr::kVectactive.In(static_cast<uint32_t>(Innermost()));
  if (ActiveCount() <= 1) v |= icsr::kRettobase.Mask();
  // VECTPENDING: the pending enabled exception the core would take
  // next, were the execution priority that of thread mode.
  v |= icsr::kVectpending.In(static_cast<uint32_t>(HighestPending(kThreadPriority)));
  uint32_t external = pending_.Word(0) >> 16;  // exceptions 16 on
  for (int w = 1; w < ExceptionBits::kWords; ++w) external |= pending_.Word(w);
  if (external != 0) v |= icsr::kIsrpending.Mask();  // an external interrupt is pending
  if (pending_.Test(kExcSysTick)) v |= icsr::kPendstset.Mask();
  if (pending_.Test(kExcPendSv)) v |= icsr::kPendsvset.Mask();
  if (pending_.Test(kExcNmi)) v |= icsr::kNmipendset.Mask();
  return v;
}

void NvicScb::IcsrWritten(uint32_t, uint32_t written) {
  if (icsr::kNmipendset.Set(written)) pending_.Set(kExcNmi, true);
  if (icsr::kPendsvset.Set(written)) pending_.Set(kExcPendSv, true);
  if (icsr::kPendsvclr.Set(written)) pending_.Set(kExcPendSv, false);
  if (icsr::kPendstset.Set(written)) pending_.Set(kExcSysTick, true);
  if (icsr::kPendstclr.Set(written)) pending_.Set(kExcSysTick, false);
  Changed();
}

uint32_t NvicScb::AircrValue(uint32_t) const {
  return aircr::kVectkey.In(static_cast<uint16_t>(~kAircrKey)) | aircr::kPrigroup.In(prigroup_);
}

void NvicScb::AircrWritten(uint32_t, uint32_t written) {
  if (aircr::kVectkey.Of(written) != kAircrKey) return;
  prigroup_ = aircr::kPrigroup.Of(written);
  PrioritiesChanged();
  ++state_;
  if (aircr::kSysresetreq.Set(written)) reset_requested_ = true;
}

uint32_t NvicScb::ShcsrValue(uint32_t stored) const {
  using namespace shcsr;
  uint32_t v = stored;
  if (active_[kExcMemManage]) v |= kMemfaultact.Mask();
  if (active_[kExcBusFault]) v |= kBusfaultact.Mask();
  if (active_[kExcUsageFault]) v |= kUsgfaultact.Mask();
  if (active_[kExcSvcall]) v |= kSvcallact.Mask();
  if (active_[kExcDebugMon]) v |= kMonitoract.Mask();
  if (active_[kExcPendSv]) v |= kPendsvact.Mask();
  if (active_[kExcSysTick]) v |= kSystickact.Mask();
  if (pending_.Test(kExcUsageFault)) v |= kUsgfaultpended.Mask();
  if (pending_.Test(kExcMemManage)) v |= kMemfaultpended.Mask();
  if (pending_.Test(kExcBusFault)) v |= kBusfaultpended.Mask();
  if (pending_.Test(kExcSvcall)) v |= kSvcallpended.Mask();
  return v;
}

void NvicScb::StirWritten(uint32_t, uint32_t written) {
  const uint32_t irq = written & 0x1FF;
  // The field can name interrupts up to 511, but those from 82 on have no exception here and are
  // ignored; 81 pends exception 97, the last.
  if (irq < kIrqCount) pending_.Set(16 + static_cast<int>(irq), true);
  Changed();
}

}  // namespace lockin::board
