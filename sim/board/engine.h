// The unicorn adapter: the engine opened as a Cortex-M4, the memories and
// MMIO windows of the memory map, the hooks that call back into the core
// model, register and memory access. Every unicorn call's result is
// checked: a failure is kept (Failed, Error) and the run stops on it; no
// failed read is passed on as a value.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "memory_map.h"

namespace lockin::board {

// What the engine's callbacks reach.
class EngineClient {
 public:
  virtual ~EngineClient() = default;
  virtual void OnBlock(uint32_t address, uint32_t size) = 0;
  virtual uint64_t OnMmioRead(uint32_t address, unsigned size) = 0;
  virtual void OnMmioWrite(uint32_t address, unsigned size, uint64_t value) = 0;
  virtual void OnFlashRead(uint32_t address) = 0;
  // A load hooked with HookLoads is about to run at `address`.
  virtual void OnLoadRuns(uint32_t address) = 0;
  // An access the memory map rejects; false stops the engine.
  virtual bool OnInvalidMemory(uc_mem_type type, uint32_t address) = 0;
  virtual void OnInterrupt(uint32_t number) = 0;
  virtual bool OnInvalidInstruction() = 0;
  // The debug hook, present only while run control asks for it: before an
  // instruction (`every`: from the hook on every instruction, else from one
  // address's).
  virtual void OnInstruction(uint32_t address, bool every) = 0;
};

class Engine {
 public:
  explicit Engine(EngineClient& client);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The first failure of a unicorn call since Clear, or empty.
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  void ClearError() { error_.clear(); }
  // From a callback that threw: keeps `what` as the error and stops the
  // engine (the exception goes no further).
  void FailFromCallback(const char* what);

  // Copies bytes into flash, SRAM or CCM (no bus semantics); false when the
  // range lies outside them.
  bool LoadBytes(uint32_t address, const uint8_t* data, size_t size);
  // Memory as the engine maps it (not the MMIO windows). A range inside
  // one of the memories is copied from or into it directly: the engine runs
  // on these same bytes, and its own read or write path costs more than the
  // exception frame it moves. A write drops the engine's translations of
  // the bytes it changes wherever code may be (MayHoldCode).
  bool Read(uint32_t address, void* out, size_t size) const;
  bool Write(uint32_t address, const void* data, size_t size);
  // The same for the exception model's frames, which are never code.
  bool WriteStack(uint32_t address, const void* data, size_t size);
  // Whether the memory at `address` may hold code the engine has
  // translated: flash and its alias, and SRAM once code has run there.
  bool MayHoldCode(uint32_t address) const;
  std::optional<uint32_t> ReadWord(uint32_t address) const;
  // A read the run cannot do without: a failure is kept as the engine's error.
  bool ReadOrFail(uint32_t address, void* out, size_t size, const char* what) const;
  // A direct view of RAM, for painting and measuring the stack.
  void PaintSram(uint32_t pattern);
  uint32_t LowestTouched(uint32_t floor, uint32_t top, uint32_t pattern) const;

  // Registers by unicorn id; a failure is kept and reads as 0.
  uint32_t Reg(int uc_reg) const;
  void SetReg(int uc_reg, uint32_t value);
  // Several at once (one engine call), in the order given; a failure is
  // kept, and reads leave `values` as they were.
  bool ReadRegs(const int* ids, uint32_t* values, int count) const;
  bool WriteRegs(const int* ids, const uint32_t* values, int count);
  // The same with a place of its own for each value, for registers wider
  // than a word: a D register is eight bytes, its two S registers in
  // order. A failed read may leave some places written.
  bool ReadRegsInto(const int* ids, void* const* places, int count) const;
  // (Taken as writing more than the core registers.)
  bool WriteRegsFrom(const int* ids, const void* const* places, int count);
  // One counter for what the model keeps of the engine's state: every
  // start, register write and memory write moves it on. What was read at
  // a generation is good while the writes since leave it: each kind of
  // write keeps the generation it last happened at.
  // - RegistersWrittenAt: a register written by the model or a debugger
  //   (the engine's own runs aside);
  // - StateWrittenAt: a start, a register other than r0-r15 and xPSR
  //   written (the masks, CONTROL, the FP registers), or a block that
  //   changes those (NoteGuestWrites: an FP instruction, CPS, MSR);
  // - CodeWrittenAt: memory written where code may be.
  uint64_t Generation() const { return generation_; }
  uint64_t RegistersWrittenAt() const { return registers_written_at_; }
  uint64_t StateWrittenAt() const { return state_written_at_; }
  uint64_t CodeWrittenAt() const { return code_written_at_; }
  void NoteGuestWrites() { state_written_at_ = ++generation_; }
  // PRIMASK, BASEPRI and FAULTMASK, which decide what may pre-empt.
  struct Masks {
    uint32_t primask = 0, basepri = 0, faultmask = 0;
  };
  Masks ReadMasks() const;

