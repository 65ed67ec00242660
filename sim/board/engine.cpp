#include "engine.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <utility>

namespace lockin::board {

namespace {

// Every hook's context is the engine, which counts the call.
Engine& Counted(void* user) {
  auto* engine = static_cast<Engine*>(user);
  engine->CountHook();
  return *engine;
}

// A callback runs inside the engine's C frames, which an exception must not
// unwind (it would end the process, and every file still buffered with
// it): what a callback throws (a signal source's or an observer's
// complaint, a failed allocation) becomes the engine's error and stops it,
// and the run loop ends the run with it as an emulator error.
template <typename Result, typename Callback>
Result Guarded(Engine& engine, Result fallback, Callback&& callback) noexcept {
  try {
    return callback(engine.client());
  } catch (const std::exception& e) {
    engine.FailFromCallback(e.what());
  } catch (...) {
    engine.FailFromCallback("an exception that is not a std::exception");
  }
  return fallback;
}
template <typename Callback>
void Guarded(Engine& engine, Callback&& callback) noexcept {
  Guarded(engine, 0, [&](EngineClient& client) {
    callback(client);
    return 0;
  });
}

uint64_t MmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto* w = static_cast<Engine::Window*>(user);
  w->engine->CountHook();
  return Guarded(*w->engine, uint64_t{0}, [&](EngineClient& client) {
    return client.OnMmioRead(w->base + static_cast<uint32_t>(offset), size);
  });
}

void MmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* w = static_cast<Engine::Window*>(user);
  w->engine->CountHook();
  Guarded(*w->engine, [&](EngineClient& client) {
    client.OnMmioWrite(w->base + static_cast<uint32_t>(offset), size, value);
  });
}

// One hook from the alias at 0 to the end of flash: unicorn walks its
// memory-read hooks on every load (each load takes the slow path while
// there is one), and one bound is checked faster than two. Between the two
// views nothing is mapped: such a read faults before any read hook is
// called, and would not be flash's if one were.
void FlashReadHook(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user) {
  const auto a = static_cast<uint32_t>(address);
  if (a < kFlashSize || a - kFlashBase < kFlashSize) {
    Guarded(Counted(user), [&](EngineClient& client) { client.OnFlashRead(a); });
  }
}

void BlockHook(uc_engine*, uint64_t address, uint32_t size, void* user) {
  Guarded(Counted(user),
          [&](EngineClient& client) { client.OnBlock(static_cast<uint32_t>(address), size); });
}

bool InvalidMemoryHook(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
  return Guarded(Counted(user), false, [&](EngineClient& client) {
    return client.OnInvalidMemory(type, static_cast<uint32_t>(address));
  });
}

void InterruptHook(uc_engine*, uint32_t number, void* user) {
  Guarded(Counted(user), [&](EngineClient& client) { client.OnInterrupt(number); });
}

bool InvalidInstructionHook(uc_engine*, void* user) {
  return Guarded(Counted(user), false,
                 [](EngineClient& client) { return client.OnInvalidInstruction(); });
}

void InstructionHook(uc_engine*, uint64_t address, uint32_t, void* user) {
  Guarded(Counted(user), [&](EngineClient& client) {
    client.OnInstruction(static_cast<uint32_t>(address), false);
  });
}

void EveryInstructionHook(uc_engine*, uint64_t address, uint32_t, void* user) {
  Guarded(Counted(user), [&](EngineClient& client) {
    client.OnInstruction(static_cast<uint32_t>(address), true);
  });
}

}  // namespace

