// Every peripheral register access the image makes: cycle, instruction
// address, register, value. Tests query it; the function of each access comes
// from the image's symbols.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "field.h"

namespace lockin::board {

struct Access {
  uint64_t cycle = 0;
  uint32_t pc = 0;
  uint32_t address = 0;
  uint32_t value = 0;      // value read, or value written (whole register after merge)
  uint8_t size = 4;
  bool write = false;
  const char* peripheral = "";
  const char* name = "";   // register name
  bool clock_off = false;  // ignored: the peripheral's clock was off (a write dropped, a read of 0)
  Fields fields = {};      // the register's named fields
};

// "CEN = 1, ARPE = 0": the register's fields with the values an access
// read or wrote (empty for a register without fields).
std::string DescribeFields(const Access& a);

class Trace {
 public:
  void SetEnabled(bool on) { enabled_ = on; }
  bool Enabled() const { return enabled_; }
  // Stops recording (but not counting) past this many entries.
  void SetLimit(size_t limit) { limit_ = limit; }
  size_t Limit() const { return limit_; }

  // Every recorded access also goes to `sink`, as it happens (a trace file
  // written as the run goes); with SetLimit(0) none is kept in memory.
  void SetSink(std::function<void(const Access&)> sink) { sink_ = std::move(sink); }

  // Every register access comes here: the count is inline, the keeping
  // (when on) is not.
  void Record(const Access& a) {
    ++total_;
    if (enabled_) Keep(a);
  }
  // The same, the entry made only when it is kept: the bus's accesses,
  // whose trace is mostly off while they run.
  template <typename Make>
  void RecordMade(Make make) {
    ++total_;
    if (enabled_) Keep(make());
  }
  // Accesses of skipped idle passes: counted, not stored one by one.
  void RecordSkipped(uint64_t count) { total_ += count; }

  const std::vector<Access>& All() const { return accesses_; }
  uint64_t Total() const { return total_; }
  void Clear() { accesses_.clear(); total_ = 0; }

  // Index of the first access at or after `from` that matches, or -1.
  long Find(const std::function<bool(const Access&)>& match, size_t from = 0) const;
  long FindLast(const std::function<bool(const Access&)>& match) const;
  // First read (or write) of the register `name` of `peripheral`, at or
  // after `from`, whose value, masked, equals `value`; -1 if none.
  long FindAccess(bool write, const std::string& peripheral, const std::string& name,
                  uint32_t mask, uint32_t value, size_t from = 0) const;

 private:
  void Keep(const Access& a);

  std::vector<Access> accesses_;
  std::function<void(const Access&)> sink_;
  bool enabled_ = true;
  size_t limit_ = 2'000'000;
  uint64_t total_ = 0;
};

}  // namespace lockin::board
