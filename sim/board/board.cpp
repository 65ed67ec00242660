#include "board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lockin::board {

namespace {

// Reset fills RAM with this word and StackDepth searches for it, so both have to use the same
// value.
constexpr uint32_t kStackPaint = 0xA5A5A5A5u;

// The bits a bus access of `size` bytes carries, at the bottom of the word.
constexpr uint32_t SizeMask(unsigned size) {
  // A shift by 32 is undefined for a 32-bit value, so a full word is handled apart. Size 1 gives
  // 0xFF and size 2 gives 0xFFFF.
  return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The bus's reports, out of its way: every access pays for the code of the
// paths it takes, not of these.
[[gnu::cold]] void ReportNoRegister(Machine& machine, const Peripheral* p, uint32_t address,
                                    uint32_t pc, uint64_t cycle, bool write) {
  // A null p means that no model covers the address; otherwise the model exists but has no such
  // register, or the access crosses a word boundary.
  machine.Report({Problem::Kind::kUnmodelledAccess, address, pc, cycle, write,
                  p ? p->Name() + " register not modelled" : "no model at this address"});
}

// Records the trace entry itself, because Reach then returns null and BusRead and BusWrite leave
// before their own trace step.
[[gnu::cold]] void ReportClockOff(Machine& machine, const Peripheral& p, const char* name,
                                  uint32_t address, unsigned size, bool write, uint32_t value,
                                  uint32_t pc, uint64_t cycle) {
  // A warning, on the trace too: the access is ignored, not lost.
  machine.trace.Record({cycle, pc, address, write ? value : 0, static_cast<uint8_t>(size), write,
                        p.Name().c_str(), name, true});
  machine.Report({Problem::Kind::kClockOff, address, pc, cycle, write,
                  p.Name() + "." + name +
                      (write ? " written while its clock is off; ignored"
                             : " read while its clock is off; reads 0")});
}

// "ADC1.CR1.RES = 2 has no model": the fields that hold the bits, with
// the values the store gives them; bits no field holds by their mask.
[[gnu::cold]] void ReportUnmodelledBits(Machine& machine, const Peripheral& p,
                                        const RegisterSpec& r, uint32_t address, uint32_t word,
                                        uint32_t bits, uint32_t pc, uint64_t cycle) {
  const std::string fields = DescribeFields(r.fields, word, bits);
  const bool by_mask = fields.starts_with("bits ");
  const bool one = !by_mask && fields.find(',') == std::string::npos;
  Problem problem{Problem::Kind::kUnmodelledAccess, address, pc, cycle, true,
                  p.Name() + "." + r.name + (by_mask ? " " : ".") + fields +
                      (one ? " has no model" : " have no model")};
  problem.bits = bits;
  machine.Report(std::move(problem));
}

}  // namespace

Board::Board(const BoardOptions& options) : options_(options), chip_(machine_) {
  machine_.hse_starts = options.hse_starts;
  machine_.trace.SetEnabled(options.trace);
  cpu_ = std::make_unique<Cpu>(machine_, *this);
  cpu_->SetIdleSkipping(options.idle_skipping);
  cpu_->WatchFlashReads(options.flash_reads);
  std::string error;
  [[maybe_unused]] const bool built = chip_.Build(Stm32f407(), &error);
  assert(built && "the chip's own table is sound");
  rcc_ = &chip_.Get<Rcc>("RCC");
  machine_.nvic = &chip_.Get<NvicScb>("SCS");
  cpu_->ReadFlashWaitStatesFrom(flash());
  // Fault injection, on the converter the bench feeds.
  adc2().TakeWordsWhole(options.adc2_raw_words);

  // The connections between the models.
  machine_.clock_registers = [this] {
    return ClockRegisters{rcc_->Cr(), rcc_->Pllcfgr(), rcc_->Cfgr(),
                          adc_reg::ccr::kAdcpre.Of(adc_common().Ccr())};
  };
  Reset();
}

Board::~Board() = default;

bool Board::Load(const std::string& elf_path, std::string* error) {
  if (!image_.Load(elf_path, error)) return false;
  for (const Segment& s : image_.Segments()) {
    if (!cpu_->LoadBytes(s.loadAddress, s.bytes.data(), s.bytes.size())) {
      *error = elf_path + ": segment at " + Hex(s.loadAddress) + " lies outside flash and RAM";
      return false;
    }
  }
  Reset();
  return true;
}

void Board::Reset() {
  machine_.events.Clear();
  machine_.problems.clear();
  machine_.problems_unlisted = 0;
  machine_.problem_counts.fill(0);
  machine_.stop_requested = false;
  machine_.now = 0;
  machine_.trace.Clear();
  machine_.clocks = Clocks();
  for (const auto& p : chip_.Models()) p->Reset();
  machine_.ClocksChanged();
  // RAM holds no known value at power-on; a pattern shows how deep the
  // stack went.
  cpu_->PaintSram(kStackPaint);
  for (const Segment& s : image_.Segments()) {
    if (s.loadAddress >= kSramBase) cpu_->LoadBytes(s.loadAddress, s.bytes.data(), s.bytes.size());
  }
  cpu_->Reset();
  initial_sp_ = cpu_->Reg(UC_ARM_REG_SP);
}

Peripheral* Board::Add(const ChipRow& row, std::string* error) {
  Peripheral* model = chip_.Add(row, error);
  if (model) Added(*model);
  return model;
}

void Board::Added(Peripheral& model) {
  ForgetSlots();
  model.Reset();
}

StopReason Board::RunForCycles(uint64_t cycles) { return RunUntilCycle(Cycles() + cycles); }

StopReason Board::RunUntilCycle(uint64_t cycle) {
  RunLimits limits;
  limits.max_cycle = cycle;
  return cpu_->Run(limits);
}

// Converts the time left to cycles at the present HCLK and repeats, because the image may change
// the clock on the way. With 1 ms left at 16 MHz the first run is 16000 cycles; if the clock
// becomes 160 MHz after 1000 of them, the run covers only 156.25 us, and the next pass asks for
// 135000 more cycles.
StopReason Board::RunUntilSeconds(double seconds, const RunLimits& extra) {
  for (;;) {
    const double left = seconds - SecondsAt(Cycles());
    // Rounding up makes a remainder of less than one cycle run for one cycle, so the loop still
    // moves forward.
    const auto cycles =
        static_cast<uint64_t>(std::ceil(left * static_cast<double>(machine_.clocks.HclkHz())));
    if (left <= 0 || cycles == 0) return StopReason::kCycleLimit;
    RunLimits limits = extra;
    // Replaces a max_cycle given in extra; the other limits in it stay in force.
    limits.max_cycle = Cycles() + cycles;
    const StopReason r = cpu_->Run(limits);
    if (r != StopReason::kCycleLimit) return r;
  }
}

StopReason Board::RunToAddress(uint32_t address, uint64_t max_cycles) {
  RunLimits limits;
  limits.max_cycle = Cycles() + max_cycles;
  // Function symbols carry the Thumb bit, while the program counter does not: 0x08000101 becomes
  // 0x08000100.
  limits.until_pc = address & ~1u;
  return cpu_->Run(limits);
}

StopReason Board::RunToFunction(const std::string& name, uint64_t max_cycles) {
  const std::optional<uint32_t> address = image_.Address(name);
  if (!address) {
    machine_.Report({Problem::Kind::kUnsupported, 0, 0, Cycles(), false,
                     "the image has no function " + name});
    return StopReason::kProblem;
  }
  return RunToAddress(*address, max_cycles);
}

StopReason Board::RunToReturnOf(const std::string& name, uint64_t max_cycles) {
  const uint64_t limit = Cycles() + max_cycles;
  StopReason r = RunToFunction(name, max_cycles);
  if (r != StopReason::kReachedPc) return r;
  // LR has to be read right at the function's entry, before its code can save or overwrite it.
  const uint32_t return_address = cpu_->Reg(UC_ARM_REG_LR) & ~1u;
  // Both runs share one budget: started at cycle 1000 with 500 allowed, a function entered at 1200
  // has 300 left to return. The comparison keeps the unsigned difference from wrapping once the
  // limit has passed.
  return RunToAddress(return_address, limit > Cycles() ? limit - Cycles() : 0);
}

inline Peripheral* Board::Find(uint32_t address) const {
  // Models are only ever added, so a count that moved means a new one.
  if (map_.BuiltFrom() != chip_.Models().size()) [[unlikely]] RebuildMap();
  return map_.Find(address);
}

void Board::RebuildMap() const {
  map_.Build(chip_.LookupOrder());
  slots_.fill(RegisterSlot{});
}

inline const Board::RegisterSlot* Board::Resolve(uint32_t address, unsigned size) const {
  // Word address and peripheral bits mixed: the registers of one access
  // pattern (a unit's SR and DR, the same register of ADC1 and ADC2) fall
  // in different slots.
  // A model added empties the slots.
  const RegisterSlot& slot = slots_[((address >> 2) ^ (address >> 8)) % kRegisterSlots];
  // Size is part of the match because a slot is checked for one exact access. A byte and a word
  // access to the same register share a slot and replace each other.
  if (slot.address == address && slot.size == size) [[likely]] return &slot;
  return ResolveSlowly(address, size);
}

const Board::RegisterSlot* Board::ResolveSlowly(uint32_t address, unsigned size) const {
  Peripheral* p = Find(address);
  const uint32_t offset = p ? address - p->Base() : 0;
  const Peripheral::Row row =
      p && (offset & 3) + size <= 4 ? p->RowAt(offset & ~3u) : Peripheral::Row{};
  if (!row) return nullptr;
  RegisterSlot& slot = slots_[((address >> 2) ^ (address >> 8)) % kRegisterSlots];
  slot = {address,
          size,
          p,
          p->Name().c_str(),
          row.description->name,
          8 * (offset & 3),
          p->MayReportUnmodelled(row),
          row,
          rcc_->GateWord(p->Gate()),
          1u << p->Gate().bit};
  return &slot;
}

uint32_t Board::Peek(uint32_t address) const {
  // Gives the whole word that contains the address. A caller cannot tell a zero value from an
  // address with nothing behind it; PeekRegister can.
  if (Peripheral* p = Find(address)) return p->Peek((address - p->Base()) & ~3u);
  return cpu_->ReadWord(address).value_or(0);
}

namespace {

// Plain memory: flash (read only), and RAM.
bool InFlash(uint32_t a, size_t n) {
  const auto in = [&](uint32_t base, uint32_t size) { return a >= base && a - base + n <= size; };
  return in(kFlashBase, kFlashSize) || in(0, kFlashSize);
}
bool InRam(uint32_t a, size_t n) {
  const auto in = [&](uint32_t base, uint32_t size) { return a >= base && a - base + n <= size; };
  return in(kSramBase, kSramSize) || in(kCcmBase, kCcmSize);
}

}  // namespace

bool Board::PeekMemory(uint32_t address, uint8_t* out, size_t size) const {
  if (InFlash(address, size) || InRam(address, size)) return cpu_->ReadMemory(address, out, size);
  // Registers: each word by its peek, which has no side effects.
  for (size_t i = 0; i < size;) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    const auto word = PeekRegister(a & ~3u);
    if (!word) return false;
    for (uint32_t b = a & 3; b < 4 && i < size; ++b, ++i) out[i] = static_cast<uint8_t>(*word >> (8 * b));
  }
  return true;
}

