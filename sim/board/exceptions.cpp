#include "exceptions.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <string>

#include "engine.h"
#include "machine.h"
#include "nvic_scb.h"
#include "timing.h"

namespace lockin::board {

namespace {

// The frame's words by register: R0-R3, R12 and LR; S0-S15 and FPSCR.
// S0-S15 move as D0-D7, half the engine's register accesses: D(k) is
// S(2k) and S(2k+1), two frame words in order.
constexpr int kFrameCoreIds[] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                 UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
constexpr int kFpFrameIds[] = {UC_ARM_REG_D0, UC_ARM_REG_D1, UC_ARM_REG_D2,
                               UC_ARM_REG_D3, UC_ARM_REG_D4, UC_ARM_REG_D5,
                               UC_ARM_REG_D6, UC_ARM_REG_D7, UC_ARM_REG_FPSCR};
constexpr size_t kFpFrameRegs = std::size(kFpFrameIds);
// The frame word where each of them goes, from the frame's S0.
constexpr uint32_t FpFrameWord(size_t i) { return 2 * static_cast<uint32_t>(i); }
static_assert(FpFrameWord(kFpFrameRegs - 1) == 16, "FPSCR follows S15");
static_assert(kBasicFrameWords + FpFrameWord(kFpFrameRegs - 1) + 2 == kExtendedFrameWords,
              "a reserved word ends the extended frame");

// A return's writes, in the order the unstacking has always made them:
// R0-R3, R12, LR, the FP registers with an extended frame, SP, xPSR,
// CONTROL (after the mode it depends on; only when it changes), the PC
// last. Their ids by frame and by whether CONTROL is written.
constexpr size_t kReturnTail = 4;  // SP, xPSR, CONTROL, PC
constexpr size_t ReturnWrites(bool fp_frame) {
  return std::size(kFrameCoreIds) + (fp_frame ? kFpFrameRegs : 0) + kReturnTail;
}
template <bool kFpFrame, bool kControl>
constexpr auto ReturnIds() {
  std::array<int, ReturnWrites(kFpFrame)> ids{};
  size_t n = 0;
  for (const int id : kFrameCoreIds) ids[n++] = id;
  if (kFpFrame) {
    for (const int id : kFpFrameIds) ids[n++] = id;
  }
  ids[n++] = UC_ARM_REG_SP;
  ids[n++] = UC_ARM_REG_XPSR;
  if (kControl) ids[n++] = UC_ARM_REG_CONTROL;
  ids[n++] = UC_ARM_REG_PC;
  return ids;
}
constexpr auto kReturnIdsBasic = ReturnIds<false, false>();
constexpr auto kReturnIdsBasicControl = ReturnIds<false, true>();
constexpr auto kReturnIdsFp = ReturnIds<true, false>();
constexpr auto kReturnIdsFpControl = ReturnIds<true, true>();

// The registers an entry reads: CONTROL (unless known), xPSR and SP, then
// the frame's R0-R3, R12, LR and FPSCR (unless known; when the frame is
// not known to be the basic one: one more register costs less than a call
// of its own when the FP frame is stacked); then it writes SP, LR, xPSR,
// CONTROL with an FP frame (after xPSR: the mode decides what a CONTROL
// write may change) and the PC.
constexpr int kEntryIds[] = {UC_ARM_REG_CONTROL, UC_ARM_REG_XPSR, UC_ARM_REG_SP,
                             UC_ARM_REG_R0,      UC_ARM_REG_R1,   UC_ARM_REG_R2,
                             UC_ARM_REG_R3,      UC_ARM_REG_R12,  UC_ARM_REG_LR,
                             UC_ARM_REG_FPSCR};
constexpr int kEntryWriteIdsFp[] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR,
                                    UC_ARM_REG_CONTROL, UC_ARM_REG_PC};
constexpr int kEntryWriteIdsBasic[] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR,
                                       UC_ARM_REG_PC};

}  // namespace

