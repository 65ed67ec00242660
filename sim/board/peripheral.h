// The base of every peripheral model: a window of word registers at its
// base, the RCC enable bit that clocks it, and its registers declared once,
// in a table: offset, name, named fields, reset value, the bits a write
// stores, the bits a write clears, the bits the board has no model for,
// whether the value varies with time, and the model's hooks for a
// register's side effects. The base answers names, reads, peeks, writes,
// resets, the idle skipper's questions and the unmodelled report (an
// offset not in the table) from it, so a model holds no switch over its
// offsets.
//
//   class Stub : public Peripheral {
//    public:
//     explicit Stub(Machine& m)
//         : Peripheral(m, "STUB", 0x40001000, 0x400, {},
//                      {{.offset = 0x00, .name = "DATA", .writable = 0xFF,
//                        .on_write = Hook<&Stub::DataWritten>}}) {}
//    private:
//     void DataWritten(uint32_t old, uint32_t written);
//   };
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "events.h"
#include "field.h"
#include "lines.h"

namespace lockin::board {

class Machine;
class Peripheral;
struct ChipRow;

// An RCC enable bit: register offset in RCC and bit number.
struct ClockGate {
  uint32_t rcc_offset = 0;  // 0 for "always clocked"
  uint32_t bit = 0;
};

// A register's side effects, bound to the model's own member functions with
// Hook<&Model::Function> (see below).
// After a write's bits are stored: the stored value before it, and the word
// written (all of it, read-only bits too). The hook may change the stored
// value (Stored) further.
using WriteHook = void (*)(Peripheral&, uint32_t old, uint32_t written);
// What a read or peek returns, from the stored value.
using ValueHook = uint32_t (*)(const Peripheral&, uint32_t stored);
// A read's side effect, after its value is taken (not run by Peek).
using ReadHook = void (*)(Peripheral&);
// The bits of a store (`value` in the bytes `mask` covers) that ask for a
// setting the board has no model for, from what the register would hold.
using UnmodelledHook = uint32_t (*)(const Peripheral&, uint32_t value, uint32_t mask);

struct RegisterSpec {
  uint32_t offset = 0;
  const char* name = "";
  uint32_t reset = 0;
  uint32_t writable = 0xFFFFFFFFu;  // bits a write stores; the rest ignore it
  uint32_t reserved = 0;            // bits any write leaves 0, whatever their reset value
  bool varies = false;              // changes with time while the model counts
  // A read changes what the next one finds (a data register whose read
  // takes the result): never stable, counting or not.
  bool read_changes = false;
  uint32_t clear_on_one = 0;        // rc_w1: a 1 written clears the bit, a 0 leaves it
  uint32_t clear_on_zero = 0;       // rc_w0: a 0 written clears the bit, a 1 leaves it
  // A byte or halfword store writes its bytes with zeros around them, not
  // merged into the register's value (set/reset registers such as BSRR).
  bool part_write_alone = false;
  // Writing the value the register holds changes nothing (an enable
  // register rewritten by an idle loop keeps the loop idle).
  bool same_value_is_idle = false;
  // A write that leaves the stored value as it was changes nothing (flags
  // written to clear flags that are clear already).
  bool unchanged_is_idle = false;
  // Bits whose effect the board does not model (a peripheral reset, a
  // clock it does not have): a write that takes one from its reset value
  // is reported.
  uint32_t unmodelled = 0;
  WriteHook on_write = nullptr;
  ValueHook value = nullptr;
  ReadHook on_read = nullptr;
  // Settings without a model that depend on other bits of the value (a
  // trigger source for an enabled trigger): reported beside `unmodelled`.
  UnmodelledHook unmodelled_when = nullptr;
  // The register's named fields, which reports and the trace name.
  Fields fields = {};
};

namespace detail {

template <auto Function, typename = decltype(Function)>
struct HookOf;
template <auto Function, typename Model>
struct HookOf<Function, void (Model::*)(uint32_t, uint32_t)> {
  static void Call(Peripheral& p, uint32_t old, uint32_t written) {
    (static_cast<Model&>(p).*Function)(old, written);
  }
};
template <auto Function, typename Model>
struct HookOf<Function, uint32_t (Model::*)(uint32_t) const> {
  static uint32_t Call(const Peripheral& p, uint32_t stored) {
    return (static_cast<const Model&>(p).*Function)(stored);
  }
};
template <auto Function, typename Model>
struct HookOf<Function, void (Model::*)()> {
  static void Call(Peripheral& p) { (static_cast<Model&>(p).*Function)(); }
};
template <auto Function, typename Model>
struct HookOf<Function, uint32_t (Model::*)(uint32_t, uint32_t) const> {
  static uint32_t Call(const Peripheral& p, uint32_t value, uint32_t mask) {
    return (static_cast<const Model&>(p).*Function)(value, mask);
  }
};

}  // namespace detail

// A model's member function as a register hook: `void (uint32_t old,
// uint32_t written)` for on_write, `uint32_t (uint32_t stored) const` for
// value, `void ()` for on_read, `uint32_t (uint32_t value, uint32_t mask)
// const` for unmodelled_when.
template <auto Function>
inline constexpr auto Hook = &detail::HookOf<Function>::Call;

class Peripheral : public EventTarget {
 public:
  Peripheral(Machine& machine, std::string name, uint32_t base, uint32_t size, ClockGate gate,
             std::vector<RegisterSpec> registers)
      : machine_(machine),
        name_(std::move(name)),
        base_(base),
        size_(size),
        gate_(gate),
        specs_(std::move(registers)) {
    // The values and descriptions by word up to the last register: finding
    // one is an index, and a value is one load.
    for (const RegisterSpec& r : specs_) {
      const uint32_t word = r.offset / 4;
      assert(r.offset % 4 == 0 && r.offset < size);
      if (word >= by_word_.size()) {
        by_word_.resize(word + 1, nullptr);
        values_.resize(word + 1, 0);
      }
      assert(!by_word_[word] && "two registers at one offset");
      by_word_[word] = &r;
    }
    Peripheral::Reset();
  }

