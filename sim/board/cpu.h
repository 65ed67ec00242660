// The Cortex-M4 core: unicorn runs the instructions (engine.h); this class
// puts together what unicorn 2.0 lacks for a whole microcontroller: the
// exception model (exceptions.h; faults escalate to HardFault, EPSR.T
// cleared by an even vector or branch target, execute-never regions, the
// CPACR check of FP instructions), WFE and WFI with the event register, time (timing.h: a core-cycle count from
// the cycle model, charged per translated block), the idle skipper
// (idle_skipper.h), and run control for tools and a debugger.
//
// It runs until the next due event at block granularity: an interrupt that
// becomes pending during a block is taken at the next block boundary. An
// exception pending at a return is taken as the return and a full entry
// (no tail-chain).
//
// Run control, one API for tools, tests and the GDB server (see also
// Board::PeekMemory and PokeMemory, the debugger's memory path):
// - Run(limits) runs until a cycle, a PC (until_pc), a predicate, or one of
//   the stops below; RunToNextEvent runs until the next peripheral event has
//   happened.
// - Breakpoints by address, at most kMaxBreakpoints (InsertBreakpoint,
//   RemoveBreakpoint): the run stops before the instruction there executes
//   (kBreakpoint). A run or step that starts on a breakpoint executes that
//   instruction first.
// - Watchpoints on an address range for reads, writes or both, at most
//   kMaxWatchpoints, as GDB on Arm expects them: the run stops before the
//   load or store whose data access touches the range (kWatchpoint; LastHit
//   says which access and which watchpoint), and GDB steps over the
//   instruction itself. A range past the top of the address space ends at
//   the top.
// - Step() executes exactly one instruction and fires the events due in its
//   cycles (kStepped). An interrupt is taken where a run would take it, at
//   a block boundary: the step that takes it is its entry alone, and stops
//   at the handler's first instruction; a fault or SVC of the stepped
//   instruction is entered within its step. An IT instruction runs with
//   the instructions it makes conditional (the engine does not stop inside
//   an IT block).
// - Halt() stops a run from outside, from any thread (kHalted): an atomic
//   flag checked at each block boundary. A halt asked for while nothing
//   runs stops the next run before its first block. SetHaltPoll asks a
//   function, at most once per so many cycles, whether to halt (a
//   debugger's break-in).
// - SetCatchFaults(true): a fault the image takes stops the run at its
//   handler's first instruction (kFault; LastHit says which fault).
// - ReadRegister and WriteRegister by CoreRegister, numbered as the GDB
//   server numbers them; a write of the value a register holds changes
//   nothing, and xPSR's T bit is the core's EPSR.T.
// While the core is stopped, simulated time stands still. With no
// breakpoint, watchpoint or step the engine runs exactly as without run
// control: the same blocks, the same cycle accounting, the same figures.
// A breakpoint hooks its own instruction and a step the one it ends
// before; only the translations holding those are made again, and the
// idle skipper stays on. Watchpoints hook every instruction and turn the
// skipper off.
#pragma once

#include <unicorn/unicorn.h>

#include <atomic>
#include <deque>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cycle_model.h"
#include "engine.h"
#include "exceptions.h"
#include "idle_skipper.h"
#include "memory_map.h"
#include "timing.h"