bool Board::PokeMemory(uint32_t address, const uint8_t* data, size_t size) {
  if (InRam(address, size)) return cpu_->WriteMemory(address, data, size);
  if (InFlash(address, size) || address + size < address) return false;  // flash is read-only
  for (size_t i = 0; i < size; ++i) {
    if (!PeekRegister((address + static_cast<uint32_t>(i)) & ~3u)) return false;
  }
  for (size_t i = 0; i < size;) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    if ((a & 3) == 0 && size - i >= 4) {
      const uint32_t word = data[i] | data[i + 1] << 8 | data[i + 2] << 16 |
                            static_cast<uint32_t>(data[i + 3]) << 24;
      if (!PokeRegister(a, 4, word)) return false;
      i += 4;
    } else {
      if (!PokeRegister(a, 1, static_cast<uint32_t>(data[i]) << (8 * (a & 3)))) return false;
      ++i;
    }
  }
  return true;
}

std::optional<uint32_t> Board::PeekRegister(uint32_t address) const {
  Peripheral* p = Find(address);
  // Only word-aligned addresses are accepted, and an empty result means there is no register
  // there.
  if (!p || (address & 3) || !p->RegisterName(address - p->Base())) return std::nullopt;
  return p->Peek(address - p->Base());
}

bool Board::PokeRegister(uint32_t address, unsigned size, uint32_t value) {
  Peripheral* p = Find(address);
  const uint32_t offset = p ? address - p->Base() : 0;
  // Tested beforehand so that a poke which cannot land returns false instead of leaving a report.
  if (!p || (offset & 3) + size > 4 || !p->RegisterName(offset & ~3u) || !rcc_->Enabled(p->Gate())) {
    return false;
  }
  // Unlike DebugWrite this takes the core's own path, so due events run and the write appears on
  // the trace.
  BusWrite(address, size, value, cpu_->Pc(), cpu_->Cycles());
  return true;
}

