#include "cpu.h"

#include <algorithm>
#include <string>
#include <utility>

#include "machine.h"
#include "nvic_scb.h"

namespace lockin::board {

namespace {

// QEMU's exception numbers as unicorn reports them to the interrupt hook.
constexpr uint32_t kExcpSwi = 2;
constexpr uint32_t kExcpPrefetchAbort = 3;
constexpr uint32_t kExcpBkpt = 7;
constexpr uint32_t kExcpExceptionExit = 8;
constexpr uint32_t kExcpInvState = 10;
constexpr uint32_t kExcpNoCoprocessor = 17;

constexpr uint32_t kResetXpsr = kXpsrThumb;
constexpr uint32_t kResetLr = 0xFFFFFFFFu;
constexpr uint32_t kCpsrThumb = 1u << 5;  // the engine's own Thumb state

// The default memory map's execute-never regions: peripherals, external
// devices, and the private peripheral bus and vendor system region.
bool IsExecuteNever(uint32_t address) {
  return address - kPeripheralBase < kPeripheralSize || address >= 0xA0000000u;
}

}  // namespace

const char* Describe(StopReason reason) {
  switch (reason) {
    case StopReason::kCycleLimit: return "cycle limit";
    case StopReason::kReachedPc: return "reached the stop address";
    case StopReason::kPredicate: return "stop condition met";
    case StopReason::kEvent: return "a peripheral event happened";
    case StopReason::kBreakpoint: return "breakpoint";
    case StopReason::kWatchpoint: return "watchpoint";
    case StopReason::kStepped: return "one instruction stepped";
    case StopReason::kHalted: return "halted from outside";
    case StopReason::kFault: return "fault caught at its handler";
    case StopReason::kProblem: return "unmodelled or invalid access";
    case StopReason::kLockup: return "core lockup (a fault in HardFault or NMI)";
    case StopReason::kFaultStorm:
      return "fault storm (the same fault again and again: its handler returns to the faulting "
             "instruction)";
    case StopReason::kAsleep: return "asleep in WFE with nothing left to wake the core";
    case StopReason::kResetRequest: return "system reset requested";
    case StopReason::kEngineError: return "emulator error";
  }
  return "?";
}

Cpu::Cpu(Machine& machine, BusHost& bus)
    : machine_(machine),
      bus_(bus),
      engine_(*this),
      timing_(engine_),
      idle_(machine, engine_, timing_, bus_),
      exceptions_(machine, engine_, timing_, event_register_) {}

Cpu::~Cpu() = default;

bool Cpu::LoadBytes(uint32_t address, const uint8_t* data, size_t size) {
  // New code: the engine's generation tells the costs and the kept idle
  // passes to go.
  return engine_.LoadBytes(address, data, size);
}

bool Cpu::WriteMemory(uint32_t address, const void* data, size_t size) {
  return engine_.Write(address, data, size);
}

void Cpu::Reset() {
  // Registers to their reset values: thread mode, MSP, no FP context.
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) SetReg(r, 0);
  SetReg(UC_ARM_REG_CONTROL, 0);
  SetReg(UC_ARM_REG_PRIMASK, 0);
  SetReg(UC_ARM_REG_BASEPRI, 0);
  SetReg(UC_ARM_REG_XPSR, kResetXpsr);
  SetReg(UC_ARM_REG_LR, kResetLr);
  // No image (a board before Load): the vector table reads as erased flash,
  // whose reads cannot fail; a failure would be kept as the engine's error.
  SetReg(UC_ARM_REG_SP, engine_.ReadWord(kFlashBase).value_or(0) & ~3u);
  const uint32_t entry = engine_.ReadWord(kFlashBase + 4).value_or(0);
  SetReg(UC_ARM_REG_PC, entry & ~1u);
  timing_.Reset();
  action_ = Action::kNone;
  exceptions_.Reset();
  exceptions_.SetThumbClear(!(entry & 1));
  event_register_ = false;
  pend_events_seen_ = machine_.nvic ? machine_.nvic->PendEvents() : 0;
  sleep_ = Sleep::kAwake;
  after_wfi_ = 0;
  idle_.Reset();
  hook_stop_ = HookStop::kNone;
  watch_stop_pc_.reset();
  fault_taken_ = false;
  next_load_sweep_ = load_sweep_interval_;
}