namespace lockin::board {

class Machine;

// The board side of the bus: register accesses that the CPU forwards.
class BusHost {
 public:
  virtual ~BusHost() = default;
  virtual uint32_t BusRead(uint32_t address, unsigned size, uint32_t pc, uint64_t cycle) = 0;
  virtual void BusWrite(uint32_t address, unsigned size, uint32_t value, uint32_t pc,
                        uint64_t cycle) = 0;
  // An access the memory map rejects (a bus fault).
  virtual void InvalidAccess(uint32_t address, uint32_t pc, bool write, bool fetch) = 0;
  // For the idle skipper, without side effects: the word a read at
  // `address` would see now, when the read is stable and reaches its
  // register; whether a word write of `value` there would change nothing.
  virtual bool PeekStable(uint32_t /*address*/, uint32_t* /*word*/) const { return false; }
  virtual bool WriteWouldChangeNothing(uint32_t /*address*/, uint32_t /*value*/) const {
    return false;
  }
};

enum class StopReason {
  kCycleLimit,     // reached the cycle limit (the end of the limits)
  kReachedPc,      // reached RunLimits::until_pc
  kPredicate,      // RunLimits::stop returned true
  kEvent,          // RunToNextEvent: the event happened
  kBreakpoint,     // at a breakpoint, before its instruction
  kWatchpoint,     // before a watched access (LastHit)
  kStepped,       // Step: one instruction ran (and an exception it took was entered)
  kHalted,         // Halt() from outside
  kFault,    // a fault taken with SetCatchFaults(true): at its handler
  kProblem,        // an unmodelled or invalid access, or an unsupported feature
  kLockup,         // a fault while in HardFault or NMI
  kFaultStorm,     // the same fault over and over: its handler returns into it
  kAsleep,         // WFE with nothing left that could wake the core
  kResetRequest,   // AIRCR.SYSRESETREQ
  kEngineError,    // unicorn refused to go on
};

const char* Describe(StopReason reason);

struct RunLimits {
  uint64_t max_cycle = UINT64_MAX;
  uint32_t until_pc = 0;                // 0: none
  std::function<bool()> stop;           // checked after each event the run stops for
};

// The core registers a debugger reads and writes, in the order (and with
// the numbers) of the GDB server's target description: d0-d15 are the FP
// registers in pairs, d<i> = s<2i+1>:s<2i>.
enum class CoreRegister {
  kR0, kR1, kR2, kR3, kR4, kR5, kR6, kR7, kR8, kR9, kR10, kR11, kR12,
  kSp, kLr, kPc, kXpsr, kMsp, kPsp, kPrimask, kBasepri, kFaultmask, kControl,
  kD0, kD15 = kD0 + 15, kFpscr,
};
inline constexpr int kCoreRegisters = static_cast<int>(CoreRegister::kFpscr) + 1;

class Cpu : private EngineClient {
 public:
  Cpu(Machine& machine, BusHost& bus);
  ~Cpu() override;
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Copies bytes into flash, SRAM or CCM (no bus semantics).
  bool LoadBytes(uint32_t address, const uint8_t* data, size_t size);
  bool ReadMemory(uint32_t address, void* out, size_t size) const {
    return engine_.Read(address, out, size);
  }
  // A write where code may be makes the blocks' costs be decoded again.
  bool WriteMemory(uint32_t address, const void* data, size_t size);
  std::optional<uint32_t> ReadWord(uint32_t address) const { return engine_.ReadWord(address); }

  // Fills SRAM with a pattern so that stack use can be measured afterwards.
  void PaintSram(uint32_t pattern) { engine_.PaintSram(pattern); }
  // Lowest address at or above `floor` whose word differs from the pattern.
  uint32_t LowestTouched(uint32_t floor, uint32_t top, uint32_t pattern) const {
    return engine_.LowestTouched(floor, top, pattern);
  }

  // Core reset: SP and PC from the vector table at the start of flash.
  void Reset();
  StopReason Run(const RunLimits& limits);
  StopReason RunToNextEvent(const RunLimits& limits = {});
  StopReason Step();
  void Halt();

  static constexpr size_t kMaxBreakpoints = 256;
  static constexpr size_t kMaxWatchpoints = 32;
  // False when kMaxBreakpoints are set (or unicorn refuses the hook); a
  // Thumb address (bit 0 set) is the same breakpoint.
  bool InsertBreakpoint(uint32_t address);
  bool RemoveBreakpoint(uint32_t address);  // false: none there
  struct Watchpoint {
    uint32_t address = 0;
    uint32_t length = 0;
    bool read = false;
    bool write = false;
    bool operator==(const Watchpoint&) const = default;
  };
  // False for an empty range or a watchpoint that watches nothing, and when
  // kMaxWatchpoints are set; one set again is one.
  bool InsertWatchpoint(Watchpoint w);
  bool RemoveWatchpoint(Watchpoint w);  // false: none such
  void SetCatchFaults(bool on) { catch_faults_ = on; }
  void SetHaltPoll(std::function<bool()> poll, uint64_t interval);
  // What stopped the last kWatchpoint or kFault run.
  struct DebugHit {
    Watchpoint watch;      // the watchpoint that matched, the access's own kind first
    uint32_t address = 0;  // the lowest watched byte the access touches
    bool write = false;    // the access is a store
    uint32_t pc = 0;       // the instruction about to make it
    int fault = 0;         // the fault's own kind (before any escalation)
    uint32_t cfsr = 0;
  };
  const DebugHit& LastHit() const { return hit_; }

