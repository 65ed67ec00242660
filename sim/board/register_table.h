// A base for peripheral models whose registers are declared once, in a
// table: offset, name, reset value, the bits a write stores, the bits a
// write clears, the bits the board has no model for, whether the value
// varies with time, and the model's hooks for a register's side effects. The base answers names, reads, peeks,
// writes, resets, the idle skipper's questions and the unmodelled report
// (an offset not in the table) from it, so a model holds no switch over its
// offsets.
//
//   class Stub : public TablePeripheral {
//    public:
//     explicit Stub(Machine& m)
//         : TablePeripheral(m, "STUB", 0x40001000, 0x400, {},
//                           {{.offset = 0x00, .name = "DATA", .writable = 0xFF,
//                             .on_write = Hook<&Stub::DataWritten>}}) {}
//    private:
//     void DataWritten(uint32_t old, uint32_t written);
//   };
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "peripheral.h"

namespace lockin::board {

class TablePeripheral;

// A register's side effects, bound to the model's own member functions with
// Hook<&Model::Function> (see below).
// After a write's bits are stored: the stored value before it, and the word
// written (all of it, read-only bits too). The hook may change the stored
// value (Stored) further.
using WriteHook = void (*)(TablePeripheral&, uint32_t old, uint32_t written);
// What a read or peek returns, from the stored value.
using ValueHook = uint32_t (*)(const TablePeripheral&, uint32_t stored);
// A read's side effect, after its value is taken (not run by Peek).
using ReadHook = void (*)(TablePeripheral&);
// The bits of a store (`value` in the bytes `mask` covers) that ask for a
// setting the board has no model for, from what the register would hold.
using UnmodelledHook = uint32_t (*)(const TablePeripheral&, uint32_t value, uint32_t mask);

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
};