  // The window, gate and name a row of the chip's table gives.
  Peripheral(Machine& machine, const ChipRow& row, std::vector<RegisterSpec> registers);

  // The descriptions by word point into the table: a copy would share them.
  Peripheral(const Peripheral&) = delete;
  Peripheral& operator=(const Peripheral&) = delete;

  const std::string& Name() const { return name_; }
  uint32_t Base() const { return base_; }
  uint32_t Size() const { return size_; }
  const ClockGate& Gate() const { return gate_; }

  // A register as the bus keeps it once found: its row in the table and its
  // stored value (both fixed for the model's life). The bus reads and
  // writes through these, without the offset's lookup.
  struct Row {
    const RegisterSpec* description = nullptr;
    uint32_t* stored = nullptr;
    explicit operator bool() const { return description != nullptr; }
  };
  // The row of the register at a word offset; empty where the table has
  // none (an access there is reported as unmodelled).
  Row RowAt(uint32_t offset) {
    const uint32_t word = offset / 4;
    if (offset % 4 != 0 || word >= by_word_.size() || !by_word_[word]) return {};
    return {by_word_[word], &values_[word]};
  }
  Row RowAt(uint32_t offset) const { return const_cast<Peripheral*>(this)->RowAt(offset); }

  uint32_t PeekRow(Row r) const { return ValueOf(*r.description, *r.stored); }
  uint32_t ReadRow(Row r) {
    const uint32_t value = ValueOf(*r.description, *r.stored);
    if (r.description->on_read) r.description->on_read(*this);
    return value;
  }
  void WriteRow(Row r, uint32_t value) {
    const RegisterSpec& description = *r.description;
    const uint32_t old = *r.stored;
    *r.stored = Stores(description, old, value);
    if (description.on_write) description.on_write(*this, old, value);
  }
  // A byte or halfword store: `value` in the bytes `mask` covers.
  void WritePartRow(Row r, uint32_t value, uint32_t mask) {
    WriteRow(r, r.description->part_write_alone ? value & mask
                                                : (PeekRow(r) & ~mask) | (value & mask));
  }
  // For skipping idle loops: a read that has no side effect and whose value
  // cannot change between events, and a write that changes nothing.
  bool StableRow(Row r) const {
    return !r.description->read_changes && (!r.description->varies || !Counting());
  }
  bool WriteRowChangesNothing(Row r, uint32_t value) const {
    const RegisterSpec& d = *r.description;
    return (d.same_value_is_idle && value == *r.stored) ||
           (d.unchanged_is_idle && Stores(d, *r.stored, value) == *r.stored);
  }
  // Whether any store to the register could ask for a setting without a
  // model: false lets the bus skip asking on each store.
  bool MayReportUnmodelled(Row r) const {
    return r.description->unmodelled != 0 || r.description->unmodelled_when;
  }
  // The bits of a store (`value` in the bytes `mask` covers) that change to
  // other than their reset value and ask for a setting without a model:
  // going back to the reset value is what the model already does.
  uint32_t UnmodelledRow(Row r, uint32_t value, uint32_t mask) const {
    const RegisterSpec& d = *r.description;
    uint32_t bits = (*r.stored ^ value) & (d.reset ^ value) & mask & d.unmodelled;
    if (d.unmodelled_when) bits |= d.unmodelled_when(*this, value, mask);
    return bits;
  }

