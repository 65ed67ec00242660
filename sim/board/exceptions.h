// The Armv7-M exception model the core adds to unicorn 2.0, which lacks it
// for a whole microcontroller: entry with the stacked frame (the extended
// one with the FP registers when CONTROL.FPCA is set, 8-byte aligned), the
// EXC_RETURN value in LR, return from the frame, synchronous faults that
// escalate to HardFault, lockup on a fault in HardFault or NMI, a fault
// storm (the same fault over and over, its handler returning into it), and
// EPSR.T: cleared by a vector or a stacked return state with bit 0 clear,
// so that the next instruction faults with INVSTATE. The active exceptions
// are one stack, the NVIC's (nvic_scb.h).
#pragma once

#include <cstdint>
#include <vector>

#include "engine.h"

namespace lockin::board {

class Machine;
class Timing;

// Stack frames: R0-R3, R12, LR, the return address and xPSR; the extended
// frame adds S0-S15, FPSCR and a reserved word.
inline constexpr uint32_t kBasicFrameWords = 8;
inline constexpr uint32_t kExtendedFrameWords = 26;
inline constexpr uint32_t kBasicFrameBytes = 4 * kBasicFrameWords;
inline constexpr uint32_t kExtendedFrameBytes = 4 * kExtendedFrameWords;
// EXC_RETURN: where the return goes, with bit 4 clear when the frame is the
// extended one.
inline constexpr uint32_t kExcReturnHandlerMsp = 0xFFFFFFF1u;
inline constexpr uint32_t kExcReturnThreadMsp = 0xFFFFFFF9u;
inline constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFDu;
inline constexpr uint32_t kExcReturnBasicFrame = 1u << 4;
// xPSR and CONTROL bits the model touches.
inline constexpr uint32_t kXpsrThumb = 1u << 24;
inline constexpr uint32_t kXpsrItMask = 0x0600FC00u;
inline constexpr uint32_t kXpsrIpsrMask = 0x1FFu;
inline constexpr uint32_t kXpsrStackAligned = 1u << 9;
inline constexpr uint32_t kControlFpca = 1u << 2;
// UsageFault status: an exception return with no exception active.
inline constexpr uint32_t kCfsrInvalidPc = 1u << 18;
// A fault that comes back this often in a row, each time after its handler
// returned to the faulting instruction, will come back for ever.
inline constexpr uint64_t kFaultStormRepeats = 1000;

// One exception's statistics, for benchmarks: entries and the cost of each
// pass from entry to return.
struct ExceptionPass {
  int exception = 0;
  uint64_t entry_cycle = 0;       // cycle the entry sequence began
  uint64_t return_cycle = 0;      // cycle the return sequence ended
  uint64_t instructions = 0;      // instructions executed in the handler
  uint64_t flash_data_reads = 0;  // data reads from flash in the handler (literals too)
};

class ExceptionModel {
 public:
  // `event_register` is the core's, which entry and return set.
  ExceptionModel(Machine& machine, Engine& engine, Timing& timing,
                 bool& event_register);
  // The engine's batch calls point into the model's own buffers.
  ExceptionModel(const ExceptionModel&) = delete;
  ExceptionModel& operator=(const ExceptionModel&) = delete;

  void Reset();
  // The exception being handled, 0 in thread mode.
  uint32_t Current() const;
  bool InThreadMode() const { return Current() == 0; }

  // Entry: stacks the frame below SP and jumps to the handler from the
  // vector table. False (with a problem reported) when the frame or the
  // vector cannot be accessed.
  bool Enter(int exception, uint32_t return_address);
  // Return with `exc_return`; false when no exception is active or the
  // frame cannot be read. `known`, when given, are SP and CONTROL as they
  // are (no need to read them).
  struct ReturnRegisters {
    uint32_t sp = 0, control = 0;
  };
  bool Return(uint32_t exc_return, const ReturnRegisters* known = nullptr);
  // A synchronous fault of `kind`, recorded as a problem: false when the
  // run must stop (the core locked up, or the fault is a storm).
  bool RaiseFault(int kind, uint32_t cfsr_bits, uint32_t return_address, uint32_t address = 0);
  // Takes the pending exception of highest priority if it can pre-empt;
  // `masks`, when given, are the masks as they are (no need to read them).
  bool TakePending();
  // PRIMASK, BASEPRI and FAULTMASK as they are now, read only when not known.
  const Engine::Masks& Masks();
  bool LockedUp() const { return locked_up_; }
  bool FaultStorm() const { return fault_storm_; }
  // Fault exceptions taken since reset (HardFault, MemManage, BusFault,
  // UsageFault, whatever the handler does with them).
  uint64_t FaultsTaken() const { return faults_taken_; }

