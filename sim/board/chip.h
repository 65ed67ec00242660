// The chip as one table: a row per peripheral instance with its model, its
// name, base and window, its clock gate, its lines by name (its output
// "IRQ" into the NVIC's "SCS.IRQ50", a timer's "CC1" into "ADC1.EXTSEL10")
// and its own figures (a timer's bus, counter width and channels). The
// lines are connected, and every window checked, where the table is read:
// two windows may overlap only where a row declares the one it lies
// inside (SysTick in the SCS). A new peripheral is a model file and a row.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "clocks.h"
#include "peripheral.h"

namespace lockin::board {

class Chip;
struct ChipRow;

// A general-purpose timer's figures.
struct TimerShape {
  Bus bus = Bus::kApb1;        // the timer clock it counts
  unsigned counter_bits = 16;  // 16 or 32
  unsigned channels = 4;       // capture/compare channels, 1 to 4
};

// A row's output `from` drives the input `to`, named "MODEL.INPUT".
struct ChipLine {
  const char* from = "";
  const char* to = "";
};

using MakeModel = std::unique_ptr<Peripheral> (*)(Machine&, const ChipRow&, Chip&);

struct ChipRow {
  MakeModel make = nullptr;
  const char* name = "";
  uint32_t base = 0;
  uint32_t size = 0x400;
  ClockGate gate = {};
  std::vector<ChipLine> lines = {};
  const char* inside = nullptr;  // the model whose window holds this one's
  const char* uses = nullptr;    // a model this one works with (an ADC's common block)
  TimerShape timer = {};
};

// A model's constructor as a row's `make`: Model(Machine&, const ChipRow&),
// or with the chip too, for a model that finds the one it `uses`.
template <typename Model>
std::unique_ptr<Peripheral> Make(Machine& machine, const ChipRow& row, Chip& chip) {
  if constexpr (std::is_constructible_v<Model, Machine&, const ChipRow&, Chip&>) {
    return std::make_unique<Model>(machine, row, chip);
  } else {
    return std::make_unique<Model>(machine, row);
  }
}

// The chip's models (it owns them all) and the lines between them.
class Chip {
 public:
  explicit Chip(Machine& machine) : machine_(machine) {}

  // The rows' models, then their lines. False with the reason when a
  // window overlaps another it does not declare, or a line names an output
  // or input no model has.
  bool Build(const std::vector<ChipRow>& rows, std::string* error);
  // One more row, its lines connected at once.
  Peripheral* Add(const ChipRow& row, std::string* error);
  // A model built elsewhere (a test's), inside the window `inside` names
  // or none.
  Peripheral* Add(std::unique_ptr<Peripheral> model, const char* inside, std::string* error);
  // The output `from` ("TIM5.CC1") into the input `to` ("ADC1.EXTSEL10").
  bool Connect(std::string_view from, std::string_view to, std::string* error);

  Peripheral* Find(std::string_view name) const;
  template <typename Model>
  Model& Get(std::string_view name) const {
    return static_cast<Model&>(*Find(name));
  }
  // An output by "MODEL.OUTPUT", or nullptr.
  Line* Output(std::string_view name) const;
  const std::vector<std::unique_ptr<Peripheral>>& Models() const { return models_; }
  // The models in the bus's lookup order: one inside another's window
  // before it.
  std::vector<Peripheral*> LookupOrder() const;

 private:
  bool Fits(const Peripheral& model, const char* inside, std::string* error) const;
  bool ConnectLines(const ChipRow& row, std::string* error);

  Machine& machine_;
  std::vector<std::unique_ptr<Peripheral>> models_;
  std::vector<const char*> inside_;  // by model: the window it lies in, or nullptr
};

// The STM32F407's peripherals as this board models them.
const std::vector<ChipRow>& Stm32f407();

}  // namespace lockin::board