void Cpu::StopEngine() {
  stopping_ = true;
  engine_.Stop();
}

void Cpu::StopAtBlock(uint32_t address) {
  stopping_ = true;
  engine_.StopAt(address);
}

void Cpu::OnBlock(uint32_t address, uint32_t size) {
  // The block before has run to its end, with the flash reads predicted.
  timing_.SettleFlashReads(UINT32_MAX);
  if (after_wfi_ != 0) {
    // The block after a WFI: the core sleeps before it.
    const bool slept = address == after_wfi_;
    after_wfi_ = 0;
    if (slept) {
      action_ = Action::kWaitForInterrupt;
      StopAtBlock(address);
      return;
    }
  }
  const uint64_t entry = timing_.EntryCycle(address);
  machine_.events.RunUntil(entry);
  machine_.now = entry;  // after the events, which set it to their own cycles
  if (StoppedAtBoundary(address, entry)) return;
  TimedBlock& block = timing_.Lookup(address, size);
  if (!ReadyToRun(address, block)) return;
  // The block runs: charge it.
  // FP instructions write S0-S15, FPSCR and CONTROL.FPCA; CPS and MSR
  // the masks and CONTROL.
  if (block.fp_instruction_index != UINT32_MAX || block.writes_masks) engine_.NoteGuestWrites();
  if (block.sends_event) event_register_ = true;  // SEV
  if (block.ends_in_wfi) after_wfi_ = block.fall_through;
  timing_.Enter(block, entry);
  // Inside a handler too (a fault handler's endless loop), unless a debugger
  // polls for break-ins: those must land within the poll interval, and a
  // handler's loop may have no event to end its skip.
  if (idle_.Enabled() && (exceptions_.InThreadMode() || !halt_poll_) && SkipsIdle()) {
    idle_.AtBlock(address, block, limits_.max_cycle);
  }
  timing_.Charge(address, block);
}

inline bool Cpu::StoppedAtBoundary(uint32_t address, uint64_t entry) {
  if (machine_.stop_requested) {
    timing_.EndBlock();
    StopAtBlock(address);
    return true;
  }
  // Interrupts are taken between the engine's blocks; the rest of a block
  // a debug stop cut short is no new block, so that they come when they
  // would without the stop.
  if (!timing_.ResumesInside(address) && machine_.nvic->AnyPending() && TakeablePending() != 0) {
    action_ = Action::kTakeException;
    if (CanResumeInEngine()) {
      ResumeInEngine(address);
    } else {
      StopAtBlock(address);
    }
    return true;
  }
  // The cycle limit, a halt or a watched access stops here, after the
  // interrupt check: an interrupt due now is taken just as it would be
  // without the stop (before the refill a stop here charges), and the run
  // stops after its entry.
  if (entry >= limits_.max_cycle || halt_requested_.load(std::memory_order_relaxed) ||
      stop_at_block_ || HaltPolled()) {
    timing_.StopAtEntry(entry);
    timing_.EndBlock();
    StopAtBlock(address);
    return true;
  }
  if (entry >= next_load_sweep_) {
    // The load hooks not called since the last sweep go, between two
    // engine runs, where their translations can be dropped; the run goes
    // on from this block's boundary, as for new hooks below.
    next_load_sweep_ = entry + load_sweep_interval_;
    if (engine_.AnyLoadHookIdle()) {
      sweep_load_hooks_ = true;
      restart_at_ = address;
      StopAtBlock(address);
      return true;
    }
    engine_.SweepLoadHooks();  // all in use: a new period begins
  }
  return false;
}

inline bool Cpu::ReadyToRun(uint32_t address, TimedBlock& block) {
  if (block.fp_instruction_index != UINT32_MAX && !machine_.nvic->FpAccessAllowed()) {
    // The core would fault on the FP instruction (NOCP); run up to it first.
    action_ = Action::kStopBeforeFp;
    action_pc_ = block.instructions[block.fp_instruction_index].address;
    StopAtBlock(address);
    return false;
  }
  if (stepping_ && !step_ran_ && !PrepareStep(block)) {
    // A step's instruction hooked first, before anything of the block is
    // planned (a plan made and then dropped would be charged).
  } else if (!timing_.PlanFlashReads(block)) {
    // Loads whose address only the registers tell are seen as they run:
    // hook them, and run this block again, translated with the hooks, from
    // a new start (once per block).
    std::vector<uint32_t> loads;
    for (const uint32_t i : block.flash_loads) {
      if (block.WhenRun(i)) loads.push_back(block.instructions[i].address);
    }
    block.run.load_hooks_set = true;
    engine_.HookLoads(loads);
  } else {
    // The block runs; a step's instruction with it, and the next block
    // boundary ends the step.
    if (stepping_ && !step_ran_) step_ran_ = stop_at_block_ = true;
    return true;
  }
  timing_.LookUpAgain();
  restart_at_ = address;
  StopAtBlock(address);
  return false;
}