Engine::Engine(EngineClient& client)
    : client_(client), flash_(kFlashSize, 0xFF), sram_(kSramSize), ccm_(kCcmSize) {
  // ReadRegs hands these pointers to unicorn on each call, so they are set up once. They point
  // into this object.
  for (int i = 0; i < kMostRead; ++i) read_places_[i] = &read_[i];
  if (!Check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_),
             "opening the engine")) {
    // A null handle is what the other methods test before they touch unicorn.
    uc_ = nullptr;
    return;
  }
  // The model has to be chosen before the first mapping, which initialises the engine.
  Check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "selecting the Cortex-M4");
  // Flash is also seen at address 0 (boot from main flash).
  Check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
        "mapping flash");
  // The same buffer backs both views, so a host write to flash appears at both addresses. Guest
  // code gets no write permission on either.
  Check(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
        "mapping the flash alias at 0");
  Check(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_.data()), "mapping SRAM");
  // CCM is not executable, which is why MayHoldCode answers false for it.
  Check(uc_mem_map_ptr(uc_, kCcmBase, kCcmSize, UC_PROT_READ | UC_PROT_WRITE, ccm_.data()),
        "mapping CCM");
  // Sized before the loop because unicorn keeps the address of each element; a later resize could
  // leave those pointers dangling.
  windows_.resize(std::size(kMmioWindows));
  for (size_t i = 0; i < std::size(kMmioWindows); ++i) {
    windows_[i] = {this, kMmioWindows[i].base};
    Check(uc_mmio_map(uc_, kMmioWindows[i].base, kMmioWindows[i].size, MmioRead, &windows_[i],
                      MmioWrite, &windows_[i]),
          "mapping an MMIO window");
  }
  // The handles of the hooks below are not kept: they stay installed until the engine closes.
  uc_hook h;
  void* c = this;
  // Blocks where code can run: flash, its alias and SRAM. One hook over
  // all three (unicorn walks every block hook on each block): what lies
  // between them is unmapped or not executable, so no block starts there.
  static_assert(kFlashBase + kFlashSize <= kSramBase && kCcmBase + kCcmSize <= kSramBase);
  Check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(CodeBlockHook), c, 0,
                    kSramBase + kSramSize - 1),
        "hooking blocks");
  // A begin of 1 above an end of 0 is unicorn's way to ask for every address.
  Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                    reinterpret_cast<void*>(InvalidMemoryHook), c, 1, 0),
        "hooking invalid accesses");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(InterruptHook), c, 1, 0),
        "hooking exceptions");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID,
                    reinterpret_cast<void*>(InvalidInstructionHook), c, 1, 0),
        "hooking invalid instructions");
}

// Members are destroyed after this body, so unicorn is closed while the memory it maps still
// exists.
Engine::~Engine() {
  if (uc_) uc_close(uc_);
}

bool Engine::Check(uc_err err, const char* what) const {
  if (err == UC_ERR_OK) return true;
  // Later failures often follow from the first, so only the first message is kept.
  if (error_.empty()) error_ = std::string(what) + ": " + uc_strerror(err);
  return false;
}

bool Engine::LoadBytes(uint32_t address, const uint8_t* data, size_t size) {
  auto copy_into = [&](std::vector<uint8_t>& mem, uint32_t base) {
    if (address < base || address + size > base + mem.size()) return false;
    std::memcpy(mem.data() + (address - base), data, size);
    return true;
  };
  const bool ok = copy_into(flash_, kFlashBase) || copy_into(sram_, kSramBase) ||
                  copy_into(ccm_, kCcmBase);
  // New code: forget the engine's translations of it.
  code_written_at_ = ++generation_;
  if (ok) DropCode(address, size);
  return ok;
}

void Engine::CodeBlockHook(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  // The hook's range ends with SRAM, so this one compare is enough. Until a block runs there, SRAM
  // has no translations and Write can skip dropping them; nothing here clears the flag again.
  if (address >= kSramBase) static_cast<Engine*>(user)->sram_code_ = true;
  BlockHook(uc, address, size, user);
}

