#include "exceptions.h"

#include <cstdio>
#include <string>

#include "engine.h"
#include "idle_skipper.h"
#include "machine.h"
#include "nvic_scb.h"
#include "timing.h"

namespace lockin::board {

ExceptionModel::ExceptionModel(Machine& machine, Engine& engine, Timing& timing,
                               IdleSkipper& idle, bool& event_register)
    : machine_(machine),
      engine_(engine),
      timing_(timing),
      idle_(idle),
      event_register_(event_register) {}

void ExceptionModel::Reset() {
  passes_.clear();
  locked_up_ = false;
  thumb_clear_ = false;
  faults_taken_ = 0;
  last_fault_kind_ = 0;
  fault_repeats_ = 0;
  fault_storm_ = false;
  last_return_pc_ = UINT32_MAX;
}

uint32_t ExceptionModel::Current() const {
  return static_cast<uint32_t>(machine_.nvic->Innermost());
}

bool ExceptionModel::Enter(int exception, uint32_t return_address) {
  const uint32_t vector_address = machine_.nvic->Vtor() + 4u * static_cast<uint32_t>(exception);
  const std::optional<uint32_t> handler = engine_.ReadWord(vector_address);
  if (!handler) {
    char what[96];
    std::snprintf(what, sizeof what, "exception %d entry: its vector at 0x%08X cannot be read",
                  exception, vector_address);
    machine_.Report({Problem::Kind::kInvalidAccess, vector_address, return_address,
                     timing_.Cycles(), false, what});
    return false;
  }
  const uint32_t control = engine_.Reg(UC_ARM_REG_CONTROL);
  const bool fp_frame = control & kControlFpca;
  const bool from_thread = InThreadMode();
  const uint32_t xpsr = engine_.Reg(UC_ARM_REG_XPSR);
  const uint32_t sp = engine_.Reg(UC_ARM_REG_SP);
  const uint32_t frame_bytes = fp_frame ? kExtendedFrameBytes : kBasicFrameBytes;
  uint32_t frame = sp - frame_bytes;
  // T from the model's own EPSR.T: the engine's reads of it between runs
  // are not reliable.
  uint32_t stacked_xpsr = (xpsr & ~kXpsrThumb) | (thumb_clear_ ? 0 : kXpsrThumb);
  if (frame & 4) {  // CCR.STKALIGN: 8-byte aligned frames
    frame -= 4;
    stacked_xpsr |= kXpsrStackAligned;
  }
  uint32_t words[kExtendedFrameWords] = {};
  words[0] = engine_.Reg(UC_ARM_REG_R0);
  words[1] = engine_.Reg(UC_ARM_REG_R1);
  words[2] = engine_.Reg(UC_ARM_REG_R2);
  words[3] = engine_.Reg(UC_ARM_REG_R3);
  words[4] = engine_.Reg(UC_ARM_REG_R12);
  words[5] = engine_.Reg(UC_ARM_REG_LR);
  words[6] = return_address & ~1u;
  words[7] = stacked_xpsr;
  if (fp_frame) {
    for (int i = 0; i < 16; ++i) words[8 + i] = engine_.Reg(UC_ARM_REG_S0 + i);
    words[24] = engine_.Reg(UC_ARM_REG_FPSCR);
  }
  if (!engine_.Write(frame, words, frame_bytes)) {
    machine_.Report({Problem::Kind::kInvalidAccess, frame, return_address, timing_.Cycles(), true,
                     "exception entry: the stack pointer does not point at RAM"});
    return false;
  }
  engine_.SetReg(UC_ARM_REG_SP, frame);
  const uint32_t exc_return = (from_thread ? kExcReturnThreadMsp : kExcReturnHandlerMsp) &
                              ~(fp_frame ? kExcReturnBasicFrame : 0u);
  engine_.SetReg(UC_ARM_REG_LR, exc_return);
  engine_.SetReg(UC_ARM_REG_XPSR, (xpsr & ~(kXpsrItMask | kXpsrIpsrMask)) | kXpsrThumb |
                                      static_cast<uint32_t>(exception));
  if (fp_frame) engine_.SetReg(UC_ARM_REG_CONTROL, control & ~kControlFpca);
  engine_.SetReg(UC_ARM_REG_PC, *handler & ~1u);
  thumb_clear_ = !(*handler & 1);
  event_register_ = true;
  ExceptionPass pass;
  pass.exception = exception;
  pass.entry_cycle = timing_.Cycles();
  passes_.push_back(pass);
  machine_.nvic->Activate(
      {exception, passes_.size() - 1, timing_.Instructions(), timing_.FlashDataReads()});

  timing_.AddCycles(kExceptionEntryCycles + (fp_frame ? kFpFrameCycles : 0));
  timing_.OpenFlashLineAt(vector_address);
  timing_.Restart();
  idle_.Forget();
  return true;
}

void ExceptionModel::ClearPasses() {
  std::vector<ExceptionPass> open;
  for (ActiveException& a : machine_.nvic->ActiveStack()) {
    open.push_back(passes_[a.record]);
    a.record = open.size() - 1;
  }
  passes_ = std::move(open);
}

bool ExceptionModel::Return(uint32_t exc_return) {
  if (InThreadMode()) return false;
  const uint32_t frame = engine_.Reg(UC_ARM_REG_SP);
  const bool fp_frame = !(exc_return & kExcReturnBasicFrame);
  const uint32_t frame_bytes = fp_frame ? kExtendedFrameBytes : kBasicFrameBytes;
  uint32_t words[kExtendedFrameWords] = {};
  if (!engine_.Read(frame, words, frame_bytes)) return false;
  const std::optional<ActiveException> returning = machine_.nvic->Deactivate();

  engine_.SetReg(UC_ARM_REG_R0, words[0]);
  engine_.SetReg(UC_ARM_REG_R1, words[1]);
  engine_.SetReg(UC_ARM_REG_R2, words[2]);
  engine_.SetReg(UC_ARM_REG_R3, words[3]);
  engine_.SetReg(UC_ARM_REG_R12, words[4]);
  engine_.SetReg(UC_ARM_REG_LR, words[5]);
  if (fp_frame) {
    for (int i = 0; i < 16; ++i) engine_.SetReg(UC_ARM_REG_S0 + i, words[8 + i]);
    engine_.SetReg(UC_ARM_REG_FPSCR, words[24]);
  }
  const uint32_t stacked_xpsr = words[7];
  const uint32_t sp = frame + frame_bytes + ((stacked_xpsr & kXpsrStackAligned) ? 4 : 0);
  engine_.SetReg(UC_ARM_REG_SP, sp);
  const uint32_t ipsr = Current();
  engine_.SetReg(UC_ARM_REG_XPSR,
                 (stacked_xpsr & ~(kXpsrStackAligned | kXpsrIpsrMask)) | ipsr | kXpsrThumb);
  const uint32_t control = engine_.Reg(UC_ARM_REG_CONTROL);
  engine_.SetReg(UC_ARM_REG_CONTROL,
                 fp_frame ? (control | kControlFpca) : (control & ~kControlFpca));
  engine_.SetReg(UC_ARM_REG_PC, words[6] & ~1u);
  thumb_clear_ = !(stacked_xpsr & kXpsrThumb);
  last_return_pc_ = words[6] & ~1u;
  event_register_ = true;

  timing_.AddCycles(kExceptionReturnCycles + (fp_frame ? kFpFrameCycles : 0));
  ExceptionPass& pass = passes_[returning->record];
  pass.return_cycle = timing_.Cycles();
  pass.instructions = timing_.Instructions() - returning->instruction_start;
  pass.flash_data_reads = timing_.FlashDataReads() - returning->flash_read_start;
  machine_.on_exception_return(pass.exception, pass.entry_cycle, pass.return_cycle);
  if (!keep_passes_ && InThreadMode()) passes_.clear();
  timing_.Restart();
  idle_.Forget();
  return true;
}

bool ExceptionModel::RaiseFault(int kind, uint32_t cfsr_bits, uint32_t return_address,
                                uint32_t address) {
  const std::string what = DescribeFault(kind, cfsr_bits);
  auto record = [&](const std::string& text) {
    machine_.Record({Problem::Kind::kFault, address ? address : return_address, return_address,
                     timing_.Cycles(), false, text});
  };
  // A fault while HardFault or NMI is active locks the core up.
  const uint32_t current = Current();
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
    target = machine_.nvic->EscalateFault(kind, cfsr_bits, engine_.Reg(UC_ARM_REG_PRIMASK),
                                          engine_.Reg(UC_ARM_REG_BASEPRI),
                                          engine_.Reg(UC_ARM_REG_FAULTMASK), address);
  }
  ++faults_taken_;
  record(target == kind ? what : what + ", taken as HardFault");
  Enter(target, return_address);
  return true;
}

bool ExceptionModel::TakePending() {
  const int e = machine_.nvic->TakeablePending(engine_.Reg(UC_ARM_REG_PRIMASK),
                                               engine_.Reg(UC_ARM_REG_BASEPRI),
                                               engine_.Reg(UC_ARM_REG_FAULTMASK));
  if (e == 0) return false;
  Enter(e, engine_.Reg(UC_ARM_REG_PC));
  return true;
}

}  // namespace lockin::board