ExceptionModel::ExceptionModel(Machine& machine, Engine& engine, Timing& timing,
                               bool& event_register)
    : machine_(machine),
      engine_(engine),
      timing_(timing),
      event_register_(event_register) {
  static_assert(std::size(decltype(return_places_basic_){}) == ReturnWrites(false) &&
                std::size(decltype(return_places_fp_){}) == ReturnWrites(true) &&
                std::size(decltype(return_tail_){}) == kReturnTail);
  // Where each of a return's writes comes from: the frame as read, then
  // the values the return works out.
  auto place = [this](bool fp_frame) {
    const void** places = fp_frame ? return_places_fp_ : return_places_basic_;
    size_t n = 0;
    for (size_t i = 0; i < std::size(kFrameCoreIds); ++i) places[n++] = &frame_[i];
    if (fp_frame) {
      for (size_t i = 0; i < kFpFrameRegs; ++i) {
        places[n++] = &frame_[kBasicFrameWords + FpFrameWord(i)];
      }
    }
    for (size_t i = 0; i < kReturnTail; ++i) places[n++] = &return_tail_[i];
  };
  place(false);
  place(true);
  static_assert(std::size(decltype(entry_places_){}) == std::size(kEntryIds) &&
                std::size(decltype(entry_out_places_){}) == std::size(kEntryWriteIdsFp));
  for (size_t i = 0; i < 3; ++i) entry_places_[i] = &entry_regs_[i];
  for (size_t i = 0; i < std::size(kFrameCoreIds); ++i) entry_places_[3 + i] = &frame_[i];
  entry_places_[9] = &frame_[kBasicFrameWords + FpFrameWord(kFpFrameRegs - 1)];  // FPSCR
  for (size_t i = 0; i < std::size(entry_out_); ++i) entry_out_places_[i] = &entry_out_[i];
}

void ExceptionModel::Reset() {
  passes_.clear();
  locked_up_ = false;
  thumb_clear_ = false;
  faults_taken_ = 0;
  last_fault_kind_ = 0;
  fault_repeats_ = 0;
  fault_storm_ = false;
  last_return_pc_ = UINT32_MAX;
  fp_at_ = 0;
  control_at_ = 0;
  masks_at_ = 0;
  fpscr_known_ = fpscr_written_ = fpscr_learnt_ = false;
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
  ReadEntryRegisters();
  const uint32_t control = entry_regs_[0];
  const bool fp_frame = control & kControlFpca;
  const bool from_thread = InThreadMode();
  const uint32_t xpsr = entry_regs_[1];
  uint32_t frame = 0;
  if (!StackFrame(return_address, fp_frame, &frame)) return false;
  const uint32_t exc_return = (from_thread ? kExcReturnThreadMsp : kExcReturnHandlerMsp) &
                              ~(fp_frame ? kExcReturnBasicFrame : 0u);
  // In this order: CONTROL after xPSR (the mode decides what a CONTROL
  // write may change), the PC last; CONTROL only to clear FPCA.
  const uint32_t pc = *handler & ~1u;
  entry_out_[0] = frame;
  entry_out_[1] = exc_return;
  entry_out_[2] = (xpsr & ~(kXpsrItMask | kXpsrIpsrMask)) | kXpsrThumb |
                  static_cast<uint32_t>(exception);
  entry_out_[3] = fp_frame ? control & ~kControlFpca : pc;
  entry_out_[4] = pc;
  const KnownBefore before = BeforeWrites();
  const bool written = engine_.WriteRegsFrom(fp_frame ? kEntryWriteIdsFp : kEntryWriteIdsBasic,
                                             entry_out_places_, fp_frame ? 5 : 4);
  AfterWrites(before);
  control_at_ = KnownNow(written);
  control_ = control & ~kControlFpca;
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
  return true;
}