  // EPSR.T as the model keeps it: the engine's reads of it between runs are
  // not reliable.
  bool ThumbClear() const { return thumb_clear_; }
  void SetThumbClear(bool clear) { thumb_clear_ = clear; }

  const std::vector<ExceptionPass>& Passes() const { return passes_; }
  // Forgets the passes that have returned; the open ones stay.
  void ClearPasses();
  // Off: passes are forgotten once every exception has returned, so a long
  // run keeps none (Machine::on_exception_return still sees each).
  void SetKeepPasses(bool keep) { keep_passes_ = keep; }

 private:
  // Enter's steps: the registers read (CONTROL, xPSR, SP, the frame's), and
  // the frame stacked below the SP.
  void ReadEntryRegisters();
  bool StackFrame(uint32_t return_address, bool fp_frame, uint32_t* frame_address);
  // Return's writes of the frame read, the SP and CONTROL.
  void Unstack(uint32_t frame_end, uint32_t control, bool fp_frame);

  Machine& machine_;
  Engine& engine_;
  Timing& timing_;
  bool& event_register_;
  std::vector<ExceptionPass> passes_;
  bool keep_passes_ = true;
  bool locked_up_ = false;
  bool thumb_clear_ = false;
  // Faults: how many were taken, and how often in a row the last one came
  // back unchanged (same kind, status bits and instruction).
  uint64_t faults_taken_ = 0;
  int last_fault_kind_ = 0;
  uint32_t last_fault_cfsr_ = 0;
  uint32_t last_fault_pc_ = 0;
  uint64_t fault_repeats_ = 0;
  bool fault_storm_ = false;
  uint32_t last_return_pc_ = UINT32_MAX;  // where the last exception return went
  // S0-S15 as the last entry read them or the last return wrote them,
  // CONTROL as the last entry or return left it, and the masks as last
  // read, each with the engine's generation then: the next entry stacks
  // these instead of reading the engine's again while no start, no write
  // of such a register and no block with an FP instruction, CPS or MSR
  // came since (Engine::StateWrittenAt). The model's own writes keep the
  // masks and S0-S15. FPSCR goes with S0-S15.
  uint64_t fp_at_ = 0;
  uint32_t fp_words_[16] = {};  // S0-S15
  uint64_t control_at_ = 0;
  uint32_t control_ = 0;
  Engine::Masks masks_;
  uint64_t masks_at_ = 0;
  bool Known(uint64_t at) const { return at != 0 && at >= engine_.StateWrittenAt(); }
  bool FpKnown() const { return Known(fp_at_); }
  bool ControlKnown() const { return Known(control_at_); }
  // The generation now, or none (0) when `known` is false.
  uint64_t KnownNow(bool known) const { return known ? engine_.Generation() : 0; }
  // Around the model's own register writes: what it knew of the masks and
  // S0-S15 before, it knows after.
  struct KnownBefore {
    bool masks, fp;
  };
  KnownBefore BeforeWrites() const { return {Known(masks_at_), FpKnown()}; }
  void AfterWrites(KnownBefore before) {
    if (before.masks) masks_at_ = engine_.Generation();
    if (before.fp) fp_at_ = engine_.Generation();
  }
  // FPSCR while S0-S15 are known: the engine keeps only some of the bits a return
  // writes into it, so what it reads back after a write is learnt from the
  // first entry that reads it (one value written, the value read then):
  // the same value written again reads back the same.
  bool fpscr_known_ = false;
  uint32_t fpscr_ = 0;
  bool fpscr_written_ = false;  // fpscr_written_value_ is the engine's last FPSCR write
  uint32_t fpscr_written_value_ = 0;
  bool fpscr_learnt_ = false;
  uint32_t fpscr_learnt_written_ = 0, fpscr_learnt_read_ = 0;
  // The frame an entry stacks or a return reads, and where the engine's
  // batch reads and writes take each register's value from (set once):
  // an entry's CONTROL, xPSR and SP and the frame's registers, the values
  // an entry writes (SP, LR, xPSR, then CONTROL and the PC or the PC
  // alone), and those a return writes after the frame's (SP, xPSR, then
  // CONTROL and the PC or the PC alone).
  alignas(8) uint32_t frame_[kExtendedFrameWords] = {};
  uint32_t entry_regs_[3] = {};
  void* entry_places_[10] = {};
  uint32_t entry_out_[5] = {};
  const void* entry_out_places_[5] = {};
  uint32_t return_tail_[4] = {};
  const void* return_places_basic_[kBasicFrameWords - 2 + 4] = {};
  const void* return_places_fp_[kBasicFrameWords - 2 + 9 + 4] = {};
};

}  // namespace lockin::board