  // The flash interface whose ACR sets the wait states the timing charges.
  void ReadFlashWaitStatesFrom(const Flash& flash) { timing_.ReadWaitStatesFrom(flash); }
  uint64_t Cycles() const { return timing_.Cycles(); }
  uint64_t Instructions() const { return timing_.Instructions(); }
  // Data reads from flash since reset, literals included.
  uint64_t FlashDataReads() const { return timing_.FlashDataReads(); }
  uint32_t Reg(int uc_reg) const { return engine_.Reg(uc_reg); }
  // A register write moves the engine's generation on: what the core,
  // the exception model and the idle skipper keep of the registers goes.
  void SetReg(int uc_reg, uint32_t value) { engine_.SetReg(uc_reg, value); }
  uint32_t Pc() const { return Reg(UC_ARM_REG_PC); }
  // A debugger's view of the registers (see above); a PC write that moves
  // the PC restarts the pipeline there.
  uint64_t ReadRegister(CoreRegister r) const;
  void WriteRegister(CoreRegister r, uint64_t value);
  uint32_t CurrentException() const { return exceptions_.Current(); }
  // Fault exceptions taken since reset (HardFault, MemManage, BusFault,
  // UsageFault, whatever the handler does with them).
  uint64_t FaultsTaken() const { return exceptions_.FaultsTaken(); }
  bool Sleeping() const { return sleep_ != Sleep::kAwake; }

  // Entries of every exception, in order. ClearExceptionPasses forgets those
  // that have returned; the open ones stay, to be completed on return.
  const std::vector<ExceptionPass>& ExceptionPasses() const { return exceptions_.Passes(); }
  void ClearExceptionPasses() { exceptions_.ClearPasses(); }
  // Off: passes are forgotten once every exception has returned, so a long
  // run keeps none (Machine::on_exception_return still sees each).
  void SetKeepExceptionPasses(bool keep) { exceptions_.SetKeepPasses(keep); }
  uint64_t IdlePassesSkipped() const { return idle_.PassesSkipped(); }
  uint64_t IdlePassesRun() const { return idle_.PassesRun(); }
  uint64_t IdlePassesReplayed() const { return idle_.PassesReplayed(); }
  // Crossings into and out of the engine since the board was made.
  const Engine::Counts& EngineCounts() const { return engine_.counts(); }
  Engine::LoadHookCounts LoadHookCounts() const { return engine_.load_hook_counts(); }
  // Every so many cycles the load hooks that have not been called since
  // the last time are removed (a block that needs one again hooks it again
  // before it runs); no figure depends on it.
  static constexpr uint64_t kLoadSweepInterval = uint64_t{1} << 22;
  void SetLoadSweepInterval(uint64_t cycles) {
    load_sweep_interval_ = cycles;
    next_load_sweep_ = timing_.Cycles() + cycles;
  }
  void SetIdleSkipping(bool on) { idle_.SetEnabled(on); }
  // How data reads from flash are found (timing.h); a check of the
  // prediction counts what it got wrong.
  void WatchFlashReads(FlashReadWatch watch) {
    timing_.SetFlashReadWatch(watch);
    engine_.SetFlashReadHook(watch != FlashReadWatch::kPredicted);
  }
  uint64_t FlashReadPredictionMisses() const { return timing_.PredictionMisses(); }
  const std::string& FirstFlashReadPredictionMiss() const {
    return timing_.FirstPredictionMiss();
  }

  // Called by the board for each register access of the current pass (idle
  // skipping needs to know that the pass changed nothing).
  void NoteAccess(uint32_t address, uint32_t value, bool write, bool harmless) {
    idle_.NoteAccess(address, value, write, harmless);
  }

 private:
  enum class Action {
    kNone,
    kTakeException,
    kExceptionReturn,
    kSvc,
    kFault,
    kStopBeforeFp,
    kWaitForEvent,      // WFE executed; the PC is past it
    kWaitForInterrupt,  // WFI executed; the PC is past it
    kYield,             // YIELD executed: nothing to do
  };
  // Why the instruction hook stopped the engine.
  enum class HookStop { kNone, kBreakpoint, kWatchBefore, kStep };