// Returns a host pointer only if the whole range lies in one memory, otherwise null, and callers
// then fall back to unicorn.
const uint8_t* Engine::Backing(uint32_t address, size_t size) const {
  // From the memories' fixed sizes: one subtraction and two compares each.
  auto offset_in = [&](uint32_t base, uint32_t bytes) -> std::optional<uint32_t> {
    const uint32_t offset = address - base;  // wraps past `bytes` below the base
    // The first test keeps bytes - offset from wrapping. A 4-byte access starting 2 bytes before
    // the end leaves 2 and is rejected.
    if (offset > bytes || size > bytes - offset) return std::nullopt;
    return offset;
  };
  if (const auto o = offset_in(kSramBase, kSramSize)) return sram_.data() + *o;
  if (const auto o = offset_in(kFlashBase, kFlashSize)) return flash_.data() + *o;
  if (const auto o = offset_in(0, kFlashSize)) return flash_.data() + *o;  // the alias
  if (const auto o = offset_in(kCcmBase, kCcmSize)) return ccm_.data() + *o;
  return nullptr;
}

uint8_t* Engine::Backing(uint32_t address, size_t size) {
  // The constness is only added by as_const for the shared lookup, so casting it away again is
  // valid on this non-const engine.
  return const_cast<uint8_t*>(std::as_const(*this).Backing(address, size));
}

uc_err Engine::Copy(uint32_t address, void* out, size_t size) const {
  if (!uc_) return UC_ERR_HANDLE;
  if (const uint8_t* p = Backing(address, size)) {
    std::memcpy(out, p, size);
    return UC_ERR_OK;
  }
  // Reached for addresses outside the host vectors and for ranges that cross a memory's edge.
  return uc_mem_read(uc_, address, out, size);
}

// Failure is only reported to the caller; ReadOrFail also records it as an engine error.
bool Engine::Read(uint32_t address, void* out, size_t size) const {
  return Copy(address, out, size) == UC_ERR_OK;
}

bool Engine::MayHoldCode(uint32_t address) const {
  // SRAM counts as code only once a block has run there, so ordinary data writes avoid the cost of
  // a drop.
  if (address - kSramBase < kSramSize) return sram_code_;
  return address < kFlashSize || address - kFlashBase < kFlashSize;
}

void Engine::DropCode(uint32_t address, size_t size) {
  const uint32_t end = static_cast<uint32_t>(address + size);
  DropTranslations(address, end);
  // Flash is one memory seen at two addresses: what was translated through
  // the other view goes too.
  if (address < kFlashSize) {
    // A write of 4 bytes at 0x100 drops 0x100 to 0x104 here and the same offsets above kFlashBase.
    DropTranslations(kFlashBase + address, kFlashBase + end);
  } else if (address - kFlashBase < kFlashSize) {
    DropTranslations(address - kFlashBase, end - kFlashBase);
  }
}

bool Engine::Write(uint32_t address, const void* data, size_t size) {
  const bool written = Store(address, data, size);
  if (MayHoldCode(address)) code_written_at_ = generation_;
  return written;
}

bool Engine::WriteStack(uint32_t address, const void* data, size_t size) {
  return Store(address, data, size);
}

bool Engine::Store(uint32_t address, const void* data, size_t size) {
  if (!uc_) return false;
  ++generation_;
  uint8_t* p = Backing(address, size);
  if (!p) return uc_mem_write(uc_, address, data, size) == UC_ERR_OK;
  std::memcpy(p, data, size);
  // Neither this copy nor the engine's own write drops what the engine
  // translated of these bytes: new code must be translated again.
  if (MayHoldCode(address)) DropCode(address, size);
  return true;
}

bool Engine::ReadOrFail(uint32_t address, void* out, size_t size, const char* what) const {
  return uc_ && Check(Copy(address, out, size), what);
}

std::optional<uint32_t> Engine::ReadWord(uint32_t address) const {
  // The memcpy allows an unaligned address; nullopt means the word could not be read.
  uint32_t v = 0;
  if (const uint8_t* p = uc_ ? Backing(address, 4) : nullptr) {  // a vector, most often
    std::memcpy(&v, p, 4);
    return v;
  }
  if (!Read(address, &v, 4)) return std::nullopt;
  return v;
}