  // Runs from `pc` (Thumb) until `until` (0: none) or a stop.
  uc_err Start(uint32_t pc, uint32_t until);
  void Stop();
  // Stops from a block's callback, with the PC at that block once stopped:
  // unicorn leaves in its PC the last instruction an instruction hook was
  // called for, which may be in a block before.
  void StopAt(uint32_t pc) {
    held_pc_ = pc | 1;
    pc_written_ = true;
    holding_pc_ = false;
    Stop();
  }
  // For work done inside a callback that the engine may go on from without
  // a new start: from HoldPc on, reads of the PC give `pc` (inside a block
  // the engine's own PC may still be that of a block before, chained to
  // this one) and a PC write is held back, because unicorn 2.0.1 ignores a
  // stop asked for after a PC write in the same callback. GoOnFromPc writes
  // the PC held so that the engine goes on there at once; StopHoldingPc
  // keeps it (`pc`, or the PC written since) until the engine has stopped,
  // when Start writes it: the engine's own PC may be a block before's.
  void HoldPc(uint32_t pc) {
    holding_pc_ = true;
    held_pc_ = pc;
    pc_written_ = false;
  }
  void GoOnFromPc();
  void StopHoldingPc() {
    holding_pc_ = false;
    if (!pc_written_) held_pc_ = *held_pc_ | 1;  // Thumb, as StopAt writes it
    pc_written_ = true;
  }
  // The memory hook on every data read from flash (off at first): while it
  // is on, every load the engine runs takes its slow path.
  void SetFlashReadHook(bool on);
  // Calls OnLoadRuns before each instruction at `addresses` runs, from
  // their next translation on. Returns false when unicorn refuses.
  bool HookLoads(const std::vector<uint32_t>& addresses);
  // unicorn walks every installed code hook on each hooked instruction, so
  // those of code that no longer runs (boot) are removed: whether a load
  // hook has not been called since the last sweep, and the sweep, which
  // removes those, drops the translations holding them (a translation
  // keeps calling a removed hook) and returns their addresses, sorted.
  // A sweep that removes nothing makes no engine call.
  bool AnyLoadHookIdle() const;
  std::vector<uint32_t> SweepLoadHooks();
  // Load hooks installed now, and added and removed since the engine was
  // made.
  struct LoadHookCounts {
    uint64_t installed = 0, added = 0, removed = 0;
  };
  LoadHookCounts load_hook_counts() const {
    return {load_hooks_.size(), load_hooks_added_, load_hooks_removed_};
  }

  // Drops the engine's translations that hold any byte of [begin, end).
  // Never the whole code buffer at once: unicorn's flush clears about a
  // gigabyte and fills it again page by page, which made each breakpoint
  // hit cost tens of milliseconds and the process a gigabyte.
  void DropTranslations(uint32_t begin, uint32_t end);
  // Every translation of code: flash, its alias and SRAM, by range.
  void DropCodeTranslations();