// The registers the entry reads and stacks, in as few engine calls as may
// be (see kEntryIds), the frame's straight into its place.
void ExceptionModel::ReadEntryRegisters() {
  uint32_t* const fpscr_word = &frame_[kBasicFrameWords + FpFrameWord(kFpFrameRegs - 1)];
  const bool fp_known = FpKnown(), control_known = ControlKnown();
  const bool fpscr_known = fp_known && fpscr_known_;
  const int first = control_known ? 1 : 0;
  const bool read_fpscr = !fpscr_known && (!control_known || (control_ & kControlFpca));
  const int count = static_cast<int>(std::size(kEntryIds)) - (read_fpscr ? 0 : 1) - first;
  const bool read = engine_.ReadRegsInto(kEntryIds + first, entry_places_ + first, count);
  if (!read) {
    // As registers that read 0; nothing learnt from them.
    std::fill(std::begin(entry_regs_), std::end(entry_regs_), 0u);
    std::fill(std::begin(frame_), std::end(frame_), 0u);
    fpscr_known_ = fpscr_written_ = false;
  }
  if (control_known) entry_regs_[0] = control_;
  if (read_fpscr && read) {
    // Nothing has written FPSCR since the last return: what that write
    // reads back as is learnt.
    if (fp_known && fpscr_written_) {
      fpscr_learnt_ = true;
      fpscr_learnt_written_ = fpscr_written_value_;
      fpscr_learnt_read_ = *fpscr_word;
    }
    fpscr_known_ = true;
    fpscr_ = *fpscr_word;
    fpscr_written_ = false;
  } else if (fpscr_known) {
    *fpscr_word = fpscr_;
  }
}