// LowestTouched must be given the same pattern to find what has been overwritten since.
void Engine::PaintSram(uint32_t pattern) {
  for (size_t i = 0; i + 4 <= sram_.size(); i += 4) std::memcpy(&sram_[i], &pattern, 4);
}

// Both bounds must lie in SRAM, as the index is not checked. Scanning upwards from floor, the
// first changed word is the answer; top means none changed. A word that was overwritten with the
// pattern itself looks untouched.
uint32_t Engine::LowestTouched(uint32_t floor, uint32_t top, uint32_t pattern) const {
  for (uint32_t a = floor; a < top; a += 4) {
    uint32_t v;
    std::memcpy(&v, &sram_[a - kSramBase], 4);
    if (v != pattern) return a;
  }
  return top;
}

uint32_t Engine::Reg(int uc_reg) const {
  // A held PC has not reached unicorn yet, so unicorn's own value would be stale.
  if (held_pc_ && uc_reg == UC_ARM_REG_PC) return *held_pc_;
  uint32_t v = 0;
  ++counts_.register_calls;
  // A failure also yields 0; the recorded error tells it from a register that holds 0.
  if (!uc_ || !Check(uc_reg_read(uc_, uc_reg, &v), "reading a register")) return 0;
  return v;
}

bool Engine::IsCoreRegister(int id) {
  return (id >= UC_ARM_REG_R0 && id <= UC_ARM_REG_R12) || id == UC_ARM_REG_SP ||
         id == UC_ARM_REG_LR || id == UC_ARM_REG_PC || id == UC_ARM_REG_XPSR;
}

void Engine::SetReg(int uc_reg, uint32_t value) {
  RegistersWritten(!IsCoreRegister(uc_reg));
  if (holding_pc_ && uc_reg == UC_ARM_REG_PC) {
    held_pc_ = value;
    pc_written_ = true;
    return;
  }
  ++counts_.register_calls;
  if (uc_) Check(uc_reg_write(uc_, uc_reg, &value), "writing a register");
}

void Engine::WritePc(uint32_t pc) {
  ++counts_.register_calls;
  if (uc_) Check(uc_reg_write(uc_, UC_ARM_REG_PC, &pc), "writing a register");
}

// Reads go into the scratch array first, so values is left untouched if the batch fails. The whole
// batch counts as one register call.
bool Engine::ReadRegs(const int* ids, uint32_t* values, int count) const {
  if (!uc_ || count > kMostRead) return false;
  ++counts_.register_calls;
  if (!Check(uc_reg_read_batch(uc_, const_cast<int*>(ids), read_places_, count),
             "reading registers")) {
    return false;
  }
  std::copy(read_, read_ + count, values);
  if (held_pc_) {
    for (int i = 0; i < count; ++i) {
      // The batch fetched unicorn's PC; replace it with the held one, as Reg does.
      if (ids[i] == UC_ARM_REG_PC) values[i] = *held_pc_;
    }
  }
  return true;
}

bool Engine::WriteRegs(const int* ids, const uint32_t* values, int count) {
  constexpr int kMost = 32;
  const void* ptrs[kMost];
  if (count > kMost) return false;
  for (int i = 0; i < count; ++i) ptrs[i] = &values[i];
  RegistersWritten(!std::all_of(ids, ids + count, IsCoreRegister));
  return WriteBatch(ids, ptrs, count);
}

// Like ReadRegs, but unicorn writes straight to the caller's places, which must each be large
// enough for their register.
bool Engine::ReadRegsInto(const int* ids, void* const* places, int count) const {
  if (!uc_) return false;
  ++counts_.register_calls;
  if (!Check(uc_reg_read_batch(uc_, const_cast<int*>(ids), const_cast<void**>(places), count),
             "reading registers")) {
    return false;
  }
  if (held_pc_) {
    for (int i = 0; i < count; ++i) {
      if (ids[i] == UC_ARM_REG_PC) std::memcpy(places[i], &*held_pc_, 4);
    }
  }
  return true;
}

