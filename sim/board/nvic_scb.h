// The core's interrupt controller and system control block: NVIC enables,
// pending and active state, priorities and grouping (AIRCR.PRIGROUP), the
// system exceptions' pending bits in ICSR, their enables in SHCSR, fault
// status, VTOR and CPACR. The CPU asks it which exception to take next.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <vector>

#include "peripheral.h"

namespace lockin::board {

inline constexpr int kExcReset = 1;
inline constexpr int kExcNmi = 2;
inline constexpr int kExcHardFault = 3;
inline constexpr int kExcMemManage = 4;
inline constexpr int kExcBusFault = 5;
inline constexpr int kExcUsageFault = 6;
inline constexpr int kExcSvcall = 11;
inline constexpr int kExcDebugMon = 12;
inline constexpr int kExcPendSv = 14;
inline constexpr int kExcSysTick = 15;
inline constexpr int kIrqCount = 82;
inline constexpr int kExceptionCount = 16 + kIrqCount;
inline constexpr int kThreadPriority = 256;  // below every exception

// Fault status bits (CFSR), as the reference manual numbers them.
inline constexpr uint32_t kCfsrInstructionAccessViolation = 1u << 0;
inline constexpr uint32_t kCfsrPreciseBusError = 1u << 9;
inline constexpr uint32_t kCfsrBusFaultAddressValid = 1u << 15;
inline constexpr uint32_t kCfsrInstructionBusError = 1u << 8;
inline constexpr uint32_t kCfsrUndefinedInstruction = 1u << 16;
inline constexpr uint32_t kCfsrInvalidState = 1u << 17;
inline constexpr uint32_t kCfsrNoCoprocessor = 1u << 19;
inline constexpr uint32_t kHfsrForced = 1u << 30;
inline constexpr uint32_t kScrSevOnPend = 1u << 4;

// "UsageFault (INVSTATE)": an exception's name and the CFSR bits named.
std::string DescribeFault(int exception, uint32_t cfsr_bits);

// One active exception, innermost last on the stack the NVIC keeps (the
// core's exception model pushes and pops it; ICSR.VECTACTIVE reads it).
struct ActiveException {
  int exception = 0;
  size_t record = 0;              // the exception model's record of this activation
  uint64_t instruction_start = 0; // instructions executed before its entry
  uint64_t flash_read_start = 0;  // data reads from flash before its entry
};

class NvicScb : public Peripheral {
 public:
  NvicScb(Machine& machine, const ChipRow& row);

  // Its inputs: "IRQ0" to "IRQ81", the interrupt request lines, and
  // "SYSTICK", whose rise pends SysTick's exception.
  bool InputLine(std::string_view name, LineInput* input) override;

  void Reset() override;

  // Interrupt request lines: a rising line pends its interrupt; a line still
  // high when its handler returns pends it again.
  // Peripherals set their lines on every update: a line that stays as it is
  // pends nothing, and is answered inline.
  void SetIrqLine(int irq, bool high) {
    if (line_[irq] != high) LineChanged(irq, high);
  }
  void Pend(int exception) { pending_.Set(exception, true); Changed(); }
  bool IsPending(int exception) const { return pending_.Test(exception); }
  bool IsActive(int exception) const { return active_[exception]; }
  bool IrqEnabled(int irq) const { return (iser_[irq / 32] >> (irq % 32)) & 1; }

  // Priority of an exception as a signed value (Reset −3, NMI −2, HardFault −1).
  int Priority(int exception) const { return signed_priority_[exception]; }
  int GroupPriority(int exception) const { return group_priority_[exception]; }
  // Current execution priority from the active exceptions and the masks.
  int ExecutionPriority(uint32_t primask, uint32_t basepri, uint32_t faultmask) const;
  // The exception to take now, or 0.
  int TakeablePending(uint32_t primask, uint32_t basepri, uint32_t faultmask) const;
  bool AnyPending() const { return pending_count_hint_; }

  // Exception entry and return: the one stack of active exceptions.
  void Activate(const ActiveException& entry);
  // Pops the innermost active exception (none: nullopt).
  std::optional<ActiveException> Deactivate();
  const std::vector<ActiveException>& ActiveStack() const { return active_stack_; }
  std::vector<ActiveException>& ActiveStack() { return active_stack_; }
  // The innermost active exception's number, or 0 in thread mode.
  int Innermost() const { return active_stack_.empty() ? 0 : active_stack_.back().exception; }
  int ActiveCount() const;

  // A synchronous fault of kind `exception` (MemManage/BusFault/UsageFault):
  // returns the exception to enter, escalating to HardFault when the fault's
  // handler is disabled or cannot pre-empt. Sets the status bits.
  int EscalateFault(int exception, uint32_t cfsr_bits, uint32_t primask, uint32_t basepri,
                    uint32_t faultmask, uint32_t fault_address = 0);

  uint32_t Vtor() const { return vtor_; }
  void SetCpacr(uint32_t v) { cpacr_ = v & 0x00F00000; }
  bool FpAccessAllowed() const {
    const uint32_t cp10 = (cpacr_ >> 20) & 3;
    return cp10 == 1 || cp10 == 3;
  }
  uint32_t PriorityGrouping() const { return prigroup_; }
  // Exceptions that have entered the pending state while SCR.SEVONPEND was
  // set: each is a wake-up event for WFE.
  uint64_t PendEvents() const { return pend_events_; }
  uint32_t Cfsr() const { return cfsr_; }
  uint32_t Hfsr() const { return hfsr_; }
  bool ResetRequested() const { return reset_requested_; }

