// The virtual STM32F407VG: a Cortex-M4 core on unicorn, 1 MB flash, 128 KB
// SRAM, 64 KB CCM and the peripheral models the firmware uses, all driven
// by one core-cycle counter. Load an ELF image, reset, run; then look at
// registers, memory, the access trace and the problems the board found.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adc.h"
#include "chip.h"
#include "cpu.h"
#include "dac.h"
#include "elf_image.h"
#include "flash.h"
#include "gpio.h"
#include "machine.h"
#include "nvic_scb.h"
#include "peripheral_map.h"
#include "pwr.h"
#include "rcc.h"
#include "systick.h"
#include "tim.h"

namespace lockin::board {

inline constexpr int kTim5Irq = 50;

struct BoardOptions {
  bool hse_starts = true;      // false: a board whose crystal never starts
  bool adc2_raw_words = false; // fault injection: ADC2 DR takes each source word whole
  bool trace = true;           // record every register access
  bool idle_skipping = true;   // count provably idle loop passes instead of running them
  // How data reads from flash are found (timing.h): kBoth checks the
  // prediction against the engine's memory hook.
  FlashReadWatch flash_reads = FlashReadWatch::kPredicted;
};

class Board : public BusHost {
 public:
  explicit Board(const BoardOptions& options = {});
  ~Board() override;

  // Loads the ELF's loadable segments and resets. False with a reason when
  // the file cannot be read or a segment lies outside flash and RAM.
  bool Load(const std::string& elf_path, std::string* error);
  // Power-on reset: peripherals to reset values, SRAM painted, core reset.
  void Reset();

  StopReason Run(const RunLimits& limits) { return cpu_->Run(limits); }
  StopReason RunForCycles(uint64_t cycles);
  StopReason RunUntilCycle(uint64_t cycle);
  // Runs until `seconds` of simulated time since reset have passed (the
  // core clock changes on the way, so cycles alone do not say).
  StopReason RunUntilSeconds(double seconds, const RunLimits& extra = {});
  // Runs until the PC reaches `address`, or `max_cycles` pass.
  StopReason RunToAddress(uint32_t address, uint64_t max_cycles);
  // Runs until the named function is entered / has returned to its caller.
  StopReason RunToFunction(const std::string& name, uint64_t max_cycles);
  StopReason RunToReturnOf(const std::string& name, uint64_t max_cycles);

  Machine& machine() { return machine_; }
  Cpu& cpu() { return *cpu_; }
  Trace& trace() { return machine_.trace; }
  const Trace& trace() const { return machine_.trace; }
  const ElfImage& image() const { return image_; }
  const std::vector<Problem>& Problems() const { return machine_.problems; }
  uint64_t Cycles() const { return cpu_->Cycles(); }
  double SecondsAt(uint64_t cycle) const { return machine_.clocks.SecondsAt(cycle); }

  // The chip's models, by the names of its table.
  Chip& chip() { return chip_; }
  Rcc& rcc() { return *rcc_; }
  Flash& flash() { return chip_.Get<Flash>("FLASH"); }
  Gpio& gpio(char port) { return chip_.Get<Gpio>(std::string("GPIO") + port); }
  Adc& adc1() { return chip_.Get<Adc>("ADC1"); }
  Adc& adc2() { return chip_.Get<Adc>("ADC2"); }
  Adc& adc3() { return chip_.Get<Adc>("ADC3"); }
  AdcCommon& adc_common() { return chip_.Get<AdcCommon>("ADC_Common"); }
  Dac& dac() { return chip_.Get<Dac>("DAC"); }
  Tim& tim5() { return chip_.Get<Tim>("TIM5"); }
  NvicScb& nvic() { return *machine_.nvic; }
  SysTick& systick() { return chip_.Get<SysTick>("SysTick"); }