bool Engine::WriteRegsFrom(const int* ids, const void* const* places, int count) {
  RegistersWritten(true);
  return WriteBatch(ids, places, count);
}

bool Engine::WriteBatch(const int* ids, const void* const* places, int count) {
  if (!uc_) return false;
  constexpr int kMost = 40;
  int kept_ids[kMost];
  const void* kept[kMost];
  if (holding_pc_ && count > 0 && ids[count - 1] == UC_ARM_REG_PC) {
    // The PC last, as the exception model writes it: held, the rest written.
    uint32_t pc;
    std::memcpy(&pc, places[count - 1], 4);
    held_pc_ = pc;
    pc_written_ = true;
    --count;
  } else if (holding_pc_) {
    if (count > kMost) return false;
    int n = 0;
    for (int i = 0; i < count; ++i) {
      if (ids[i] == UC_ARM_REG_PC) {
        uint32_t pc;
        std::memcpy(&pc, places[i], 4);
        held_pc_ = pc;
        pc_written_ = true;
      } else {
        kept_ids[n] = ids[i];
        kept[n++] = places[i];
      }
    }
    ids = kept_ids;
    places = kept;
    count = n;
  }
  ++counts_.register_calls;
  return Check(uc_reg_write_batch(uc_, const_cast<int*>(ids), const_cast<void* const*>(places),
                                  count),
               "writing registers");
}

Engine::Masks Engine::ReadMasks() const {
  static constexpr int kIds[] = {UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK};
  // Zeros stand in if the read fails, which reads as no exceptions masked.
  uint32_t v[3] = {};
  ReadRegs(kIds, v, 3);
  return {v[0], v[1], v[2]};
}

uc_err Engine::Start(uint32_t pc, uint32_t until) {
  if (!uc_) return UC_ERR_HANDLE;
  ++counts_.starts;
  state_written_at_ = ++generation_;
  const uc_err err = uc_emu_start(uc_, pc | 1, until, 0, 0);
  holding_pc_ = false;
  if (held_pc_) WritePc(*std::exchange(held_pc_, std::nullopt));
  return err;
}

void Engine::GoOnFromPc() {
  holding_pc_ = false;
  const uint32_t pc = *std::exchange(held_pc_, std::nullopt);
  // In Thumb state: a write with bit 0 clear would leave it.
  WritePc(pc | 1);
}

void Engine::FailFromCallback(const char* what) {
  if (error_.empty()) error_ = std::string("a callback failed: ") + what;
  Stop();
}

void Engine::Stop() {
  // Only called while the engine runs (from its callbacks) or from the
  // halt path, where a stop with nothing running has nothing to do.
  if (uc_) uc_emu_stop(uc_);
}

void Engine::DropTranslations(uint32_t begin, uint32_t end) {
  ++counts_.translation_drops;
  if (uc_) Check(uc_ctl_remove_cache(uc_, begin, end), "dropping translations");
}

void Engine::DropCodeTranslations() {
  DropTranslations(0, kFlashSize);
  DropTranslations(kFlashBase, kFlashBase + kFlashSize);
  if (sram_code_) DropTranslations(kSramBase, kSramBase + kSramSize);
}

void Engine::SetFlashReadHook(bool on) {
  if (!uc_ || on == flash_read_hook_.has_value()) return;
  if (on) {
    uc_hook h = 0;
    if (Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(FlashReadHook), this,
                          0, kFlashBase + kFlashSize - 1),
              "hooking flash reads")) {
      flash_read_hook_ = h;
    }
  } else {
    Check(uc_hook_del(uc_, *flash_read_hook_), "removing the flash read hook");
    flash_read_hook_.reset();
  }
  // The engine chooses a load's path when it translates it.
  DropCodeTranslations();
}