std::optional<uint32_t> Board::ReadVariable(const std::string& name) const {
  const auto address = image_.Address(name);
  if (!address) return std::nullopt;
  // Reads a full word whatever the variable's size, so a narrower one comes with its neighbours'
  // bytes above it.
  return cpu_->ReadWord(*address);
}

uint32_t Board::StackDepth() const {
  const auto end = image_.Address("_end");
  // Rounds the end of the static data up to a word, 0x20000A01 to 0x20000A04, so the search does
  // not take variables for stack.
  const uint32_t floor = end ? (*end + 3) & ~3u : kSramBase;
  // Outside this range there is no painted area to measure, and the depth is given as 0.
  if (initial_sp_ <= floor || initial_sp_ > kSramBase + kSramSize) return 0;
  return initial_sp_ - cpu_->LowestTouched(floor, initial_sp_, kStackPaint);
}

inline const Board::RegisterSlot* Board::Reach(uint32_t address, unsigned size, bool write,
                                               uint32_t value, uint32_t pc, uint64_t cycle) {
  // Events due first; each sets `now` to its own cycle, so the access's
  // cycle is set after them, or the access would be stamped at the last
  // event's time.
  machine_.events.RunUntil(cycle);
  machine_.now = cycle;
  const RegisterSlot* r = Resolve(address, size);
  if (!r) [[unlikely]] {
    ReportNoRegister(machine_, Find(address), address, pc, cycle, write);
    return nullptr;
  }
  if (!r->ClockOn()) [[unlikely]] {
    ReportClockOff(machine_, *r->model, r->name, address, size, write, value, pc, cycle);
    return nullptr;
  }
  return r;
}

