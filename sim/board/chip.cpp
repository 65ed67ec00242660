#include "chip.h"

#include <algorithm>

#include "adc.h"
#include "dac.h"
#include "flash.h"
#include "gpio.h"
#include "nvic_scb.h"
#include "pwr.h"
#include "rcc.h"
#include "systick.h"
#include "tim.h"

namespace lockin::board {

namespace {

uint64_t End(const Peripheral& p) { return uint64_t{p.Base()} + p.Size(); }

bool Overlap(const Peripheral& a, const Peripheral& b) {
  return a.Base() < End(b) && b.Base() < End(a);
}

// "TIM5.CC1" as the model's name and the line's.
bool Split(std::string_view name, std::string_view* model, std::string_view* line) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  *model = name.substr(0, dot);
  *line = name.substr(dot + 1);
  return true;
}

ChipRow GpioRow(const char* name, uint32_t index) {
  return {.make = Make<Gpio>, .name = name, .base = 0x40020000 + 0x400 * index,
          .gate = {kRccAhb1enr, index}};
}

ChipRow AdcRow(const char* name, uint32_t unit) {
  return {.make = Make<Adc>, .name = name, .base = 0x40012000 + 0x100 * (unit - 1), .size = 0x100,
          .gate = {kRccApb2enr, 7 + unit}, .uses = "ADC_Common"};
}

}  // namespace

Peripheral::Peripheral(Machine& machine, const ChipRow& row, std::vector<RegisterSpec> registers)
    : Peripheral(machine, row.name, row.base, row.size, row.gate, std::move(registers)) {}

const std::vector<ChipRow>& Stm32f407() {
  static const std::vector<ChipRow> kRows = {
      {.make = Make<Rcc>, .name = "RCC", .base = kRccBase},
      {.make = Make<Flash>, .name = "FLASH", .base = kFlashInterfaceBase},
      {.make = Make<Pwr>, .name = "PWR", .base = 0x40007000, .gate = {kRccApb1enr, 28}},
      GpioRow("GPIOA", 0), GpioRow("GPIOB", 1), GpioRow("GPIOC", 2), GpioRow("GPIOD", 3),
      GpioRow("GPIOE", 4), GpioRow("GPIOH", 7),
      // The three converters share ADC_IRQn through their common block.
      {.make = Make<AdcCommon>, .name = "ADC_Common", .base = 0x40012300, .size = 0x100,
       .gate = {kRccApb2enr, 8}, .lines = {{"IRQ", "SCS.IRQ18"}}},
      AdcRow("ADC1", 1), AdcRow("ADC2", 2), AdcRow("ADC3", 3),
      {.make = Make<Dac>, .name = "DAC", .base = 0x40007400, .gate = {kRccApb1enr, 29}},
      {.make = Make<Tim>, .name = "TIM5", .base = 0x40000C00, .gate = {kRccApb1enr, 3},
       .lines = {{"IRQ", "SCS.IRQ50"}, {"CC1", "ADC1.EXTSEL10"}},
       .timer = {.bus = Bus::kApb1, .counter_bits = 32, .channels = 4}},
      {.make = Make<NvicScb>, .name = "SCS", .base = 0xE000E000, .size = 0x1000},
      {.make = Make<SysTick>, .name = "SysTick", .base = 0xE000E010, .size = 0x10,
       .lines = {{"IRQ", "SCS.SYSTICK"}}, .inside = "SCS"},
  };
  return kRows;
}

bool Chip::Build(const std::vector<ChipRow>& rows, std::string* error) {
  for (const ChipRow& row : rows) {
    std::unique_ptr<Peripheral> model = row.make(machine_, row, *this);
    if (!Fits(*model, row.inside, error)) return false;
    models_.push_back(std::move(model));
    inside_.push_back(row.inside);
  }
  for (const ChipRow& row : rows) {
    if (!ConnectLines(row, error)) return false;
  }
  return true;
}

Peripheral* Chip::Add(const ChipRow& row, std::string* error) {
  Peripheral* model = Add(row.make(machine_, row, *this), row.inside, error);
  if (model && !ConnectLines(row, error)) {
    // Its lines go from it, so nothing else holds on to it.
    models_.pop_back();
    inside_.pop_back();
    return nullptr;
  }
  return model;
}

Peripheral* Chip::Add(std::unique_ptr<Peripheral> model, const char* inside, std::string* error) {
  if (!Fits(*model, inside, error)) return nullptr;
  models_.push_back(std::move(model));
  inside_.push_back(inside);
  return models_.back().get();
}

// A window overlaps another only inside the one its row declares, and
// wholly within it; two models never share a name.
bool Chip::Fits(const Peripheral& model, const char* inside, std::string* error) const {
  for (size_t i = 0; i < models_.size(); ++i) {
    const Peripheral& other = *models_[i];
    if (other.Name() == model.Name()) {
      *error = "two models named " + model.Name();
      return false;
    }
    if (!Overlap(model, other)) continue;
    const bool declared = (inside && other.Name() == inside && model.Base() >= other.Base() &&
                           End(model) <= End(other)) ||
                          (inside_[i] && model.Name() == inside_[i] &&
                           other.Base() >= model.Base() && End(other) <= End(model));
    if (!declared) {
      *error = model.Name() + "'s window overlaps " + other.Name() + "'s";
      return false;
    }
  }
  return true;
}

bool Chip::ConnectLines(const ChipRow& row, std::string* error) {
  for (const ChipLine& line : row.lines) {
    if (!Connect(std::string(row.name) + "." + line.from, line.to, error)) return false;
  }
  return true;
}

bool Chip::Connect(std::string_view from, std::string_view to, std::string* error) {
  Line* output = Output(from);
  std::string_view model, input_name;
  Peripheral* target = Split(to, &model, &input_name) ? Find(model) : nullptr;
  LineInput input;
  if (!output || !target || !target->InputLine(input_name, &input)) {
    *error = "no line from " + std::string(from) + " to " + std::string(to);
    return false;
  }
  output->Connect(input);
  return true;
}

Peripheral* Chip::Find(std::string_view name) const {
  for (const auto& m : models_) {
    if (m->Name() == name) return m.get();
  }
  return nullptr;
}

Line* Chip::Output(std::string_view name) const {
  std::string_view model, line;
  Peripheral* p = Split(name, &model, &line) ? Find(model) : nullptr;
  return p ? p->OutputLine(line) : nullptr;
}

std::vector<Peripheral*> Chip::LookupOrder() const {
  std::vector<Peripheral*> order;
  for (size_t i = 0; i < models_.size(); ++i) {
    if (inside_[i]) order.push_back(models_[i].get());
  }
  for (size_t i = 0; i < models_.size(); ++i) {
    if (!inside_[i]) order.push_back(models_[i].get());
  }
  return order;
}

}  // namespace lockin::board
