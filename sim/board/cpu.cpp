#include "cpu.h"

#include <algorithm>
#include <cstring>
#include <string>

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

constexpr uint32_t kXpsrItMask = 0x0600FC00u;
constexpr uint32_t kXpsrAlignBit = 1u << 9;
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kCpsrThumb = 1u << 5;  // the engine's own Thumb state
constexpr uint32_t kControlFpca = 1u << 2;

// A fault that comes back this often in a row, each time after its handler
// returned to the faulting instruction, will come back for ever.
constexpr uint64_t kFaultStormRepeats = 1000;

// Hint encodings: 16-bit, and the 32-bit form's second halfword after 0xF3AF.
constexpr uint16_t kWfe16 = 0xBF20, kWfe32 = 0x8002;
constexpr uint16_t kYield16 = 0xBF10, kYield32 = 0x8001;

// The default memory map's execute-never regions: peripherals, external
// devices, and the private peripheral bus and vendor system region.
bool IsExecuteNever(uint32_t address) {
  return (address >= 0x40000000u && address < 0x60000000u) || address >= 0xA0000000u;
}

// The peripheral and system windows the board serves through MMIO; any
// address inside them that no model claims is reported as unmodelled.
struct Window {
  uint32_t base;
  uint32_t size;
};
constexpr Window kWindows[] = {
    {0x40000000, 0x00100000},  // APB1, APB2, AHB1
    {0x42000000, 0x02000000},  // peripheral bit-band alias
    {0x22000000, 0x02000000},  // SRAM bit-band alias
    {0x50000000, 0x00100000},  // AHB2
    {0xA0000000, 0x00001000},  // FSMC control
    {0xE0000000, 0x00100000},  // private peripheral bus
};

uint64_t MmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto* w = static_cast<Cpu::Window*>(user);
  return w->cpu->OnMmioRead(w->base + static_cast<uint32_t>(offset), size);
}

void MmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* w = static_cast<Cpu::Window*>(user);
  w->cpu->OnMmioWrite(w->base + static_cast<uint32_t>(offset), size, value);
}

void FlashReadHook(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user) {
  static_cast<Cpu*>(user)->OnFlashRead(static_cast<uint32_t>(address));
}

void BlockHook(uc_engine*, uint64_t address, uint32_t size, void* user) {
  static_cast<Cpu*>(user)->OnBlock(static_cast<uint32_t>(address), size);
}

bool InvalidMemoryHook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                       void* user) {
  return static_cast<Cpu*>(user)->OnInvalidMemory(type, static_cast<uint32_t>(address), size);
}

void InterruptHook(uc_engine*, uint32_t number, void* user) {
  static_cast<Cpu*>(user)->OnInterrupt(number);
}

bool InvalidInstructionHook(uc_engine*, void* user) {
  return static_cast<Cpu*>(user)->OnInvalidInstruction();
}

// Unicorn's register id of core register n (R13-R15 are not after R12).
int CoreRegister(int n) {
  if (n < 13) return UC_ARM_REG_R0 + n;
  return n == 13 ? UC_ARM_REG_SP : n == 14 ? UC_ARM_REG_LR : UC_ARM_REG_PC;
}

}  // namespace

const char* Describe(StopReason reason) {
  switch (reason) {
    case StopReason::kCycleLimit: return "cycle limit";
    case StopReason::kReachedPc: return "reached the stop address";
    case StopReason::kPredicate: return "stop condition met";
    case StopReason::kProblem: return "unmodelled or invalid access";
    case StopReason::kLockup: return "core lockup (a fault in HardFault or NMI)";
    case StopReason::kFaultStorm:
      return "fault storm (the same fault again and again: its handler returns to the faulting "
             "instruction)";
    case StopReason::kAsleep: return "asleep in WFE with nothing left to wake the core";
    case StopReason::kResetRequest: return "system reset requested";
    case StopReason::kEngineError: return "emulator error";
    case StopReason::kBreakpoint: return "breakpoint";
    case StopReason::kWatchpoint: return "watchpoint";
    case StopReason::kFault: return "fault";
    case StopReason::kStepped: return "stepped";
    case StopReason::kHalted: return "halted by the debugger";
  }
  return "?";
}