uint32_t Board::BusRead(uint32_t address, unsigned size, uint32_t pc, uint64_t cycle) {
  const RegisterSlot* r = Reach(address, size, false, 0, pc, cycle);
  if (!r) return 0;
  const bool stable = r->model->StableRow(r->row);
  const uint32_t word = r->model->ReadRow(r->row);
  const uint32_t value = (word >> r->shift) & SizeMask(size);
  machine_.trace.RecordMade([&] {
    return Access{cycle, pc, address, value, static_cast<uint8_t>(size),
                  false, r->model_name, r->name, false, r->row.description->fields};
  });
  cpu_->NoteAccess(address, value, false, stable);
  return value;
}

void Board::BusWrite(uint32_t address, unsigned size, uint32_t value, uint32_t pc, uint64_t cycle) {
  const uint32_t mask = SizeMask(size);
  const RegisterSlot* r = Reach(address, size, true, value & mask, pc, cycle);
  if (!r) return;
  Peripheral& p = *r->model;
  // The store's bytes where they lie in the word.
  const uint32_t part = (value & mask) << r->shift, part_mask = mask << r->shift;
  if (r->may_report_unmodelled) {
    if (const uint32_t bits = p.UnmodelledRow(r->row, part, part_mask)) [[unlikely]] {
      ReportUnmodelledBits(machine_, p, *r->row.description, address,
                           (*r->row.stored & ~part_mask) | part, bits, pc, cycle);
    }
  }
  bool harmless = false;
  if (size >= 4) {
    harmless = p.WriteRowChangesNothing(r->row, value);
    p.WriteRow(r->row, value);
  } else {
    p.WritePartRow(r->row, part, part_mask);
  }
  machine_.trace.RecordMade([&] {
    return Access{cycle, pc, address, value & mask, static_cast<uint8_t>(size),
                  true, r->model_name, r->name, false, r->row.description->fields};
  });
  cpu_->NoteAccess(address, value, true, harmless);
}

// What Reach and BusRead/BusWrite would find, without their side effects:
// the register modelled and its clock on.
bool Board::PeekStable(uint32_t address, uint32_t* word) const {
  // A word read's register from its slot; other reads the long way.
  if (const RegisterSlot* r = (address & 3) == 0 ? Resolve(address, 4) : nullptr) {
    if (!r->ClockOn() || !r->model->StableRow(r->row)) return false;
    *word = r->model->PeekRow(r->row);
    return true;
  }
  Peripheral* p = Find(address);
  const Peripheral::Row row = p ? p->RowAt((address - p->Base()) & ~3u) : Peripheral::Row{};
  if (!row || !rcc_->Enabled(p->Gate()) || !p->StableRow(row)) return false;
  *word = p->PeekRow(row);
  return true;
}

bool Board::WriteWouldChangeNothing(uint32_t address, uint32_t value) const {
  const RegisterSlot* r = Resolve(address, 4);
  if (!r || !r->ClockOn()) return false;
  return !(r->may_report_unmodelled && r->model->UnmodelledRow(r->row, value, ~0u) != 0) &&
         r->model->WriteRowChangesNothing(r->row, value);
}

// A fetch is described as such wherever it points; the flash message is kept for writes inside the
// flash range.
void Board::InvalidAccess(uint32_t address, uint32_t pc, bool write, bool fetch) {
  // A bus fault the image takes; recorded, but the run goes on into the
  // fault handler.
  Problem p{Problem::Kind::kInvalidAccess, address, pc, Cycles(), write,
            fetch ? "instruction fetch from no memory" : write && address >= kFlashBase &&
                                                                 address < kFlashBase + kFlashSize
                                                             ? "write to flash"
                                                             : "no memory at this address"};
  machine_.Record(std::move(p));
}

}  // namespace lockin::board