  // A register's value without side effects, or a memory word (0 where
  // nothing is mapped).
  uint32_t Peek(uint32_t address) const;
  // For a debugger: a modelled register's word without side effects, or
  // nullopt where no model has a register (the address must be aligned).
  std::optional<uint32_t> PeekRegister(uint32_t address) const;
  // For a debugger: a write through the register's own write path, as a
  // store of `size` bytes by the current instruction would make it. False,
  // with nothing written or reported, where no register is modelled or the
  // peripheral's clock is off.
  bool PokeRegister(uint32_t address, unsigned size, uint32_t value);
  // The debugger's memory path. PeekMemory reads without side effects:
  // flash, SRAM and CCM, or modelled peripheral registers as Peek sees them
  // (bytes of their words); false when any byte of the range has neither.
  // PokeMemory writes SRAM and CCM, or registers through their write path
  // (whole aligned words as word stores, the rest byte by byte), every one
  // checked first; false, with nothing written, for flash, an unmodelled
  // register or anything else.
  bool PeekMemory(uint32_t address, uint8_t* out, size_t size) const;
  bool PokeMemory(uint32_t address, const uint8_t* data, size_t size);
  // The 32-bit word of a variable in the image, by symbol name.
  std::optional<uint32_t> ReadVariable(const std::string& name) const;
  const char* FunctionAt(uint32_t pc) const { return image_.FunctionAt(pc); }
  // Name of the function a trace entry came from.
  const char* FunctionOf(const Access& a) const { return image_.FunctionAt(a.pc); }

  // Adds a row's model to the chip (its clock gate and registers join the
  // bus, its lines are connected); nullptr, with the reason, when the chip
  // refuses it (chip.h).
  Peripheral* Add(const ChipRow& row, std::string* error);
  // Adds a model built elsewhere, at a window no other model has.
  template <typename Model>
  Model& Attach(std::unique_ptr<Model> model) {
    Model& m = *model;
    std::string error;
    [[maybe_unused]] const bool added = chip_.Add(std::move(model), nullptr, &error) != nullptr;
    assert(added && "an attached model's window overlaps another's");
    Added(m);
    return m;
  }

  // Deepest main-stack use since reset, in bytes below the initial SP.
  uint32_t StackDepth() const;

  // BusHost.
  uint32_t BusRead(uint32_t address, unsigned size, uint32_t pc, uint64_t cycle) override;
  void BusWrite(uint32_t address, unsigned size, uint32_t value, uint32_t pc,
                uint64_t cycle) override;
  void InvalidAccess(uint32_t address, uint32_t pc, bool write, bool fetch) override;
  bool PeekStable(uint32_t address, uint32_t* word) const override;
  bool WriteWouldChangeNothing(uint32_t address, uint32_t value) const override;

 private:
  // On every access: inline.
  [[gnu::always_inline]] Peripheral* Find(uint32_t address) const;
  void RebuildMap() const;
  void Added(Peripheral& model);
  // The registers found so far, found again: a model was added.
  void ForgetSlots() { slots_.fill(RegisterSlot{}); }
  // What an access of `size` bytes at `address` reaches, found once per
  // address and kept: the model, the register and its place in the word.
  struct RegisterSlot {
    uint32_t address = 0;
    uint32_t size = 0;  // 0: an empty slot
    Peripheral* model = nullptr;
    const char* model_name = nullptr;
    const char* name = nullptr;
    uint32_t shift = 0;  // of the accessed bytes in the word
    bool may_report_unmodelled = false;  // the model has bits here it may report
    Peripheral::Row row;
    // The model's clock: on while `*gate_word & gate_mask`.
    const uint32_t* gate_word = nullptr;
    uint32_t gate_mask = 0;
    bool ClockOn() const { return (*gate_word & gate_mask) != 0; }
  };
  // The slot of a modelled register, or nullptr where the board has none.
  [[gnu::always_inline]] const RegisterSlot* Resolve(uint32_t address, unsigned size) const;
  const RegisterSlot* ResolveSlowly(uint32_t address, unsigned size) const;
  // The register an access reaches; nullptr, reported, when the board has
  // no model for it or the peripheral's clock is off. Part of every
  // access: inline in BusRead and BusWrite.
  [[gnu::always_inline]] const RegisterSlot* Reach(uint32_t address, unsigned size, bool write,
                                                   uint32_t value, uint32_t pc, uint64_t cycle);

  BoardOptions options_;
  Machine machine_;
  std::unique_ptr<Cpu> cpu_;
  ElfImage image_;
  Chip chip_;  // owns every model
  Rcc* rcc_ = nullptr;  // the clock gates of every access
  mutable PeripheralMap map_;  // the chip's models by address
  static constexpr size_t kRegisterSlots = 64;
  mutable std::array<RegisterSlot, kRegisterSlots> slots_{};
  uint32_t initial_sp_ = kSramBase + kSramSize;
};

}  // namespace lockin::board