Cpu::Cpu(Machine& machine, BusHost& bus)
    : machine_(machine), bus_(bus), flash_(kFlashSize, 0xFF), sram_(kSramSize), ccm_(kCcmSize) {
  uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_);
  uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4);
  // Flash is also seen at address 0 (boot from main flash).
  uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data());
  uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data());
  uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_.data());
  uc_mem_map_ptr(uc_, kCcmBase, kCcmSize, UC_PROT_READ | UC_PROT_WRITE, ccm_.data());
  windows_.resize(std::size(kWindows));
  for (size_t i = 0; i < std::size(kWindows); ++i) {
    windows_[i] = {this, kWindows[i].base};
    uc_mmio_map(uc_, kWindows[i].base, kWindows[i].size, MmioRead, &windows_[i], MmioWrite,
                &windows_[i]);
  }
  uc_hook h;
  // Blocks only where code can run: flash (and its alias) and SRAM.
  uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(BlockHook), this, 0, kFlashSize - 1);
  uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(BlockHook), this, kFlashBase,
              kFlashBase + kFlashSize - 1);
  uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(BlockHook), this, kSramBase,
              kSramBase + kSramSize - 1);
  // Data reads from flash pay its wait states; the other memories need no hook.
  uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(FlashReadHook), this, 0,
              kFlashSize - 1);
  uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(FlashReadHook), this,
              kFlashBase, kFlashBase + kFlashSize - 1);
  uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
              reinterpret_cast<void*>(InvalidMemoryHook), this, 1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(InterruptHook), this, 1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(InvalidInstructionHook), this,
              1, 0);
}

Cpu::~Cpu() {
  if (uc_) uc_close(uc_);
}

bool Cpu::LoadBytes(uint32_t address, const uint8_t* data, size_t size) {
  auto copy_into = [&](std::vector<uint8_t>& mem, uint32_t base) {
    if (address < base || address + size > base + mem.size()) return false;
    std::memcpy(mem.data() + (address - base), data, size);
    return true;
  };
  const bool ok = copy_into(flash_, kFlashBase) || copy_into(sram_, kSramBase) ||
                  copy_into(ccm_, kCcmBase);
  if (ok) {
    // New code: forget the costs and the engine's translations of it.
    blocks_.clear();
    uc_ctl_remove_cache(uc_, address, address + size);
  }
  return ok;
}

bool Cpu::ReadMemory(uint32_t address, void* out, size_t size) const {
  return uc_mem_read(uc_, address, out, size) == UC_ERR_OK;
}

bool Cpu::WriteMemory(uint32_t address, const void* data, size_t size) {
  return uc_mem_write(uc_, address, data, size) == UC_ERR_OK;
}

uint32_t Cpu::ReadWord(uint32_t address) const {
  uint32_t v = 0;
  ReadMemory(address, &v, 4);
  return v;
}

void Cpu::PaintSram(uint32_t pattern) {
  for (size_t i = 0; i + 4 <= sram_.size(); i += 4) std::memcpy(&sram_[i], &pattern, 4);
}

uint32_t Cpu::LowestTouched(uint32_t floor, uint32_t top, uint32_t pattern) const {
  for (uint32_t a = floor; a < top; a += 4) {
    uint32_t v;
    std::memcpy(&v, &sram_[a - kSramBase], 4);
    if (v != pattern) return a;
  }
  return top;
}

uint32_t Cpu::Reg(int uc_reg) const {
  uint32_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  return v;
}

void Cpu::SetReg(int uc_reg, uint32_t value) { uc_reg_write(uc_, uc_reg, &value); }

void Cpu::Reset() {
  // Registers to their reset values: thread mode, MSP, no FP context.
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) SetReg(r, 0);
  SetReg(UC_ARM_REG_CONTROL, 0);
  SetReg(UC_ARM_REG_PRIMASK, 0);
  SetReg(UC_ARM_REG_BASEPRI, 0);
  SetReg(UC_ARM_REG_XPSR, 0x01000000);
  SetReg(UC_ARM_REG_LR, 0xFFFFFFFF);
  SetReg(UC_ARM_REG_SP, ReadWord(kFlashBase) & ~3u);
  const uint32_t entry = ReadWord(kFlashBase + 4);
  SetReg(UC_ARM_REG_PC, entry & ~1u);
  thumb_clear_ = !(entry & 1);
  event_register_ = false;
  pend_events_seen_ = machine_.nvic ? machine_.nvic->PendEvents() : 0;
  sleep_ = Sleep::kAwake;
  after_wfi_ = 0;
  faults_taken_ = 0;
  last_fault_kind_ = 0;
  fault_repeats_ = 0;
  fault_storm_ = false;
  last_return_pc_ = UINT32_MAX;
  cycles_ = 0;
  instructions_ = 0;
  current_ = nullptr;
  no_refill_ = true;
  open_flash_line_ = UINT32_MAX;
  action_ = Action::kNone;
  frames_.clear();
  passes_.clear();
  locked_up_ = false;
  idle_passes_skipped_ = 0;
  ResetIdleProbe();
}