void Cpu::OnFlashRead(uint32_t address) { timing_.FlashRead(address); }

void Cpu::OnLoadRuns(uint32_t address) {
  if (!stopping_) timing_.LoadRuns(address);
}

uint64_t Cpu::OnMmioRead(uint32_t address, unsigned size) {
  uint32_t pc;
  uint64_t cycle;
  LocateAccess(address, false, &pc, &cycle);
  const uint32_t v = bus_.BusRead(address, size, pc, cycle);
  if (machine_.stop_requested) StopEngine();
  return v;
}

void Cpu::OnMmioWrite(uint32_t address, unsigned size, uint64_t value) {
  uint32_t pc;
  uint64_t cycle;
  LocateAccess(address, true, &pc, &cycle);
  bus_.BusWrite(address, size, static_cast<uint32_t>(value), pc, cycle);
  if (machine_.stop_requested) StopEngine();
}

bool Cpu::OnInvalidMemory(uc_mem_type type, uint32_t address) {
  const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
  const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  uint32_t pc = address;
  uint64_t cycle = timing_.Cycles();
  if (!fetch) {
    LocateAccess(address, write, &pc, &cycle);
    timing_.SettleFlashReadsBefore(pc);  // the access did not complete
  }
  bus_.InvalidAccess(address, pc, write, fetch);
  action_ = Action::kFault;
  fault_kind_ = kExcBusFault;
  fault_cfsr_ = fetch ? kCfsrInstructionBusError : (kCfsrPreciseBusError | kCfsrBusFaultAddressValid);
  fault_address_ = address;
  action_pc_ = pc;
  return false;
}

void Cpu::OnInterrupt(uint32_t number) {
  if (number == kExcpExceptionExit) {
    // The return needs SP and CONTROL as well as the EXC_RETURN value in
    // the PC: one engine call for the three.
    static constexpr int kIds[] = {UC_ARM_REG_PC, UC_ARM_REG_SP, UC_ARM_REG_CONTROL};
    uint32_t v[3] = {};
    const bool read = engine_.ReadRegs(kIds, v, 3);
    return_at_stop_ = read ? std::optional(ExceptionModel::ReturnRegisters{v[1], v[2]}) : std::nullopt;
    return_at_ = engine_.Generation();
    action_pc_ = v[0];
  } else {
    action_pc_ = Pc();
  }
  // A return ends its block; a fault or SVC stops it at the PC.
  if (number == kExcpExceptionExit) {
    timing_.SettleFlashReads(UINT32_MAX);
  } else {
    timing_.SettleFlashReadsBefore(action_pc_);
  }
  switch (number) {
    case kExcpExceptionExit:
      action_ = Action::kExceptionReturn;
      break;
    case kExcpSwi:
      action_ = Action::kSvc;
      break;
    case kExcpBkpt:  // no halting debug: escalates to HardFault
      action_ = Action::kFault;
      fault_kind_ = kExcHardFault;
      fault_cfsr_ = 0;
      break;
    case kExcpNoCoprocessor:
      action_ = Action::kFault;
      fault_kind_ = kExcUsageFault;
      fault_cfsr_ = kCfsrNoCoprocessor;
      break;
    case kExcpPrefetchAbort:  // an instruction fetch the memory map refuses
      action_ = Action::kFault;
      fault_address_ = 0;
      if (IsExecuteNever(action_pc_)) {
        fault_kind_ = kExcMemManage;
        fault_cfsr_ = kCfsrInstructionAccessViolation;
      } else {
        bus_.InvalidAccess(action_pc_, action_pc_, false, true);
        fault_kind_ = kExcBusFault;
        fault_cfsr_ = kCfsrInstructionBusError;
      }
      break;
    case kExcpInvState:
    default:
      action_ = Action::kFault;
      fault_kind_ = kExcUsageFault;
      fault_cfsr_ = kCfsrInvalidState;
      break;
  }
  if (number == kExcpExceptionExit && CanResumeInEngine()) {
    ResumeInEngine(action_pc_);
  } else {
    StopEngine();
  }
}