  // EngineClient.
  void OnBlock(uint32_t address, uint32_t size) override;
  uint64_t OnMmioRead(uint32_t address, unsigned size) override;
  void OnMmioWrite(uint32_t address, unsigned size, uint64_t value) override;
  void OnFlashRead(uint32_t address) override;
  void OnLoadRuns(uint32_t address) override;
  bool OnInvalidMemory(uc_mem_type type, uint32_t address) override;
  void OnInterrupt(uint32_t number) override;
  bool OnInvalidInstruction() override;
  void OnInstruction(uint32_t address, bool every) override;

  void LocateAccess(uint32_t address, bool write, uint32_t* pc, uint64_t* cycle) {
    timing_.LocateAccess(address, write, pc, cycle);
  }
  // Stops the engine from its callbacks; later hooks of the same run do nothing.
  void StopEngine();
  // Stops the engine from a block's callback, before the block runs.
  void StopAtBlock(uint32_t address);
  // At a block's boundary, before it is looked up: whether the run stops
  // or an interrupt is taken here (the engine told so).
  bool StoppedAtBoundary(uint32_t address, uint64_t entry);
  // Whether the block can run now: false when the engine stops before it
  // (an FP instruction that faults, loads that must be hooked first).
  bool ReadyToRun(uint32_t address, TimedBlock& block);
  // After the engine returns: the stop a debug hook asked for, if any.
  std::optional<StopReason> DebugStop();
  // Handles what the engine stopped for; a stop reason when the run ends.
  std::optional<StopReason> TakeAction(Action action);
  // What the run does between two engine runs, from handling action_ to
  // the next start: a stop reason ends the run; else the engine starts at
  // `pc`, or (neither) the loop looks again.
  struct Next {
    std::optional<StopReason> stop;
    bool start = false;
    uint32_t pc = 0;
    // The engine runs only up to the FP instruction at `before_fp` (not 0),
    // which faults if CPACR is still closed then.
    uint32_t before_fp = 0;
  };
  Next Resume();
  // That run, from the loop (never from inside Resume): a stop reason when
  // the run ends.
  std::optional<StopReason> RunBeforeFp(uint32_t pc, uint32_t fp_pc);
  // An exception return or an interrupt taken at a block boundary is
  // handled inside the callback that met it, as the loop would handle it,
  // and the engine goes on without a new start (each start costs unicorn
  // more than the whole entry) unless something the loop does between
  // starts is asked for.
  bool CanResumeInEngine() const;
  // `pc`: where the engine stopped, as it would read once stopped.
  void ResumeInEngine(uint32_t pc);
  // A fault raised by an action: false when the run must stop (FaultStop).
  bool Fault(int kind, uint32_t cfsr_bits, uint32_t return_address, uint32_t address = 0);
  StopReason FaultStop() const {
    return exceptions_.LockedUp() ? StopReason::kLockup : StopReason::kFaultStorm;
  }
  // The hint instruction (WFE, YIELD) whose execution the engine stopped
  // on, ending just before `pc`; false for anything else.
  bool IsHintBefore(uint32_t pc, Hint hint) const;
  bool EventRegister() const;
  void ClearEventRegister();
  // Whether a sleeping core wakes now (WFE consumes the event that woke it).
  bool WakeUp();
  // The masks as they are now, read only when not known.
  const Engine::Masks& Masks() {
    return exceptions_.Masks();
  }
  // The pending exception that could pre-empt now, or 0.
  int TakeablePending();
  // The next cycle a sleep must wake at to look again: the next peripheral
  // event or the debugger's halt poll.
  uint64_t NextDeadline() const;
  // How a step ends, once its instruction ran: on a breakpoint, at it.
  StopReason StepEnd() const {
    return breakpoints_.contains(Pc()) ? StopReason::kBreakpoint : StopReason::kStepped;
  }
  // The hook on every instruction is on while a watchpoint needs it;
  // breakpoints and steps hook their own instructions.
  void UpdateDebugHooks();
  // For a step's block, before anything of it is planned: the instruction
  // the step ends before (0: the block ends with the step's own
  // instruction or the IT block it opens). False when that instruction has
  // no hook yet: the block must be translated again with one.
  bool PrepareStep(const BlockCost& block);
  // Instruction hooks: those of breakpoints, and a few kept from steps and
  // removed breakpoints (called, they stop nothing), so that a debugger
  // that removes its breakpoints at each stop, steps over one and puts them
  // back makes nothing be translated again. Only between engine runs.
  void HookInstruction(uint32_t address);
  void KeepHook(uint32_t address);
  // Whether the idle skipper may look at the blocks: not while a step or
  // a watchpoint looks at every instruction. Breakpoints leave it on: a
  // pass is proven idle by running it, which a breakpoint in it stops, and
  // the passes kept from before are forgotten when one is set.
  bool SkipsIdle() const { return !every_hook_ && !stepping_; }
  bool Debugging() const {
    return !breakpoints_.empty() || !watches_.empty() || stepping_;
  }
  // Asks the halt poll when it is due; true when the run is to halt.
  bool HaltPolled();
  // A watchpoint on the load or store at `address`, about to run: kept in
  // hit_.
  bool WatchedBefore(uint32_t address);