const BlockCost& Cpu::Lookup(uint32_t address, uint32_t size) {
  const uint64_t key = (static_cast<uint64_t>(address) << 16) | size;
  auto it = blocks_.find(key);
  if (it != blocks_.end()) return *it->second;
  std::vector<uint8_t> code(size + 2);
  uc_mem_read(uc_, address, code.data(), size);
  auto block = std::make_unique<BlockCost>(CostBlock(address, code.data(), size));
  const BlockCost& ref = *block;
  blocks_.emplace(key, std::move(block));
  return ref;
}

void Cpu::StopEngine() { uc_emu_stop(uc_); }

void Cpu::OnBlock(uint32_t address, uint32_t size) {
  if (after_wfi_ != 0) {
    // The block after a WFI: the core sleeps before it.
    const bool slept = address == after_wfi_;
    after_wfi_ = 0;
    if (slept) {
      action_ = Action::kWaitForInterrupt;
      StopEngine();
      return;
    }
  }
  if (HaltPolled()) {
    // Nothing of this block has happened yet: it runs first on the next Run.
    StopEngine();
    return;
  }
  const bool refill = !no_refill_ && previous_ends_in_branch_ && address != previous_fall_through_;
  const uint64_t entry = cycles_ + (refill ? kBranchRefillCycles : 0);
  machine_.now = entry;
  machine_.events.RunUntil(entry);
  if (machine_.stop_requested || entry >= limits_.max_cycle) {
    if (entry >= limits_.max_cycle) {
      cycles_ = entry;  // the refill is charged now, not again on restart
      no_refill_ = true;
    }
    StopEngine();
    return;
  }
  if (machine_.nvic->AnyPending() &&
      machine_.nvic->TakeablePending(Reg(UC_ARM_REG_PRIMASK), Reg(UC_ARM_REG_BASEPRI),
                                     Reg(UC_ARM_REG_FAULTMASK)) != 0) {
    action_ = Action::kTakeException;
    StopEngine();
    return;
  }
  const BlockCost& block = Lookup(address, size);
  if (block.fp_instruction_index != UINT32_MAX && !machine_.nvic->FpAccessAllowed()) {
    // The core would fault on the FP instruction (NOCP); run up to it first.
    action_ = Action::kStopBeforeFp;
    action_pc_ = block.instructions[block.fp_instruction_index].address;
    StopEngine();
    return;
  }

  // The block runs: charge it.
  if (block.sends_event) event_register_ = true;  // SEV
  if (block.ends_in_wfi) after_wfi_ = block.fall_through;
  cycles_ = entry;
  current_ = &block;
  current_entry_cycle_ = entry;
  current_flash_read_waits_ = 0;
  flash_read_index_ = UINT32_MAX;
  flash_read_refetch_ = 0;
  match_index_ = 0;
  if (idle_skipping_ && frames_.empty()) IdleProbeAtBlock(address, block);
  uint64_t cost = block.base_cycles - (step_pipelined_ ? 1 : 0);
  current_first_open_ = 0;
  open_line_before_block_ = open_flash_line_;
  if (block.in_flash) {
    current_first_open_ = open_flash_line_ != block.first_fetch_line ? 1 : 0;
    const uint32_t opens = block.flash_line_opens + current_first_open_;
    cost += static_cast<uint64_t>(opens) * machine_.flash_latency;
    open_flash_line_ = block.last_line;
  }
  cycles_ += cost;
  instructions_ += block.instruction_count;
  previous_ends_in_branch_ = block.ends_in_branch;
  previous_fall_through_ = block.fall_through;
  previous_address_ = address;
  no_refill_ = false;
}

void Cpu::AccessRange(const Instruction& in, uint32_t* lo, uint32_t* span) const {
  const uint32_t base = in.base_reg == 15 ? ((in.address + 4) & ~3u)
                                          : Reg(CoreRegister(in.base_reg));
  *lo = base;
  if (in.index_reg >= 0) {
    *lo += Reg(CoreRegister(in.index_reg)) << in.index_shift;
  } else if (!in.post_indexed) {
    *lo += static_cast<uint32_t>(in.offset);
  }
  *span = 4u * (in.multi_count ? in.multi_count : 1);
  if (in.decrement_before) *lo = base - *span;
}

int Cpu::MatchAccess(uint32_t address, bool write) {
  // The engine does not keep the PC per instruction inside a block; find the
  // load or store of the current block that addresses `address`.
  if (!current_) return -1;
  for (uint32_t i = match_index_; i < current_->instructions.size(); ++i) {
    const Instruction& in = current_->instructions[i];
    if (!(write ? in.is_store : in.is_load) || in.base_reg < 0) continue;
    uint32_t lo, span;
    AccessRange(in, &lo, &span);
    if (address >= lo && address < lo + span) {
      match_index_ = i;
      return static_cast<int>(i);
    }
  }
  return -1;
}

