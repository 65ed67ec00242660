// The Cortex-M4 core: unicorn runs the instructions; this class adds what
// unicorn 2.0 lacks for a whole microcontroller — the exception model (entry
// with the stacked frame, the extended FP frame when CONTROL.FPCA is set,
// EXC_RETURN, return on unicorn's exception-exit interrupt), the faults that
// escalate to HardFault (EPSR.T cleared by an even vector or branch target,
// execute-never regions, the CPACR check of FP instructions), WFE with the
// event register, and time: a core-cycle count from the cycle model,
// charged per translated block.
//
// It runs until the next due event at block granularity: an interrupt that
// becomes pending during a block is taken at the next block boundary. An
// exception pending at a return is taken as the return and a full entry
// (no tail-chain).
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "cycle_model.h"

namespace lockin::board {

class Machine;

inline constexpr uint32_t kFlashBase = 0x08000000;
inline constexpr uint32_t kFlashSize = 0x00100000;
inline constexpr uint32_t kSramBase = 0x20000000;
inline constexpr uint32_t kSramSize = 0x00020000;
inline constexpr uint32_t kCcmBase = 0x10000000;
inline constexpr uint32_t kCcmSize = 0x00010000;

// The board side of the bus: register accesses that the CPU forwards.
class BusHost {
 public:
  virtual ~BusHost() = default;
  virtual uint32_t BusRead(uint32_t address, unsigned size, uint32_t pc, uint64_t cycle) = 0;
  virtual void BusWrite(uint32_t address, unsigned size, uint32_t value, uint32_t pc,
                        uint64_t cycle) = 0;
  // An access the memory map rejects (a bus fault).
  virtual void InvalidAccess(uint32_t address, uint32_t pc, bool write, bool fetch) = 0;
};

enum class StopReason {
  kCycleLimit,     // reached the cycle limit
  kReachedPc,      // reached RunLimits::until_pc
  kPredicate,      // RunLimits::stop returned true
  kProblem,        // an unmodelled or invalid access, or an unsupported feature
  kLockup,         // a fault while in HardFault or NMI
  kFaultStorm,     // the same fault over and over: its handler returns into it
  kAsleep,         // WFE with nothing left that could wake the core
  kResetRequest,   // AIRCR.SYSRESETREQ
  kEngineError,    // unicorn refused to go on
  kBreakpoint,     // before the instruction at a debugger's breakpoint
  kWatchpoint,     // before an instruction whose data access a watchpoint covers
  kFault,          // a fault entered its handler, with stopping on faults set
  kStepped,        // Step() ran its instruction or took its exception
  kHalted,         // the halt poll asked the run to stop
};

const char* Describe(StopReason reason);

struct RunLimits {
  uint64_t max_cycle = UINT64_MAX;
  uint32_t until_pc = 0;                // 0: none
  std::function<bool()> stop;           // checked after each event the run stops for
};

// One exception's statistics, for benchmarks: entries and the cost of each
// pass from entry to return.
struct ExceptionPass {
  int exception = 0;
  uint64_t entry_cycle = 0;       // cycle the entry sequence began
  uint64_t return_cycle = 0;      // cycle the return sequence ended
  uint64_t instructions = 0;      // instructions executed in the handler
};

class Cpu {
 public:
  Cpu(Machine& machine, BusHost& bus);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Copies bytes into flash, SRAM or CCM (no bus semantics).
  bool LoadBytes(uint32_t address, const uint8_t* data, size_t size);
  bool ReadMemory(uint32_t address, void* out, size_t size) const;
  bool WriteMemory(uint32_t address, const void* data, size_t size);
  uint32_t ReadWord(uint32_t address) const;

  // Fills SRAM with a pattern so that stack use can be measured afterwards.
  void PaintSram(uint32_t pattern);
  // Lowest address at or above `floor` whose word differs from the pattern.
  uint32_t LowestTouched(uint32_t floor, uint32_t top, uint32_t pattern) const;

  // Core reset: SP and PC from the vector table at the start of flash.
  void Reset();
  StopReason Run(const RunLimits& limits);

  uint64_t Cycles() const { return cycles_; }
  uint64_t Instructions() const { return instructions_; }
  uint32_t Reg(int uc_reg) const;
  void SetReg(int uc_reg, uint32_t value);
  uint32_t Pc() const { return Reg(UC_ARM_REG_PC); }
  // Fault exceptions taken since reset (HardFault, MemManage, BusFault,
  // UsageFault, whatever the handler does with them).
  uint64_t FaultsTaken() const { return faults_taken_; }
  bool Sleeping() const { return sleep_ != Sleep::kAwake; }
  uint32_t CurrentException() const {
    return frames_.empty() ? 0 : static_cast<uint32_t>(frames_.back().exception);
  }