// The frame below the SP read, written to the stack at *frame_address;
// false (reported) when the SP does not point at RAM.
bool ExceptionModel::StackFrame(uint32_t return_address, bool fp_frame,
                                uint32_t* frame_address) {
  uint32_t* const words = frame_;
  const uint32_t xpsr = entry_regs_[1];
  const uint32_t sp = entry_regs_[2];
  const uint32_t frame_bytes = fp_frame ? kExtendedFrameBytes : kBasicFrameBytes;
  uint32_t frame = sp - frame_bytes;
  // T from the model's own EPSR.T: the engine's reads of it between runs
  // are not reliable.
  uint32_t stacked_xpsr = (xpsr & ~kXpsrThumb) | (thumb_clear_ ? 0 : kXpsrThumb);
  if (frame & 4) {  // CCR.STKALIGN: 8-byte aligned frames
    frame -= 4;
    stacked_xpsr |= kXpsrStackAligned;
  }
  words[6] = return_address & ~1u;
  words[7] = stacked_xpsr;
  if (fp_frame) {
    // FPSCR, read in place, is read even when S0-S15 are known: the
    // engine keeps only some of the bits a return writes into it.
    uint32_t* fp = words + kBasicFrameWords;
    fp[17] = 0;  // reserved
    if (FpKnown()) {
      std::copy(std::begin(fp_words_), std::end(fp_words_), fp);
    } else {
      constexpr size_t kDRegs = kFpFrameRegs - 1;  // D0-D7, without FPSCR
      void* places[kDRegs];
      for (size_t i = 0; i < kDRegs; ++i) places[i] = &fp[FpFrameWord(i)];
      const bool read = engine_.ReadRegsInto(kFpFrameIds, places, static_cast<int>(kDRegs));
      fp_at_ = KnownNow(read);
      if (read) std::copy(fp, fp + std::size(fp_words_), fp_words_);
    }
  }
  *frame_address = frame;
  if (!engine_.WriteStack(frame, words, frame_bytes)) {
    machine_.Report({Problem::Kind::kInvalidAccess, frame, return_address, timing_.Cycles(), true,
                     "exception entry: the stack pointer does not point at RAM"});
    return false;
  }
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

bool ExceptionModel::Return(uint32_t exc_return, const ReturnRegisters* known) {
  if (InThreadMode()) return false;
  // SP and CONTROL in one call: what is written before CONTROL (the
  // frame's registers, SP, xPSR) does not change it.
  ReturnRegisters now;
  if (known) {
    now = *known;
  } else {
    static constexpr int kReturnIds[] = {UC_ARM_REG_SP, UC_ARM_REG_CONTROL};
    uint32_t sp_control[2] = {};
    engine_.ReadRegs(kReturnIds, sp_control, 2);
    now = {sp_control[0], sp_control[1]};
  }
  const uint32_t frame = now.sp;
  const bool fp_frame = !(exc_return & kExcReturnBasicFrame);
  const uint32_t frame_bytes = fp_frame ? kExtendedFrameBytes : kBasicFrameBytes;
  uint32_t* const words = frame_;
  if (!engine_.Read(frame, words, frame_bytes)) return false;
  const std::optional<ActiveException> returning = machine_.nvic->Deactivate();
  Unstack(frame + frame_bytes, now.control, fp_frame);
  const uint32_t stacked_xpsr = words[7];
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
  return true;
}

// The frame read into the registers, with the SP above it and CONTROL as
// the frame's kind leaves it.
void ExceptionModel::Unstack(uint32_t frame_end, uint32_t control, bool fp_frame) {
  const uint32_t* const words = frame_;
  const uint32_t stacked_xpsr = words[7];
  const uint32_t sp = frame_end + ((stacked_xpsr & kXpsrStackAligned) ? 4 : 0);
  const uint32_t ipsr = Current();
  // One call (see ReturnIds), CONTROL not written when it stays as it is,
  // most often with FPCA set by the handler's own FP instructions.
  const uint32_t new_control = fp_frame ? (control | kControlFpca) : (control & ~kControlFpca);
  const bool write_control = new_control != control;
  const uint32_t pc = words[6] & ~1u;
  return_tail_[0] = sp;
  return_tail_[1] = (stacked_xpsr & ~(kXpsrStackAligned | kXpsrIpsrMask)) | ipsr | kXpsrThumb;
  return_tail_[2] = write_control ? new_control : pc;
  return_tail_[3] = pc;
  const int* ids = fp_frame ? (write_control ? kReturnIdsFpControl.data() : kReturnIdsFp.data())
                            : (write_control ? kReturnIdsBasicControl.data()
                                             : kReturnIdsBasic.data());
  const int n = static_cast<int>(ReturnWrites(fp_frame)) - (write_control ? 0 : 1);
  const KnownBefore before = BeforeWrites();
  const bool written =
      engine_.WriteRegsFrom(ids, fp_frame ? return_places_fp_ : return_places_basic_, n);
  AfterWrites(before);
  control_at_ = KnownNow(written);
  control_ = new_control;
  if (fp_frame) fp_at_ = KnownNow(written);  // S0-S15 as the frame has them
  if (fp_frame) {
    std::copy(words + kBasicFrameWords, words + kBasicFrameWords + std::size(fp_words_), fp_words_);
    const uint32_t fpscr = words[kBasicFrameWords + FpFrameWord(kFpFrameRegs - 1)];
    fpscr_written_ = true;
    fpscr_written_value_ = fpscr;
    fpscr_known_ = fpscr_learnt_ && fpscr_learnt_written_ == fpscr;
    fpscr_ = fpscr_learnt_read_;
  }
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
    const Engine::Masks m = Masks();
    target = machine_.nvic->EscalateFault(kind, cfsr_bits, m.primask, m.basepri, m.faultmask,
                                          address);
  }
  ++faults_taken_;
  record(target == kind ? what : what + ", taken as HardFault");
  Enter(target, return_address);
  return true;
}

const Engine::Masks& ExceptionModel::Masks() {
  if (!Known(masks_at_)) {
    masks_ = engine_.ReadMasks();
    masks_at_ = engine_.Generation();
  }
  return masks_;
}

bool ExceptionModel::TakePending() {
  // Nothing pending takes nothing: neither the masks nor the priorities
  // need asking (after a return, most often).
  if (!machine_.nvic->AnyPending()) return false;
  const Engine::Masks m = Masks();
  const int e = machine_.nvic->TakeablePending(m.primask, m.basepri, m.faultmask);
  if (e == 0) return false;
  Enter(e, engine_.Reg(UC_ARM_REG_PC));
  return true;
}

}  // namespace lockin::board