void Cpu::LocateAccess(uint32_t address, bool write, uint32_t* pc, uint64_t* cycle) {
  *pc = current_ ? current_->instructions.empty() ? 0 : current_->instructions[0].address : Pc();
  *cycle = cycles_;
  if (!current_) return;
  *cycle = current_entry_cycle_ + current_flash_read_waits_;
  const int i = MatchAccess(address, write);
  if (i < 0) return;
  *pc = current_->instructions[i].address;
  const uint64_t waits =
      current_->in_flash
          ? static_cast<uint64_t>(current_->prefix_line_opens[i] + current_first_open_) *
                machine_.flash_latency
          : 0;
  *cycle += current_->prefix_cycles[i] + waits;
}

// A data read from flash through a register pointer (PC-relative literals
// are costed with their block). With prefetch and caches off the flash
// interface holds one open 128-bit line for fetches and data alike: a read
// of another line pays the wait states, and so does the next fetch, which
// must open the code line again; the block's own costing assumed that line
// still open.
void Cpu::OnFlashRead(uint32_t address) {
  const uint32_t line = (address | kFlashBase) / kFlashLineBytes;
  const int i = MatchAccess(address, false);
  const uint32_t latency = machine_.flash_latency;
  if (!current_ || !current_->in_flash || i < 0) {
    if (line != open_flash_line_) {
      cycles_ += latency;
      current_flash_read_waits_ += latency;
    }
    open_flash_line_ = line;
    return;
  }
  const Instruction& in = current_->instructions[static_cast<size_t>(i)];
  if (in.literal_address != 0) return;
  const uint32_t code_line = (in.address + in.size - 2) / kFlashLineBytes;
  const bool again = flash_read_index_ == static_cast<uint32_t>(i);
  const uint32_t before = again ? flash_read_line_ : code_line;
  int64_t waits = line != before ? latency : 0;
  if (again) waits -= flash_read_refetch_;  // the refetch follows the last read only
  flash_read_refetch_ = 0;
  if (static_cast<uint32_t>(i) + 1 < current_->instructions.size()) {
    const uint32_t next_line = current_->instructions[i + 1].address / kFlashLineBytes;
    const int64_t refetch =
        (next_line != line ? 1 : 0) - (next_line != code_line ? 1 : 0);
    flash_read_refetch_ = refetch * latency;
    waits += flash_read_refetch_;
  } else {
    open_flash_line_ = line;  // the next block's first fetch meets it
  }
  flash_read_index_ = static_cast<uint32_t>(i);
  flash_read_line_ = line;
  cycles_ = static_cast<uint64_t>(static_cast<int64_t>(cycles_) + waits);
  current_flash_read_waits_ = static_cast<uint64_t>(
      static_cast<int64_t>(current_flash_read_waits_) + waits);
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

bool Cpu::OnInvalidMemory(uc_mem_type type, uint32_t address, int) {
  const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
  const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  uint32_t pc = address;
  uint64_t cycle = cycles_;
  if (!fetch) LocateAccess(address, write, &pc, &cycle);
  bus_.InvalidAccess(address, pc, write, fetch);
  action_ = Action::kFault;
  fault_kind_ = kExcBusFault;
  fault_cfsr_ = fetch ? kCfsrInstructionBusError : (kCfsrPreciseBusError | kCfsrBusFaultAddressValid);
  fault_address_ = address;
  action_pc_ = pc;
  return false;
}

void Cpu::OnInterrupt(uint32_t number) {
  action_pc_ = Pc();
  switch (number) {
    case kExcpExceptionExit:
      action_ = Action::kExceptionReturn;
      break;
    case kExcpSwi:
      action_ = Action::kSvc;
      break;
    case kExcpBkpt:  // no debugger: escalates to HardFault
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
  StopEngine();
}

bool Cpu::IsHintBefore(uint32_t pc, uint16_t hint) const {
  uint16_t hw[2] = {};
  const uint16_t wide = hint == kWfe16 ? kWfe32 : kYield32;
  if (ReadMemory(pc - 2, &hw[1], 2) && hw[1] == hint) return true;
  return ReadMemory(pc - 4, hw, 4) && hw[0] == 0xF3AF && hw[1] == wide;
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
    thumb_clear_ = true;
  } else if (IsHintBefore(action_pc_, kWfe16)) {
    // The engine stops after WFE and YIELD, which it does not implement.
    action_ = Action::kWaitForEvent;
  } else if (IsHintBefore(action_pc_, kYield16)) {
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

bool Cpu::WakeUp() {
  const uint32_t basepri = Reg(UC_ARM_REG_BASEPRI), faultmask = Reg(UC_ARM_REG_FAULTMASK);
  if (sleep_ == Sleep::kWfi) {
    // WFI wakes for an exception that could pre-empt were PRIMASK clear.
    return machine_.nvic->TakeablePending(0, basepri, faultmask) != 0;
  }
  if (EventRegister()) {
    ClearEventRegister();
    return true;
  }
  return machine_.nvic->TakeablePending(Reg(UC_ARM_REG_PRIMASK), basepri, faultmask) != 0;
}

void Cpu::EnterException(int exception, uint32_t return_address) {
  const uint32_t control = Reg(UC_ARM_REG_CONTROL);
  const bool fp_frame = control & kControlFpca;
  const bool from_thread = frames_.empty();
  uint32_t xpsr = Reg(UC_ARM_REG_XPSR);
  uint32_t sp = Reg(UC_ARM_REG_SP);
  const uint32_t frame_bytes = fp_frame ? 0x68 : 0x20;
  uint32_t frame = sp - frame_bytes;
  // T from the model's own EPSR.T: the engine's reads of it between runs
  // are not reliable.
  uint32_t stacked_xpsr = (xpsr & ~kXpsrThumb) | (thumb_clear_ ? 0 : kXpsrThumb);
  if (frame & 4) {  // CCR.STKALIGN: 8-byte aligned frames
    frame -= 4;
    stacked_xpsr |= kXpsrAlignBit;
  }
  uint32_t words[26] = {};
  words[0] = Reg(UC_ARM_REG_R0);
  words[1] = Reg(UC_ARM_REG_R1);
  words[2] = Reg(UC_ARM_REG_R2);
  words[3] = Reg(UC_ARM_REG_R3);
  words[4] = Reg(UC_ARM_REG_R12);
  words[5] = Reg(UC_ARM_REG_LR);
  words[6] = return_address & ~1u;
  words[7] = stacked_xpsr;
  if (fp_frame) {
    for (int i = 0; i < 16; ++i) words[8 + i] = Reg(UC_ARM_REG_S0 + i);
    words[24] = Reg(UC_ARM_REG_FPSCR);
  }
  if (!WriteMemory(frame, words, frame_bytes)) {
    machine_.Report({Problem::Kind::kInvalidAccess, frame, return_address, cycles_, true,
                     "exception entry: the stack pointer does not point at RAM"});
    return;
  }
  SetReg(UC_ARM_REG_SP, frame);
  const uint32_t exc_return = 0xFFFFFFE1u | (fp_frame ? 0 : 0x10u) | (from_thread ? 0x8u : 0);
  SetReg(UC_ARM_REG_LR, exc_return);
  SetReg(UC_ARM_REG_XPSR, (xpsr & ~(kXpsrItMask | 0x1FFu)) | 0x01000000u |
                              static_cast<uint32_t>(exception));
  if (fp_frame) SetReg(UC_ARM_REG_CONTROL, control & ~kControlFpca);
  const uint32_t vector_address = machine_.nvic->Vtor() + 4u * static_cast<uint32_t>(exception);
  const uint32_t handler = ReadWord(vector_address);
  SetReg(UC_ARM_REG_PC, handler & ~1u);
  thumb_clear_ = !(handler & 1);
  event_register_ = true;
  machine_.nvic->Activate(exception);
  ExceptionPass pass;
  pass.exception = exception;
  pass.entry_cycle = cycles_;
  passes_.push_back(pass);
  frames_.push_back({exception, passes_.size() - 1, instructions_});

  cycles_ += kExceptionEntryCycles + (fp_frame ? kFpFrameCycles : 0);
  if (IsFlashAddress(vector_address) || vector_address < kFlashSize) {
    open_flash_line_ = (vector_address | kFlashBase) / kFlashLineBytes;
  }
  no_refill_ = true;
  current_ = nullptr;
  ResetIdleProbe();
}

void Cpu::ClearExceptionPasses() {
  std::vector<ExceptionPass> open;
  for (Frame& f : frames_) {
    open.push_back(passes_[f.pass]);
    f.pass = open.size() - 1;
  }
  passes_ = std::move(open);
}

bool Cpu::ReturnFromException(uint32_t exc_return) {
  if (frames_.empty()) return false;
  const uint32_t frame = Reg(UC_ARM_REG_SP);
  const bool fp_frame = !(exc_return & 0x10);
  const uint32_t frame_bytes = fp_frame ? 0x68 : 0x20;
  uint32_t words[26] = {};
  if (!ReadMemory(frame, words, frame_bytes)) return false;
  const Frame returning = frames_.back();
  frames_.pop_back();
  machine_.nvic->Deactivate(returning.exception);

  SetReg(UC_ARM_REG_R0, words[0]);
  SetReg(UC_ARM_REG_R1, words[1]);
  SetReg(UC_ARM_REG_R2, words[2]);
  SetReg(UC_ARM_REG_R3, words[3]);
  SetReg(UC_ARM_REG_R12, words[4]);
  SetReg(UC_ARM_REG_LR, words[5]);
  if (fp_frame) {
    for (int i = 0; i < 16; ++i) SetReg(UC_ARM_REG_S0 + i, words[8 + i]);
    SetReg(UC_ARM_REG_FPSCR, words[24]);
  }
  const uint32_t stacked_xpsr = words[7];
  uint32_t sp = frame + frame_bytes + ((stacked_xpsr & kXpsrAlignBit) ? 4 : 0);
  SetReg(UC_ARM_REG_SP, sp);
  const uint32_t ipsr = CurrentException();
  SetReg(UC_ARM_REG_XPSR, (stacked_xpsr & ~(kXpsrAlignBit | 0x1FFu)) | ipsr | 0x01000000u);
  const uint32_t control = Reg(UC_ARM_REG_CONTROL);
  SetReg(UC_ARM_REG_CONTROL, fp_frame ? (control | kControlFpca) : (control & ~kControlFpca));
  SetReg(UC_ARM_REG_PC, words[6] & ~1u);
  thumb_clear_ = !(stacked_xpsr & kXpsrThumb);
  last_return_pc_ = words[6] & ~1u;
  event_register_ = true;

  cycles_ += kExceptionReturnCycles + (fp_frame ? kFpFrameCycles : 0);
  ExceptionPass& pass = passes_[returning.pass];
  pass.return_cycle = cycles_;
  pass.instructions = instructions_ - returning.instruction_start;
  no_refill_ = true;
  current_ = nullptr;
  ResetIdleProbe();
  return true;
}

bool Cpu::RaiseFault(int kind, uint32_t cfsr_bits, uint32_t return_address, uint32_t address) {
  const std::string what = DescribeFault(kind, cfsr_bits);
  auto record = [&](const std::string& text) {
    machine_.Record({Problem::Kind::kFault, address ? address : return_address, return_address,
                     cycles_, false, text});
  };
  // A fault while HardFault or NMI is active locks the core up.
  const uint32_t current = CurrentException();
  if (current == kExcHardFault || current == kExcNmi) {
    locked_up_ = true;
    record("core lockup: " + what + " in " + (current == kExcNmi ? "NMI" : "HardFault"));
    return false;
  }
  const bool again = kind == last_fault_kind_ && cfsr_bits == last_fault_cfsr_ &&
                     return_address == last_fault_pc_ && last_return_pc_ == return_address;
  fault_repeats_ = again ? fault_repeats_ + 1 : 1;
  last_fault_kind_ = kind;
  last_fault_cfsr_ = cfsr_bits;
  last_fault_pc_ = return_address;
  if (fault_repeats_ >= kFaultStormRepeats) {
    fault_storm_ = true;  // the stop reason says it; the faults before are listed
    return false;
  }
  int target = kExcHardFault;
  if (kind != kExcHardFault) {
    target = machine_.nvic->EscalateFault(kind, cfsr_bits, Reg(UC_ARM_REG_PRIMASK),
                                          Reg(UC_ARM_REG_BASEPRI), Reg(UC_ARM_REG_FAULTMASK),
                                          address);
  }
  ++faults_taken_;
  record(target == kind ? what : what + ", taken as HardFault");
  EnterException(target, return_address);
  if (stop_on_fault_) {
    fault_hit_ = true;
    hit_ = DebugHit{address, false, kind, cfsr_bits};
  }
  return true;
}

bool Cpu::TakePending() {
  const int e = machine_.nvic->TakeablePending(Reg(UC_ARM_REG_PRIMASK), Reg(UC_ARM_REG_BASEPRI),
                                               Reg(UC_ARM_REG_FAULTMASK));
  if (e == 0) return false;
  EnterException(e, Pc());
  return true;
}

void Cpu::ResetIdleProbe() {
  probe_.head = 0;
  probe_.have_snapshot = false;
}

void Cpu::NoteAccess(uint32_t, uint32_t, bool write, bool harmless) {
  ++probe_.accesses;
  if (!harmless) probe_.clean = false;
  if (write && harmless) ++probe_.harmless_writes;
}

// An idle pass is a loop pass, from a backward-branch target back to it, that
// changed nothing: no stores but register writes that change nothing, no
// read with a side effect or a time-varying value, no FP instruction, and the
// core registers and the open flash line the same at its end as at its
// start. Every later pass is then the same until the next event, so those
// passes are counted instead of run.
void Cpu::IdleProbeAtBlock(uint32_t address, const BlockCost& block) {
  // A taken branch to this block or an earlier one.
  const bool backward = address <= previous_address_ && !no_refill_;
  if (backward && address == probe_.head) {
    const bool clean = probe_.clean && probe_.stores == probe_.harmless_writes &&
                       probe_.blocks < 64 && probe_.events_fired == machine_.events.Fired();
    std::array<uint32_t, 16> regs{};
    if (clean) {
      int ids[16];
      void* ptrs[16];
      for (int i = 0; i < 13; ++i) ids[i] = UC_ARM_REG_R0 + i;
      ids[13] = UC_ARM_REG_SP;
      ids[14] = UC_ARM_REG_LR;
      ids[15] = UC_ARM_REG_XPSR;
      for (int i = 0; i < 16; ++i) ptrs[i] = &regs[i];
      uc_reg_read_batch(uc_, ids, ptrs, 16);
    }
    if (clean && probe_.have_snapshot && regs == probe_.regs &&
        probe_.flash_line == open_flash_line_) {
      const uint64_t pass_cycles = cycles_ - probe_.start_cycle;
      const uint64_t pass_instructions = instructions_ - probe_.start_instructions;
      const uint64_t deadline = std::min(machine_.events.NextCycle(), limits_.max_cycle);
      if (pass_cycles > 0 && deadline > cycles_) {
        const uint64_t passes = (deadline - cycles_) / pass_cycles;
        if (passes > 1) {
          const uint64_t skip = passes - 1;
          cycles_ += skip * pass_cycles;
          instructions_ += skip * pass_instructions;
          current_entry_cycle_ = cycles_;
          machine_.now = cycles_;
          machine_.trace.RecordSkipped(skip * probe_.accesses);
          idle_passes_skipped_ += skip;
        }
      }
    }
    probe_.have_snapshot = clean;
    probe_.regs = regs;
  } else if (backward) {
    probe_.head = address;
    probe_.have_snapshot = false;
  } else if (probe_.head == 0) {
    return;
  } else {
    ++probe_.blocks;
    probe_.stores += block.store_count;
    if (block.fp_instruction_index != UINT32_MAX) probe_.clean = false;
    if (probe_.blocks > 64) probe_.head = 0;
    return;
  }
  // A new pass starts with this block.
  probe_.flash_line = open_flash_line_;
  probe_.start_cycle = cycles_;
  probe_.start_instructions = instructions_;
  probe_.blocks = 1;
  probe_.stores = block.store_count;
  probe_.harmless_writes = 0;
  probe_.accesses = 0;
  probe_.events_fired = machine_.events.Fired();
  probe_.clean = block.fp_instruction_index == UINT32_MAX;
}

StopReason Cpu::Run(const RunLimits& limits) {
  limits_ = limits;
  resume_pc_ = Pc();
  resume_armed_ = true;
  for (;;) {
    if (machine_.stop_requested) {
      machine_.stop_requested = false;
      return StopReason::kProblem;
    }
    if (locked_up_) return StopReason::kLockup;
    if (fault_storm_) return StopReason::kFaultStorm;
    if (machine_.nvic->ResetRequested()) return StopReason::kResetRequest;

    const Action action = action_;
    action_ = Action::kNone;
    switch (action) {
      case Action::kExceptionReturn:
        if (!ReturnFromException(action_pc_)) {
          if (!RaiseFault(kExcUsageFault, 1u << 18, action_pc_)) return FaultStop();
        }
        break;
      case Action::kSvc: {
        const uint32_t pm = Reg(UC_ARM_REG_PRIMASK), bp = Reg(UC_ARM_REG_BASEPRI),
                       fm = Reg(UC_ARM_REG_FAULTMASK);
        if (machine_.nvic->GroupPriority(kExcSvcall) < machine_.nvic->ExecutionPriority(pm, bp, fm)) {
          EnterException(kExcSvcall, action_pc_);
        } else if (!RaiseFault(kExcHardFault, 0, action_pc_ - 2)) {
          return FaultStop();
        }
        break;
      }
      case Action::kFault:
        if (!RaiseFault(fault_kind_, fault_cfsr_, action_pc_, fault_address_)) {
          return FaultStop();
        }
        break;
      case Action::kWaitForEvent:
        if (EventRegister()) {
          ClearEventRegister();  // WFE completes at once
        } else {
          sleep_ = Sleep::kWfe;
        }
        ResetIdleProbe();
        break;
      case Action::kWaitForInterrupt:
        sleep_ = Sleep::kWfi;
        ResetIdleProbe();
        break;
      case Action::kStopBeforeFp: {
        const uint32_t pc = Pc();
        if (pc == action_pc_) {
          // CPACR may have been opened by the instructions before it.
          if (!machine_.nvic->FpAccessAllowed() &&
              !RaiseFault(kExcUsageFault, kCfsrNoCoprocessor, pc)) {
            return FaultStop();
          }
        } else {
          // Run the instructions before the FP one, then fault on it.
          // The instructions before it run as a block of their own; the
          // engine's translation is dropped before and after, so that no
          // block ends early later.
          uc_ctl_remove_cache(uc_, pc, action_pc_ + 4);
          const uint32_t fp_pc = action_pc_;
          const uc_err err = uc_emu_start(uc_, pc | 1, fp_pc, 0, 0);
          uc_ctl_remove_cache(uc_, pc, fp_pc + 4);
          if (err != UC_ERR_OK && action_ == Action::kNone) return StopReason::kEngineError;
          if (action_ == Action::kNone && Pc() == fp_pc && !machine_.nvic->FpAccessAllowed()) {
            if (!RaiseFault(kExcUsageFault, kCfsrNoCoprocessor, fp_pc)) return FaultStop();
          } else if (action_ == Action::kNone && Pc() == fp_pc) {
            // Opened in time: go on from the FP instruction as a block of its own.
            uc_ctl_remove_cache(uc_, fp_pc, fp_pc + 4);
          }
          continue;
        }
        break;
      }
      case Action::kTakeException:
      case Action::kYield:
      case Action::kNone:
        break;
    }
    if (fault_hit_) {
      fault_hit_ = false;
      return StopReason::kFault;
    }
    if (stepped_) {
      // The step's instruction ran (or an interrupt came first): the events
      // due in its cycles happen, and an exception it met is entered.
      if (action == Action::kTakeException) TakePending();
      machine_.now = cycles_;
      machine_.events.RunUntil(cycles_);
      return StopReason::kStepped;
    }
    if (action != Action::kNone && limits_.stop && limits_.stop()) return StopReason::kPredicate;
    if (machine_.stop_requested) continue;

    machine_.now = cycles_;
    machine_.events.RunUntil(cycles_);
    if (sleep_ != Sleep::kAwake && WakeUp()) sleep_ = Sleep::kAwake;
    if (TakePending() && stepping_) return StopReason::kStepped;
    if (limits_.stop && limits_.stop()) return StopReason::kPredicate;
    if (cycles_ >= limits_.max_cycle) return StopReason::kCycleLimit;
    if (sleep_ != Sleep::kAwake) {
      // Asleep: time passes to the next event, as in a skipped idle loop.
      const uint64_t next = std::min(machine_.events.NextCycle(), limits_.max_cycle);
      if (next == Events::kNever) return StopReason::kAsleep;
      cycles_ = std::max(cycles_, next);
      no_refill_ = true;
      if (HaltPolled()) return StopReason::kHalted;
      continue;
    }
    const uint32_t pc = Pc();
    if (limits_.until_pc != 0 && pc == limits_.until_pc) return StopReason::kReachedPc;
    if (thumb_clear_) {
      // EPSR.T is clear: the first instruction faults before it executes.
      if (!RaiseFault(kExcUsageFault, kCfsrInvalidState, pc)) return FaultStop();
      continue;
    }

    if (stepping_) {
      // One instruction as a block of its own; its translation is dropped
      // before and after, so that no later block ends early.
      const Instruction& in = Lookup(pc, 4).instructions[0];
      const uint32_t size = in.size;
      // A load or store right after another pipelines, as inside a block.
      const bool single = IsSingleLoadStore(in);
      step_pipelined_ = single && step_previous_single_ && !no_refill_ && cycles_ == step_end_cycle_;
      uc_ctl_remove_cache(uc_, pc, pc + 4);
      const uc_err err = uc_emu_start(uc_, pc | 1, pc + size, 0, 1);
      uc_ctl_remove_cache(uc_, pc, pc + 4);
      current_ = nullptr;
      step_pipelined_ = false;
      if (err != UC_ERR_OK && action_ == Action::kNone && !machine_.stop_requested) {
        return StopReason::kEngineError;
      }
      step_previous_single_ = single;
      step_end_cycle_ = cycles_;
      stepped_ = true;
      continue;
    }
    const uc_err err = uc_emu_start(uc_, pc | 1, limits_.until_pc ? limits_.until_pc : 0, 0, 0);
    current_ = nullptr;
    if (after_wfi_ != 0) {
      // The engine stopped right after a WFI.
      if (Pc() == after_wfi_ && action_ == Action::kNone) action_ = Action::kWaitForInterrupt;
      after_wfi_ = 0;
    }
    if (debug_stopped_) {
      debug_stopped_ = false;
      return debug_stop_;
    }
    if (err != UC_ERR_OK && action_ == Action::kNone && !machine_.stop_requested) {
      machine_.Report({Problem::Kind::kUnsupported, Pc(), Pc(), cycles_, false,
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