bool Cpu::IsHintBefore(uint32_t pc, Hint hint) const {
  uint16_t half[2] = {};
  if (ReadMemory(pc - 2, &half[1], 2) && Decode(pc - 2, half[1], 0).hint == hint) return true;
  if (!ReadMemory(pc - 4, half, 4)) return false;
  const Op wide = Decode(pc - 4, half[0], half[1]);
  return wide.size == 4 && wide.hint == hint;
}

bool Cpu::OnInvalidInstruction() {
  action_ = Action::kFault;
  fault_kind_ = kExcUsageFault;
  fault_cfsr_ = kCfsrUndefinedInstruction;
  action_pc_ = Pc();
  if (!(Reg(UC_ARM_REG_CPSR) & kCpsrThumb)) {
    // A branch to an even address left Thumb state: the engine would decode
    // Arm instructions; the core faults on the first one.
    fault_cfsr_ = kCfsrInvalidState;
    exceptions_.SetThumbClear(true);
  } else if (IsHintBefore(action_pc_, Hint::kWfe)) {
    // The engine stops after WFE and YIELD, which it does not implement.
    action_ = Action::kWaitForEvent;
  } else if (IsHintBefore(action_pc_, Hint::kYield)) {
    action_ = Action::kYield;  // a no-op: go on from the next instruction
  }
  return false;
}

bool Cpu::EventRegister() const {
  return event_register_ || machine_.nvic->PendEvents() != pend_events_seen_;
}

void Cpu::ClearEventRegister() {
  event_register_ = false;
  pend_events_seen_ = machine_.nvic->PendEvents();
}

uint64_t Cpu::NextDeadline() const {
  // A debugger's halt poll is due like an event: a sleep must not pass it.
  const uint64_t poll =
      halt_poll_ ? std::max(next_halt_poll_, timing_.Cycles() + 1) : Events::kNever;
  return std::min(machine_.events.NextCycle(), poll);
}

int Cpu::TakeablePending() {
  const Engine::Masks& m = Masks();
  return machine_.nvic->TakeablePending(m.primask, m.basepri, m.faultmask);
}

bool Cpu::WakeUp() {
  const Engine::Masks m = Masks();
  if (sleep_ == Sleep::kWfi) {
    // WFI wakes for an exception that could pre-empt were PRIMASK clear.
    return machine_.nvic->TakeablePending(0, m.basepri, m.faultmask) != 0;
  }
  if (EventRegister()) {
    ClearEventRegister();
    return true;
  }
  return machine_.nvic->TakeablePending(m.primask, m.basepri, m.faultmask) != 0;
}

bool Cpu::Fault(int kind, uint32_t cfsr_bits, uint32_t return_address, uint32_t address) {
  if (!exceptions_.RaiseFault(kind, cfsr_bits, return_address, address)) return false;
  fault_taken_ = true;
  if (catch_faults_) hit_ = DebugHit{{}, address, false, 0, kind, cfsr_bits};
  if (stepping_) step_ran_ = true;
  return true;
}