  // Debug hooks; each returns false (kept as an error) when unicorn refuses.
  // OnInstruction(address, false) before the instruction at `address`: the
  // translations holding it are dropped, the others kept. Insert and
  // remove cost O(log n) in the hooks already set.
  bool HookInstruction(uint32_t address);
  void UnhookInstruction(uint32_t address);
  bool HooksInstruction(uint32_t address) const { return instruction_hooks_.contains(address); }
  // OnInstruction(address, true) before every instruction translated while
  // it is on; what must carry the call is the caller's to drop (a block
  // translated before has none, one translated while on keeps it).
  bool HookEveryInstruction(bool on);
  bool HooksEveryInstruction() const { return every_instruction_hook_.has_value(); }

  EngineClient& client() { return client_; }

  // How often the run crosses into and out of the engine: uc_emu_start
  // calls, callbacks of every hook and MMIO window, and register calls
  // (a batch counts once), and drops of translations (each range). Plain
  // counters, cheap enough to keep.
  struct Counts {
    uint64_t starts = 0;
    uint64_t hook_calls = 0;
    uint64_t register_calls = 0;
    uint64_t translation_drops = 0;
  };
  const Counts& counts() const { return counts_; }
  void CountHook() { ++counts_.hook_calls; }

  // An MMIO window's context for the engine's callbacks.
  struct Window {
    Engine* engine;
    uint32_t base;
  };

 private:
  bool Check(uc_err err, const char* what) const;
  // The bytes behind [address, address + size) when the range lies inside
  // flash (or its alias), SRAM or CCM; nullptr otherwise.
  uint8_t* Backing(uint32_t address, size_t size);
  const uint8_t* Backing(uint32_t address, size_t size) const;
  // Read's copy, from the memories directly or through the engine.
  uc_err Copy(uint32_t address, void* out, size_t size) const;
  // Drops the translations of [address, address + size), through both of
  // flash's addresses when it is flash.
  void DropCode(uint32_t address, size_t size);
  static void CodeBlockHook(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  // A register write; `state` when it may write more than r0-r15 and xPSR.
  void RegistersWritten(bool state) {
    registers_written_at_ = ++generation_;
    if (state) state_written_at_ = generation_;
  }
  static bool IsCoreRegister(int id);
  bool WriteBatch(const int* ids, const void* const* places, int count);
  // Write's copy, a new generation.
  bool Store(uint32_t address, const void* data, size_t size);
  void WritePc(uint32_t pc);

  EngineClient& client_;
  uc_engine* uc_ = nullptr;
  std::vector<uint8_t> flash_, sram_, ccm_;
  // Code has run from SRAM, so the engine may hold translations of it.
  bool sram_code_ = false;
  bool holding_pc_ = false;
  std::optional<uint32_t> held_pc_;
  bool pc_written_ = false;  // held_pc_ is a write, to be made
  std::vector<Window> windows_;
  std::map<uint32_t, uc_hook> instruction_hooks_;  // by address
  std::optional<uc_hook> every_instruction_hook_;
  std::optional<uc_hook> flash_read_hook_;
  // The context of each load hook ever added: a translation made while it
  // was installed may still call it after it is removed, so it stays, and
  // says whether it is still the site's hook.
  struct LoadSite {
    Engine* engine;
    uc_hook hook;
    uint32_t address;
    bool installed;
    uint64_t calls;  // since the last sweep
  };
  static void LoadHook(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  std::deque<LoadSite> load_sites_;
  std::vector<LoadSite*> load_hooks_;  // installed, by address
  uint64_t load_hooks_added_ = 0, load_hooks_removed_ = 0;
  mutable std::string error_;
  mutable Counts counts_;
  uint64_t generation_ = 1;
  uint64_t registers_written_at_ = 0;
  uint64_t state_written_at_ = 0;
  uint64_t code_written_at_ = 0;
  // ReadRegs' landing places, set once: a batch read runs several times a
  // sample, and pointing it anew each time cost more than the copy.
  static constexpr int kMostRead = 32;
  mutable uint32_t read_[kMostRead] = {};
  mutable void* read_places_[kMostRead] = {};
};

}  // namespace lockin::board