  // Entries of every exception, in order. ClearExceptionPasses forgets those
  // that have returned; the open ones stay, to be completed on return.
  const std::vector<ExceptionPass>& ExceptionPasses() const { return passes_; }
  void ClearExceptionPasses();
  uint64_t IdlePassesSkipped() const { return idle_passes_skipped_; }
  void SetIdleSkipping(bool on) { idle_skipping_ = on; }

  // Run control for a debugger (cpu_debug.cpp). A breakpoint stops a run
  // before the instruction at its address; a watchpoint before the load or
  // store whose data access touches its range, so that the debugger can
  // step over it; either way only the instructions that ran are charged.
  // A run or step that starts on such an instruction runs it.
  struct Watchpoint {
    uint32_t address = 0;
    uint32_t length = 0;
    bool read = false;
    bool write = false;
  };
  // What stopped the last kWatchpoint or kFault run.
  struct DebugHit {
    uint32_t address = 0;  // the data address a watchpoint saw
    bool write = false;
    int fault = 0;         // the fault's own kind (before any escalation)
    uint32_t cfsr = 0;
  };
  void SetBreakpoints(std::vector<uint32_t> addresses);
  void SetWatchpoints(std::vector<Watchpoint> watchpoints);
  void SetStopOnFault(bool on) { stop_on_fault_ = on; }
  // Asked between blocks, at most once per `interval` cycles, whether to
  // halt: true stops the run before the next block (kHalted), which then
  // runs first on the next Run. An empty function polls nothing.
  void SetHaltPoll(std::function<bool()> poll, uint64_t interval);
  const DebugHit& LastHit() const { return hit_; }
  // One instruction with its cycles and the events due in them; when an
  // exception is taken first, its entry is the step (the PC is then the
  // handler's first instruction).
  StopReason Step();
  void OnCode(uint32_t address);  // hook entry

  // Called by the board for each register access of the current pass (idle
  // skipping needs to know that the pass changed nothing).
  void NoteAccess(uint32_t address, uint32_t value, bool write, bool harmless);

  // An MMIO window's context for the engine's callbacks.
  struct Window {
    Cpu* cpu;
    uint32_t base;
  };

  // Hook entry points (public for the C callbacks).
  void OnBlock(uint32_t address, uint32_t size);
  uint64_t OnMmioRead(uint32_t address, unsigned size);
  void OnFlashRead(uint32_t address);
  void OnMmioWrite(uint32_t address, unsigned size, uint64_t value);
  bool OnInvalidMemory(uc_mem_type type, uint32_t address, int size);
  void OnInterrupt(uint32_t number);
  bool OnInvalidInstruction();

 private:
  enum class Action {
    kNone,
    kTakeException,
    kExceptionReturn,
    kSvc,
    kFault,
    kStopBeforeFp,
    kWaitForEvent,  // WFE executed; the PC is past it
    kWaitForInterrupt,  // WFI executed; the PC is past it
    kYield,         // YIELD executed: nothing to do
  };

  const BlockCost& Lookup(uint32_t address, uint32_t size);
  // Index in the current block of the load or store that made an access to
  // `address`, or -1.
  int MatchAccess(uint32_t address, bool write);
  // The bytes a load or store with a base register touches, from the
  // registers as they are before it runs.
  void AccessRange(const Instruction& in, uint32_t* lo, uint32_t* span) const;
  void LocateAccess(uint32_t address, bool write, uint32_t* pc, uint64_t* cycle);
  void EnterException(int exception, uint32_t return_address);
  bool ReturnFromException(uint32_t exc_return);
  // Raises a synchronous fault; false when the run must stop: the core
  // locked up, or the fault is a storm.
  bool RaiseFault(int kind, uint32_t cfsr_bits, uint32_t return_address, uint32_t address = 0);
  bool TakePending();
  StopReason FaultStop() const {
    return locked_up_ ? StopReason::kLockup : StopReason::kFaultStorm;
  }
  // The hint instruction (WFE, YIELD) whose execution the engine stopped
  // on, ending just before `pc`; false for anything else.
  bool IsHintBefore(uint32_t pc, uint16_t hint) const;
  bool EventRegister() const;
  void ClearEventRegister();
  // Whether a sleeping core wakes now (WFE consumes the event that woke it).
  bool WakeUp();
  void StopEngine();
  void ResetIdleProbe();
  void IdleProbeAtBlock(uint32_t address, const BlockCost& block);