std::optional<StopReason> Cpu::TakeAction(Action action) {
  switch (action) {
    case Action::kExceptionReturn: {
      auto known = std::exchange(return_at_stop_, std::nullopt);
      if (return_at_ != engine_.Generation()) known = std::nullopt;
      if (!exceptions_.Return(action_pc_, known ? &*known : nullptr)) {
        if (!Fault(kExcUsageFault, kCfsrInvalidPc, action_pc_)) return FaultStop();
      }
      break;
    }
    case Action::kSvc: {
      const Engine::Masks m = Masks();
      if (machine_.nvic->GroupPriority(kExcSvcall) <
          machine_.nvic->ExecutionPriority(m.primask, m.basepri, m.faultmask)) {
        exceptions_.Enter(kExcSvcall, action_pc_);
        if (stepping_) step_ran_ = true;
      } else if (!Fault(kExcHardFault, 0, action_pc_ - 2)) {
        return FaultStop();
      }
      break;
    }
    case Action::kFault:
      if (!Fault(fault_kind_, fault_cfsr_, action_pc_, fault_address_)) return FaultStop();
      break;
    case Action::kStopBeforeFp:
      // At the FP instruction (Resume runs those before it first): CPACR
      // may have been opened by the instructions before it.
      if (!machine_.nvic->FpAccessAllowed() && !Fault(kExcUsageFault, kCfsrNoCoprocessor, Pc())) {
        return FaultStop();
      }
      break;
    case Action::kWaitForEvent:
    case Action::kWaitForInterrupt:
      Wait(action == Action::kWaitForInterrupt);
      break;
    case Action::kTakeException:
    case Action::kYield:
    case Action::kNone:
      break;
  }
  return std::nullopt;
}

void Cpu::Wait(bool wfi) {
  if (wfi) {
    sleep_ = Sleep::kWfi;
  } else if (EventRegister()) {
    ClearEventRegister();  // WFE completes at once
  } else {
    sleep_ = Sleep::kWfe;
  }
  // A pass through a WFE or WFI is no idle pass: its time is the sleep's.
  idle_.Forget();
}

Cpu::Next Cpu::Resume() {
  if (engine_.Failed()) {
    machine_.Report({Problem::Kind::kUnsupported, Pc(), Pc(), timing_.Cycles(), false,
                     "emulator: " + engine_.Error()});
    engine_.ClearError();
    return {StopReason::kEngineError};
  }
  if (machine_.stop_requested) {
    machine_.stop_requested = false;
    return {StopReason::kProblem};
  }
  if (exceptions_.LockedUp()) return {StopReason::kLockup};
  if (exceptions_.FaultStorm()) return {StopReason::kFaultStorm};
  if (machine_.nvic->ResetRequested()) return {StopReason::kResetRequest};
  if (halt_requested_.exchange(false)) return {StopReason::kHalted};

  const Action action = action_;
  action_ = Action::kNone;
  if (action == Action::kStopBeforeFp && Pc() != action_pc_) {
    return {std::nullopt, true, Pc(), action_pc_};
  }
  if (const std::optional<StopReason> stop = TakeAction(action)) return {stop};
  if (catch_faults_ && fault_taken_) {
    fault_taken_ = false;
    return {StopReason::kFault};
  }
  if (action != Action::kNone && limits_.stop && limits_.stop()) return {StopReason::kPredicate};
  if (machine_.stop_requested) return {};

  machine_.events.RunUntil(timing_.Cycles());
  machine_.now = timing_.Cycles();
  if (sleep_ != Sleep::kAwake && WakeUp()) sleep_ = Sleep::kAwake;
  // A step ends after its instruction, with the events due in its cycles;
  // an exception the next boundary takes is the next step (or the entry
  // a fault or SVC of this instruction made is already done).
  if (stepping_ && step_ran_) return {StepEnd()};
  const bool took = !timing_.ResumesInside(Pc()) && machine_.nvic->AnyPending() &&
                    exceptions_.TakePending();
  if (stepping_ && took) return {StepEnd()};
  if (limits_.stop && limits_.stop()) return {StopReason::kPredicate};
  if (timing_.Cycles() >= limits_.max_cycle) return {StopReason::kCycleLimit};
  if (sleep_ != Sleep::kAwake) {
    // Asleep: time passes to the next event, as in a skipped idle loop.
    const uint64_t next = std::min(NextDeadline(), limits_.max_cycle);
    if (next == Events::kNever) return {StopReason::kAsleep};
    timing_.SleepUntil(next);
    if (HaltPolled()) return {StopReason::kHalted};
    return {};
  }
  const uint32_t pc = Pc();
  if (limits_.until_pc != 0 && pc == limits_.until_pc) return {StopReason::kReachedPc};
  if (exceptions_.ThumbClear()) {
    // EPSR.T is clear: the first instruction faults before it executes.
    if (!Fault(kExcUsageFault, kCfsrInvalidState, pc)) return {FaultStop()};
    return {};
  }
  return {std::nullopt, true, pc};
}