void Engine::LoadHook(uc_engine*, uint64_t address, uint32_t, void* user) {
  auto* site = static_cast<LoadSite*>(user);
  site->engine->CountHook();
  if (!site->installed) return;  // an old translation's call of a removed hook
  ++site->calls;
  Guarded(*site->engine,
          [&](EngineClient& client) { client.OnLoadRuns(static_cast<uint32_t>(address)); });
}

bool Engine::HookLoads(const std::vector<uint32_t>& addresses) {
  if (!uc_) return false;
  auto by_address = [](const LoadSite* s, uint32_t a) { return s->address < a; };
  for (const uint32_t a : addresses) {
    // load_hooks_ is sorted by address, so this finds both an existing hook and the place for a
    // new one. Repeated addresses in the input are skipped too.
    const auto at = std::lower_bound(load_hooks_.begin(), load_hooks_.end(), a, by_address);
    if (at != load_hooks_.end() && (*at)->address == a) continue;
    // Unicorn and load_hooks_ both keep this record's address, so load_sites_ must not move its
    // elements as it grows.
    LoadSite& site = load_sites_.emplace_back(LoadSite{this, 0, a, false, 0});
    if (!Check(uc_hook_add(uc_, &site.hook, UC_HOOK_CODE, reinterpret_cast<void*>(LoadHook),
                           &site, a, a),
               "hooking a load")) {
      // Hooks added earlier in this call stay installed.
      return false;
    }
    site.installed = true;
    ++load_hooks_added_;
    load_hooks_.insert(at, &site);
  }
  return true;
}

// Tells whether a sweep would remove anything. A hook that has not run since it was added counts
// as idle.
bool Engine::AnyLoadHookIdle() const {
  return std::any_of(load_hooks_.begin(), load_hooks_.end(),
                     [](const LoadSite* s) { return s->calls == 0; });
}

std::vector<uint32_t> Engine::SweepLoadHooks() {
  std::vector<uint32_t> removed;
  std::erase_if(load_hooks_, [&](LoadSite* s) {
    if (s->calls != 0) {
      // A used hook starts the next round at zero: with 3 calls it survives this sweep, and
      // without another call it goes in the next.
      s->calls = 0;
      return false;
    }
    Check(uc_hook_del(uc_, s->hook), "removing a load hook");
    // Blocks already translated may still call the hook, and LoadHook checks this flag to ignore
    // them.
    s->installed = false;
    // Two bytes, the shortest Thumb instruction, are enough to reach the translation holding this
    // load.
    DropCode(s->address, 2);
    removed.push_back(s->address);
    return true;
  });
  load_hooks_removed_ += removed.size();
  return removed;
}

bool Engine::HookInstruction(uint32_t address) {
  if (!uc_) return false;
  if (instruction_hooks_.contains(address)) return true;
  uc_hook h = 0;
  if (!Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(InstructionHook), this,
                         address, address),
             "hooking an instruction")) {
    return false;
  }
  instruction_hooks_.emplace(address, h);
  // Translations made before carry no call to it.
  DropTranslations(address, address + 2);
  return true;
}

void Engine::UnhookInstruction(uint32_t address) {
  const auto it = instruction_hooks_.find(address);
  if (!uc_ || it == instruction_hooks_.end()) return;
  Check(uc_hook_del(uc_, it->second), "removing an instruction hook");
  instruction_hooks_.erase(it);
  // A translation keeps calling a removed hook.
  DropTranslations(address, address + 2);
}

bool Engine::HookEveryInstruction(bool on) {
  if (!uc_) return false;
  if (on == every_instruction_hook_.has_value()) return true;
  if (!on) {
    Check(uc_hook_del(uc_, *every_instruction_hook_), "removing the instruction hook");
    every_instruction_hook_.reset();
    return !Failed();
  }
  uc_hook h = 0;
  if (!Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(EveryInstructionHook),
                         this, 1, 0),
             "hooking every instruction")) {
    return false;
  }
  every_instruction_hook_ = h;
  return true;
}

}  // namespace lockin::board