  Machine& machine_;
  BusHost& bus_;
  // The event register (SEV, exception entry and return set it) and the
  // sleep of WFE or WFI.
  bool event_register_ = false;
  uint64_t pend_events_seen_ = 0;
  enum class Sleep { kAwake, kWfe, kWfi } sleep_ = Sleep::kAwake;
  // The engine runs WFI as a no-op that ends its block: the address after a
  // WFI that has just run, or 0.
  uint32_t after_wfi_ = 0;
  Engine engine_;
  Timing timing_;
  IdleSkipper idle_;
  ExceptionModel exceptions_;

  RunLimits limits_;
  Action action_ = Action::kNone;
  uint32_t action_pc_ = 0;
  int fault_kind_ = 0;
  uint32_t fault_cfsr_ = 0;
  uint32_t fault_address_ = 0;
  bool fault_taken_ = false;  // since the last check, for fault catching

  // Run control.
  std::atomic<bool> halt_requested_{false};
  std::set<uint32_t> breakpoints_;
  // Hooks kept for nothing but speed, oldest first.
  std::deque<uint32_t> kept_hooks_;
  static constexpr size_t kKeptHooks = 8;
  // Watchpoints translate every block with a call before each instruction.
  bool every_hook_ = false;
  // A step's instruction ran: the next block boundary stops the engine.
  bool stop_at_block_ = false;
  std::vector<Watchpoint> watches_;
  // Where the last watchpoint stopped the run, and that place for the run
  // now: its first instruction makes the access it stopped before.
  std::optional<uint32_t> watch_stop_pc_, watch_exempt_pc_;
  bool stepping_ = false;
  bool step_ran_ = false;          // the step's instruction runs (or took its exception)
  uint32_t step_successor_ = 0;    // the step ends before this instruction
  std::optional<uint32_t> step_hook_;  // to hook before the step's block runs again
  uint32_t resume_pc_ = UINT32_MAX;  // a breakpoint here is passed once
  HookStop hook_stop_ = HookStop::kNone;
  bool first_instruction_ = false;       // no instruction of this run has been hooked yet
  bool stopping_ = false;                // the engine has been told to stop
  std::optional<StopReason> stop_in_engine_;  // reached by ResumeInEngine
  std::optional<uint32_t> restart_at_;       // a block to translate and run again
  bool sweep_load_hooks_ = false;             // before that restart
  uint64_t load_sweep_interval_ = kLoadSweepInterval;
  uint64_t next_load_sweep_ = kLoadSweepInterval;
  // SP and CONTROL as read where the engine stopped for an exception
  // return, with the EXC_RETURN value, at generation return_at_.
  std::optional<ExceptionModel::ReturnRegisters> return_at_stop_;
  uint64_t return_at_ = 0;
  // The sleep of WFE (unless an event is pending) or WFI.
  void Wait(bool wfi);
  bool catch_faults_ = false;
  DebugHit hit_;
  std::function<bool()> halt_poll_;
  uint64_t halt_poll_interval_ = 0;
  uint64_t next_halt_poll_ = 0;
};

}  // namespace lockin::board