 private:
  void IrqInput(uint32_t irq, uint64_t, uint32_t level) {
    SetIrqLine(static_cast<int>(irq), level != 0);
  }
  void PendInput(uint32_t exception, uint64_t, uint32_t rise) {
    if (rise) Pend(static_cast<int>(exception));
  }
  static std::vector<RegisterSpec> Registers();
  static void AddFaultAndFpWords(std::vector<RegisterSpec>& r);
  // The registers of interrupts 32W to 32W+31: enables, pending, active.
  template <uint32_t W>
  static void AddInterruptWord(std::vector<RegisterSpec>& r);
  // IPRn: the priorities of interrupts 4n to 4n+3.
  template <uint32_t N>
  static void AddPriorityWord(std::vector<RegisterSpec>& r);
  template <uint32_t W>
  uint32_t EnablesValue(uint32_t stored) const;
  template <uint32_t W>
  void EnablesSet(uint32_t old, uint32_t written);
  template <uint32_t W>
  void EnablesCleared(uint32_t old, uint32_t written);
  template <uint32_t W>
  uint32_t PendingValue(uint32_t stored) const;
  template <uint32_t W>
  void PendingSet(uint32_t old, uint32_t written);
  template <uint32_t W>
  void PendingCleared(uint32_t old, uint32_t written);
  template <uint32_t W>
  uint32_t ActiveValue(uint32_t stored) const;
  // Four priorities a word, of exceptions First on, below End.
  template <uint32_t First, uint32_t End>
  uint32_t PrioritiesValue(uint32_t stored) const;
  template <uint32_t First, uint32_t End>
  void PrioritiesWritten(uint32_t old, uint32_t written);
  void IcsrWritten(uint32_t old, uint32_t written);
  uint32_t AircrValue(uint32_t stored) const;
  void AircrWritten(uint32_t old, uint32_t written);
  uint32_t ShcsrValue(uint32_t stored) const;
  void StirWritten(uint32_t old, uint32_t written);
  void Changed();
  void LineChanged(int irq, bool high);
  uint32_t IcsrValue(uint32_t stored) const;
  // The pending, enabled exception of highest priority whose group priority
  // is below `below` (a lower value), or 0.
  int HighestPending(int below) const;

  // One bit per exception number, so that the pending ones are found by
  // scanning words rather than every slot: the core asks on every block.
  class ExceptionBits {
   public:
    static constexpr int kWords = (kExceptionCount + 31) / 32;
    bool Test(int e) const { return (words_[e / 32] >> (e % 32)) & 1; }
    void Set(int e, bool on) {
      const uint32_t bit = 1u << (e % 32);
      words_[e / 32] = on ? words_[e / 32] | bit : words_[e / 32] & ~bit;
    }
    uint32_t Word(int w) const { return words_[w]; }
    // The 32 bits from exception `first` on (exceptions past the last read 0).
    uint32_t BitsFrom(int first) const {
      const int w = first / 32, s = first % 32;
      const uint64_t lo = words_[w], hi = w + 1 < kWords ? words_[w + 1] : 0;
      return static_cast<uint32_t>(((hi << 32) | lo) >> s);
    }
    bool Any() const {
      uint32_t any = 0;
      for (uint32_t v : words_) any |= v;
      return any != 0;
    }
    void Clear() { words_.fill(0); }

   private:
    std::array<uint32_t, kWords> words_{};
  };
  // The exceptions that may be taken when pending: the system ones always,
  // the interrupts while enabled.
  uint32_t EnabledWord(int w) const;
  // The tables the core's questions read, set again when what they are
  // worked out from changes: the enabled words (from ISER), and each
  // exception's priority and group priority (from the priorities and
  // PRIGROUP).
  void EnablesChanged();
  void PrioritiesChanged();

  ExceptionBits pending_;
  ExceptionBits was_pending_;  // at the last Changed()
  uint64_t pend_events_ = 0;
  std::array<bool, kExceptionCount> active_{};
  std::vector<ActiveException> active_stack_;  // innermost last
  std::array<bool, kIrqCount> line_{};
  std::array<uint8_t, kExceptionCount> priority_{};  // configurable ones, top nibble
  std::array<uint32_t, 3> iser_{};
  std::array<uint32_t, ExceptionBits::kWords> enabled_{};
  std::array<int16_t, kExceptionCount> signed_priority_{}, group_priority_{};
  bool pending_count_hint_ = false;
  // The last TakeablePending answer and what it was asked with: the core
  // asks at a block boundary whether to stop for an exception, then which
  // to take, with nothing changed in between. `state_` counts the changes
  // of what an answer depends on (pending, enabled, active, priorities,
  // grouping).
  uint64_t state_ = 0;
  struct Decision {
    uint64_t state = UINT64_MAX;
    uint32_t primask = 0, basepri = 0, faultmask = 0;
    int exception = 0;
  };
  mutable Decision decided_;
  uint32_t prigroup_ = 0;
  bool reset_requested_ = false;
  // The table's stored values the core's exception model reads and sets.
  uint32_t &vtor_, &cpacr_, &scr_, &shcsr_enables_, &cfsr_, &hfsr_, &bfar_;
};

}  // namespace lockin::board
