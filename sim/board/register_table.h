// A base for peripheral models whose registers are declared once, in a
// table: offset, name, reset value, the bits a write changes, and whether
// the value varies with time (an idle loop reading it is not idle). The
// base answers names, reads, peeks, writes, resets and the unmodelled
// report (an offset not in the table) from it; a model adds side effects
// in OnWrite and values computed on reading in Value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peripheral.h"

namespace lockin::board {

struct RegisterSpec {
  uint32_t offset = 0;
  const char* name = "";
  uint32_t reset = 0;
  uint32_t writable = 0xFFFFFFFFu;  // bits a write sets or clears; the rest are read-only
  bool varies = false;              // its value changes with time between accesses
};

class TablePeripheral : public Peripheral {
 public:
  TablePeripheral(Machine& machine, std::string name, uint32_t base, uint32_t size,
                  ClockGate gate, std::vector<RegisterSpec> registers)
      : Peripheral(machine, std::move(name), base, size, gate), specs_(std::move(registers)),
        values_(specs_.size()) {
    TablePeripheral::Reset();
  }

  const char* RegisterName(uint32_t offset) const override {
    const int i = Index(offset);
    return i < 0 ? nullptr : specs_[static_cast<size_t>(i)].name;
  }
  uint32_t Peek(uint32_t offset) const override {
    const int i = Index(offset);
    return i < 0 ? 0 : Value(offset, values_[static_cast<size_t>(i)]);
  }
  uint32_t Read(uint32_t offset) override { return Peek(offset); }
  void Write(uint32_t offset, uint32_t value) override {
    const int i = Index(offset);
    if (i < 0) return;
    const RegisterSpec& description = specs_[static_cast<size_t>(i)];
    uint32_t& stored = values_[static_cast<size_t>(i)];
    const uint32_t old = stored;
    stored = (stored & ~description.writable) | (value & description.writable);
    OnWrite(offset, old, stored);
  }
  bool ReadIsStable(uint32_t offset) const override {
    const int i = Index(offset);
    return i < 0 || !specs_[static_cast<size_t>(i)].varies;
  }
  void Reset() override {
    for (size_t i = 0; i < specs_.size(); ++i) values_[i] = specs_[i].reset;
  }

 protected:
  // The stored value of a register in the table (for the model's hooks).
  uint32_t& Stored(uint32_t offset) { return values_[static_cast<size_t>(Index(offset))]; }
  uint32_t Stored(uint32_t offset) const { return values_[static_cast<size_t>(Index(offset))]; }
  // Side effects of a write: `old` and `now` are the stored values.
  virtual void OnWrite(uint32_t /*offset*/, uint32_t /*old*/, uint32_t /*now*/) {}
  // The value a read returns, from the stored one.
  virtual uint32_t Value(uint32_t /*offset*/, uint32_t stored) const { return stored; }

 private:
  int Index(uint32_t offset) const {
    for (size_t i = 0; i < specs_.size(); ++i) {
      if (specs_[i].offset == offset) return static_cast<int>(i);
    }
    return -1;
  }

  std::vector<RegisterSpec> specs_;
  std::vector<uint32_t> values_;
};

}  // namespace lockin::board