bool Cpu::CanResumeInEngine() const {
  // A run to an address, a debugger's stops and polls, and the sleep after
  // a WFI are left to the run loop's own start.
  return limits_.until_pc == 0 && !Debugging() && !halt_poll_ && after_wfi_ == 0;
}

void Cpu::ResumeInEngine(uint32_t pc) {
  // As the run loop does once the engine has stopped for action_, but from
  // the callback: the engine goes on from the new PC, or stops with the
  // reason kept for the loop to return.
  timing_.EndBlock();
  engine_.HoldPc(pc);
  const Next next = Resume();
  if (next.start) {
    engine_.GoOnFromPc();
    return;
  }
  engine_.StopHoldingPc();
  stop_in_engine_ = next.stop;
  StopEngine();
}

std::optional<StopReason> Cpu::RunBeforeFp(uint32_t pc, uint32_t fp_pc) {
  // The instructions before the FP one run as a block of their own; the
  // engine's translation is dropped before and after, so that no block
  // ends early later.
  engine_.DropTranslations(pc, fp_pc + 4);
  stopping_ = false;
  const uc_err err = engine_.Start(pc, fp_pc);
  engine_.DropTranslations(pc, fp_pc + 4);
  if (hook_stop_ == HookStop::kNone && action_ == Action::kNone) {  // else the loop reports it
    if (err != UC_ERR_OK) return StopReason::kEngineError;
    if (Pc() == fp_pc && !machine_.nvic->FpAccessAllowed()) {
      if (!Fault(kExcUsageFault, kCfsrNoCoprocessor, fp_pc)) return FaultStop();
    } else if (Pc() == fp_pc) {
      // Opened in time: go on from the FP instruction as a block of its own.
      engine_.DropTranslations(fp_pc, fp_pc + 4);
    }
  }
  return DebugStop();
}

StopReason Cpu::Run(const RunLimits& limits) {
  // The instruction hook follows what is set, once per run: steps in a row
  // keep it, and a continue with nothing set runs without it.
  UpdateDebugHooks();
  stop_at_block_ = false;
  watch_exempt_pc_ = std::exchange(watch_stop_pc_, std::nullopt);
  limits_ = limits;
  resume_pc_ = Pc();
  first_instruction_ = true;
  for (;;) {
    // A block to be translated again starts at once: the run is where it
    // was at that block's boundary, which has been handled.
    Next next;
    if (restart_at_ && !engine_.Failed()) {
      if (std::exchange(sweep_load_hooks_, false)) {
        timing_.LoadHooksRemoved(engine_.SweepLoadHooks());
      }
      if (step_hook_) HookInstruction(*std::exchange(step_hook_, std::nullopt));
      engine_.DropTranslations(*restart_at_, *restart_at_ + 2);
      next = {std::nullopt, true, *std::exchange(restart_at_, std::nullopt)};
    } else {
      next = Resume();
    }
    if (next.stop) return *next.stop;
    if (!next.start) continue;
    if (next.before_fp != 0) {
      if (const std::optional<StopReason> stop = RunBeforeFp(next.pc, next.before_fp)) return *stop;
      continue;
    }

    stopping_ = false;
    const uc_err err = engine_.Start(next.pc, limits_.until_pc ? limits_.until_pc : 0);
    const std::optional<StopReason> debug_stop = DebugStop();
    timing_.EndBlock();
    if (after_wfi_ != 0) {
      // The engine stopped right after a WFI.
      if (Pc() == after_wfi_ && action_ == Action::kNone) action_ = Action::kWaitForInterrupt;
      after_wfi_ = 0;
    }
    if (debug_stop) return *debug_stop;
    // A stop that the engine's callbacks reached while going on without a
    // new start, as the loop would have reached it.
    if (stop_in_engine_) return *std::exchange(stop_in_engine_, std::nullopt);
    if (err != UC_ERR_OK && action_ == Action::kNone && !machine_.stop_requested) {
      machine_.Report({Problem::Kind::kUnsupported, Pc(), Pc(), timing_.Cycles(), false,
                       std::string("emulator stopped: ") + uc_strerror(err)});
      return StopReason::kEngineError;
    }
    if (limits_.until_pc != 0 && Pc() == limits_.until_pc && action_ == Action::kNone &&
        !machine_.stop_requested) {
      return StopReason::kReachedPc;
    }
  }
}

}  // namespace lockin::board