namespace detail {

template <auto Function, typename = decltype(Function)>
struct HookOf;
template <auto Function, typename Model>
struct HookOf<Function, void (Model::*)(uint32_t, uint32_t)> {
  static void Call(TablePeripheral& p, uint32_t old, uint32_t written) {
    (static_cast<Model&>(p).*Function)(old, written);
  }
};
template <auto Function, typename Model>
struct HookOf<Function, uint32_t (Model::*)(uint32_t) const> {
  static uint32_t Call(const TablePeripheral& p, uint32_t stored) {
    return (static_cast<const Model&>(p).*Function)(stored);
  }
};
template <auto Function, typename Model>
struct HookOf<Function, void (Model::*)()> {
  static void Call(TablePeripheral& p) { (static_cast<Model&>(p).*Function)(); }
};
template <auto Function, typename Model>
struct HookOf<Function, uint32_t (Model::*)(uint32_t, uint32_t) const> {
  static uint32_t Call(const TablePeripheral& p, uint32_t value, uint32_t mask) {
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

class TablePeripheral : public Peripheral {
 public:
  TablePeripheral(Machine& machine, std::string name, uint32_t base, uint32_t size,
                  ClockGate gate, std::vector<RegisterSpec> registers)
      : Peripheral(machine, std::move(name), base, size, gate), specs_(std::move(registers)) {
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
      any_unmodelled_ = any_unmodelled_ || r.unmodelled != 0 || r.unmodelled_when;
      any_idle_ = any_idle_ || r.same_value_is_idle || r.unchanged_is_idle;
    }
    TablePeripheral::Reset();
  }

  // The descriptions by word point into the table: a copy would share them.
  TablePeripheral(const TablePeripheral&) = delete;
  TablePeripheral& operator=(const TablePeripheral&) = delete;

  // A register as the bus keeps it once found: its row in the table and its
  // stored value (both fixed for the model's life). The bus reads and
  // writes through these, without the offset's lookup or a virtual call.
  struct Row {
    const RegisterSpec* description = nullptr;
    uint32_t* stored = nullptr;
  };
  Row RowAt(uint32_t offset) {
    const int i = Index(offset);
    return i < 0 ? Row{} : RowOf(i);
  }
  TablePeripheral* Table() final { return this; }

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
  bool StableRow(Row r) const { return Stable(*r.description); }
  bool WriteRowChangesNothing(Row r, uint32_t value) const {
    return IdleWrite(*r.description, *r.stored, value);
  }
  uint32_t UnmodelledRow(Row r, uint32_t value, uint32_t mask) const {
    return UnmodelledBits(*r.description, *r.stored, value, mask);
  }

  // The same by offset; final, so that a model's registers behave only as
  // its table says, and the bus may use the rows instead.
  const char* RegisterName(uint32_t offset) const final {
    const int i = Index(offset);
    return i < 0 ? nullptr : Description(i).name;
  }
  uint32_t Peek(uint32_t offset) const final {
    const int i = Index(offset);
    return i < 0 ? 0 : ValueOf(Description(i), values_[static_cast<size_t>(i)]);
  }
  uint32_t Read(uint32_t offset) final {
    const int i = Index(offset);
    return i < 0 ? 0 : ReadRow(RowOf(i));
  }
  void Write(uint32_t offset, uint32_t value) final {
    const int i = Index(offset);
    if (i >= 0) WriteRow(RowOf(i), value);
  }
  void WritePart(uint32_t offset, uint32_t value, uint32_t mask) final {
    const int i = Index(offset);
    if (i >= 0) WritePartRow(RowOf(i), value, mask);
  }
  bool ReadIsStable(uint32_t offset) const final {
    const int i = Index(offset);
    return i < 0 || Stable(Description(i));
  }
  uint32_t UnmodelledChange(uint32_t offset, uint32_t value, uint32_t mask) const final {
    const int i = any_unmodelled_ ? Index(offset) : -1;
    return i < 0 ? 0 : UnmodelledBits(Description(i), values_[static_cast<size_t>(i)], value, mask);
  }
  // Final: what a register may report is all in its row, so the bus can
  // ask MayReportUnmodelled once and skip the rest.
  bool MayReportUnmodelled(uint32_t offset) const final {
    const int i = Index(offset);
    if (i < 0) return false;
    return Description(i).unmodelled != 0 || Description(i).unmodelled_when;
  }
  bool WriteChangesNothing(uint32_t offset, uint32_t value) const final {
    const int i = any_idle_ ? Index(offset) : -1;
    return i >= 0 && IdleWrite(Description(i), values_[static_cast<size_t>(i)], value);
  }
  void Reset() override {
    for (const RegisterSpec& r : specs_) values_[r.offset / 4] = r.reset;
  }

 protected:
  // The stored value of a register in the table (for the model's hooks);
  // read, 0 at an offset the table does not hold.
  uint32_t& Stored(uint32_t offset) {
    assert(Index(offset) >= 0);
    return values_[offset / 4];
  }
  uint32_t Stored(uint32_t offset) const {
    const uint32_t word = offset / 4;
    return word < values_.size() ? values_[word] : 0;  // a word between registers holds 0
  }
  // The same for an offset known to be a register's, unchecked: for reads
  // on every bus access, such as a clock gate's enable register.
  uint32_t StoredAt(uint32_t offset) const { return StoredRef(offset); }
  const uint32_t& StoredRef(uint32_t offset) const {
    assert(Index(offset) >= 0);
    return values_[offset / 4];
  }
  // Whether the registers declared as varying vary now (a stopped counter's
  // do not).
  virtual bool Counting() const { return true; }

 private:
  const RegisterSpec& Description(int i) const { return *by_word_[static_cast<size_t>(i)]; }
  Row RowOf(int i) { return {by_word_[static_cast<size_t>(i)], &values_[static_cast<size_t>(i)]}; }
  uint32_t ValueOf(const RegisterSpec& r, uint32_t stored) const {
    return r.value ? r.value(*this, stored) : stored;
  }
  bool Stable(const RegisterSpec& r) const { return !r.read_changes && (!r.varies || !Counting()); }
  bool IdleWrite(const RegisterSpec& r, uint32_t stored, uint32_t value) const {
    return (r.same_value_is_idle && value == stored) ||
           (r.unchanged_is_idle && Stores(r, stored, value) == stored);
  }
  // Bits that change to other than their reset value: going back to it is
  // what the model already does.
  uint32_t UnmodelledBits(const RegisterSpec& r, uint32_t stored, uint32_t value,
                          uint32_t mask) const {
    uint32_t bits = (stored ^ value) & (r.reset ^ value) & mask & r.unmodelled;
    if (r.unmodelled_when) bits |= r.unmodelled_when(*this, value, mask);
    return bits;
  }
  static uint32_t Stores(const RegisterSpec& r, uint32_t stored, uint32_t value) {
    stored = (stored & ~r.writable) | (value & r.writable);
    return stored & ~(r.reserved | (value & r.clear_on_one) | (~value & r.clear_on_zero));
  }
  int Index(uint32_t offset) const {
    const uint32_t word = offset / 4;
    return offset % 4 == 0 && word < by_word_.size() && by_word_[word] ? static_cast<int>(word)
                                                                         : -1;
  }

  std::vector<RegisterSpec> specs_;
  // By offset / 4: the register's description (nullptr between registers)
  // and its stored value.
  std::vector<const RegisterSpec*> by_word_;
  std::vector<uint32_t> values_;
  // Whether any register declares unmodelled bits or idle rewrites: the
  // bus asks on every store, and most models have neither.
  bool any_unmodelled_ = false;
  bool any_idle_ = false;
};

}  // namespace lockin::board
