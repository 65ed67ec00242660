// The shape every peripheral model shares: word registers at offsets from
// its base, a reset state from the reference manual, the RCC enable bit that
// clocks it, and the events it schedules for itself.
#pragma once

#include <cstdint>
#include <string>

#include "events.h"

namespace lockin::board {

class Machine;
class TablePeripheral;

// An RCC enable bit: register offset in RCC and bit number.
struct ClockGate {
  uint32_t rcc_offset = 0;  // 0 for "always clocked"
  uint32_t bit = 0;
};

class Peripheral : public EventTarget {
 public:
  Peripheral(Machine& machine, std::string name, uint32_t base, uint32_t size,
             ClockGate gate = {})
      : machine_(machine), name_(std::move(name)), base_(base), size_(size), gate_(gate) {}

  const std::string& Name() const { return name_; }
  uint32_t Base() const { return base_; }
  uint32_t Size() const { return size_; }
  const ClockGate& Gate() const { return gate_; }

  // Name of the register at a word offset, or nullptr where the model has
  // none (an access there is reported as unmodelled).
  virtual const char* RegisterName(uint32_t offset) const = 0;

  // Word access at a word-aligned offset of a modelled register.
  virtual uint32_t Read(uint32_t offset) = 0;
  virtual void Write(uint32_t offset, uint32_t value) = 0;

  // The register's value without any read side effect, for tests and traces.
  virtual uint32_t Peek(uint32_t offset) const = 0;

  // Byte and halfword stores: by default merged into the register's current
  // value; registers that behave otherwise override.
  virtual void WritePart(uint32_t offset, uint32_t value, uint32_t mask) {
    Write(offset, (Peek(offset) & ~mask) | (value & mask));
  }

  // The bits of a store (`value` in the bytes `mask` covers) that would ask
  // for something the model has no behaviour for; the board reports them.
  virtual uint32_t UnmodelledChange(uint32_t /*offset*/, uint32_t /*value*/,
                                    uint32_t /*mask*/) const {
    return 0;
  }
  // Whether any store to the register at `offset` could have such bits;
  // false lets the bus skip asking on each store.
  virtual bool MayReportUnmodelled(uint32_t /*offset*/) const { return true; }

  // For skipping idle loops: a read that has no side effect and whose value
  // cannot change between events, and a write that changes nothing.
  virtual bool ReadIsStable(uint32_t /*offset*/) const { return true; }
  virtual bool WriteChangesNothing(uint32_t /*offset*/, uint32_t /*value*/) const { return false; }

  // The model as a register table, or nullptr: the bus reaches a table's
  // registers through their rows.
  virtual TablePeripheral* Table() { return nullptr; }

  virtual void Reset() = 0;
  void OnEvent(int /*kind*/, uint64_t /*cycle*/) override {}

 protected:
  Machine& machine_;

 private:
  std::string name_;
  uint32_t base_;
  uint32_t size_;
  ClockGate gate_;
};

}  // namespace lockin::board