  Machine& machine_;
  BusHost& bus_;
  uc_engine* uc_ = nullptr;
  std::vector<uint8_t> flash_, sram_, ccm_;
  std::vector<Window> windows_;

  uint64_t cycles_ = 0;
  uint64_t instructions_ = 0;
  std::unordered_map<uint64_t, std::unique_ptr<BlockCost>> blocks_;

  // The block being executed.
  const BlockCost* current_ = nullptr;
  uint64_t current_entry_cycle_ = 0;
  uint32_t current_first_open_ = 0;  // 1 when the block's first fetch opened a line
  uint32_t match_index_ = 0;
  // Flash data reads of the current block: the wait states they added, and
  // the last reading instruction with its line and the refetch it charged.
  uint64_t current_flash_read_waits_ = 0;
  uint32_t flash_read_index_ = UINT32_MAX;
  uint32_t flash_read_line_ = 0;
  int64_t flash_read_refetch_ = 0;
  // For the branch refill of the previous block.
  bool previous_ends_in_branch_ = false;
  uint32_t previous_fall_through_ = 0;
  uint32_t previous_address_ = 0;
  bool no_refill_ = true;
  uint32_t open_flash_line_ = UINT32_MAX;

  RunLimits limits_;
  Action action_ = Action::kNone;
  uint32_t action_pc_ = 0;
  int fault_kind_ = 0;
  uint32_t fault_cfsr_ = 0;
  uint32_t fault_address_ = 0;

  // One active exception: its pass in passes_ and the instruction count at
  // its entry.
  struct Frame {
    int exception;
    size_t pass;
    uint64_t instruction_start;
  };
  std::vector<Frame> frames_;  // exception nesting, innermost last
  std::vector<ExceptionPass> passes_;
  bool locked_up_ = false;
  // EPSR.T: cleared by a vector or an exception return address with bit 0
  // clear (a branch to one clears the engine's own Thumb state); the next
  // instruction then faults with INVSTATE.
  bool thumb_clear_ = false;
  // The event register, and the sleep of WFE or WFI.
  bool event_register_ = false;
  uint64_t pend_events_seen_ = 0;
  enum class Sleep { kAwake, kWfe, kWfi } sleep_ = Sleep::kAwake;
  // The engine runs WFI as a no-op that ends its block: the address after a
  // WFI that has just run, or 0.
  uint32_t after_wfi_ = 0;
  // Faults: how many were taken, and how often in a row the last one came
  // back unchanged (same kind, status bits and instruction).
  uint64_t faults_taken_ = 0;
  int last_fault_kind_ = 0;
  uint32_t last_fault_cfsr_ = 0;
  uint32_t last_fault_pc_ = 0;
  uint64_t fault_repeats_ = 0;
  bool fault_storm_ = false;
  uint32_t last_return_pc_ = UINT32_MAX;  // where the last exception return went

  // Idle-loop skipping.
  bool idle_skipping_ = true;
  struct IdleProbe {
    uint32_t head = 0;
    bool have_snapshot = false;
    std::array<uint32_t, 16> regs{};
    uint32_t flash_line = 0;
    uint64_t start_cycle = 0;
    uint64_t start_instructions = 0;
    uint32_t blocks = 0;
    uint32_t stores = 0;
    uint32_t harmless_writes = 0;
    uint32_t accesses = 0;
    uint64_t events_fired = 0;
    bool clean = true;
  } probe_;
  uint64_t idle_passes_skipped_ = 0;

  // Debugger run control.
  void UpdateCodeHook();
  // Asks the halt poll when it is due; true (a kHalted stop recorded) when
  // the run is to halt.
  bool HaltPolled();
  // Takes back the charge of the current block's instructions from the one
  // at `address` on, which did not run.
  void StopBefore(uint32_t address);
  std::vector<uint32_t> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  std::vector<uc_hook> code_hooks_;
  uint32_t resume_pc_ = 0;        // the instruction a run starts on: not stopped at
  bool resume_armed_ = false;
  bool stepping_ = false;
  bool stepped_ = false;
  // The last step's instruction was a single load or store that ended at
  // step_end_cycle_; the step running now pipelines after it.
  bool step_previous_single_ = false;
  uint64_t step_end_cycle_ = 0;
  bool step_pipelined_ = false;
  bool stop_on_fault_ = false;
  bool fault_hit_ = false;
  StopReason debug_stop_ = StopReason::kCycleLimit;
  bool debug_stopped_ = false;
  DebugHit hit_;
  uint32_t open_line_before_block_ = UINT32_MAX;
  std::function<bool()> halt_poll_;
  uint64_t halt_poll_interval_ = 0;
  uint64_t next_halt_poll_ = 0;
};

}  // namespace lockin::board