  // The same by offset, for tests and the debugger: 0, false or nothing
  // where the table has no register.
  const char* RegisterName(uint32_t offset) const {
    const Row r = RowAt(offset);
    return r ? r.description->name : nullptr;
  }
  uint32_t Peek(uint32_t offset) const {
    const Row r = RowAt(offset);
    return r ? PeekRow(r) : 0;
  }
  uint32_t Read(uint32_t offset) {
    const Row r = RowAt(offset);
    return r ? ReadRow(r) : 0;
  }
  void Write(uint32_t offset, uint32_t value) {
    if (const Row r = RowAt(offset)) WriteRow(r, value);
  }
  void WritePart(uint32_t offset, uint32_t value, uint32_t mask) {
    if (const Row r = RowAt(offset)) WritePartRow(r, value, mask);
  }
  bool ReadIsStable(uint32_t offset) const {
    const Row r = RowAt(offset);
    return !r || StableRow(r);
  }
  bool WriteChangesNothing(uint32_t offset, uint32_t value) const {
    const Row r = RowAt(offset);
    return r && WriteRowChangesNothing(r, value);
  }
  bool MayReportUnmodelled(uint32_t offset) const {
    const Row r = RowAt(offset);
    return r && MayReportUnmodelled(r);
  }

  virtual void Reset() {
    for (const RegisterSpec& r : specs_) values_[r.offset / 4] = r.reset;
  }

  // The model's lines by name, asked where the chip is put together: an
  // output ("IRQ", "CC1"), or nullptr where it has none; an input ("IRQ18",
  // "EXTSEL10") in *input, or false.
  virtual Line* OutputLine(std::string_view /*name*/) { return nullptr; }
  virtual bool InputLine(std::string_view /*name*/, LineInput* /*input*/) { return false; }
  void OnEvent(int /*kind*/, uint64_t /*cycle*/) override {}

 protected:
  // The stored value of a register in the table, for the model's hooks and
  // the bus's reads of an enable register.
  uint32_t& Stored(uint32_t offset) {
    assert(RowAt(offset));
    return values_[offset / 4];
  }
  const uint32_t& Stored(uint32_t offset) const {
    assert(RowAt(offset));
    return values_[offset / 4];
  }
  // Whether the registers declared as varying vary now (a stopped counter's
  // do not).
  virtual bool Counting() const { return true; }

  Machine& machine_;

 private:
  uint32_t ValueOf(const RegisterSpec& r, uint32_t stored) const {
    return r.value ? r.value(*this, stored) : stored;
  }
  static uint32_t Stores(const RegisterSpec& r, uint32_t stored, uint32_t value) {
    stored = (stored & ~r.writable) | (value & r.writable);
    return stored & ~(r.reserved | (value & r.clear_on_one) | (~value & r.clear_on_zero));
  }

  std::string name_;
  uint32_t base_;
  uint32_t size_;
  ClockGate gate_;
  std::vector<RegisterSpec> specs_;
  // By offset / 4: the register's description (nullptr between registers)
  // and its stored value.
  std::vector<const RegisterSpec*> by_word_;
  std::vector<uint32_t> values_;
};

}  // namespace lockin::board
