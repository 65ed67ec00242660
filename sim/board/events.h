// One queue of peripheral events ordered by core cycle. Peripherals schedule
// their own future state changes (an oscillator becoming ready, a timer
// update, the end of a conversion, a DAC transfer); the CPU runs until the
// next one is due.
#pragma once

#include <cstdint>
#include <queue>
#include <vector>

namespace lockin::board {

class EventTarget {
 public:
  virtual ~EventTarget() = default;
  // `kind` and `tag` are the values passed to Events::At; a target compares
  // the tag with its own state to drop events it has since cancelled.
  virtual void OnEvent(int kind, uint64_t tag, uint64_t cycle) = 0;
};

class Events {
 public:
  static constexpr uint64_t kNever = UINT64_MAX;

  void At(uint64_t cycle, EventTarget* target, int kind, uint64_t tag = 0) {
    queue_.push(Entry{cycle, next_sequence_++, target, kind, tag});
  }

  uint64_t NextCycle() const { return queue_.empty() ? kNever : queue_.top().cycle; }

  // Fires, in order, every event due at or before `cycle`.
  void RunUntil(uint64_t cycle) {
    while (!queue_.empty() && queue_.top().cycle <= cycle) {
      const Entry e = queue_.top();
      queue_.pop();
      ++fired_;
      e.target->OnEvent(e.kind, e.tag, e.cycle);
    }
  }

  void Clear() { queue_ = {}; }
  // Events fired so far: a state change may have happened when it moves.
  uint64_t Fired() const { return fired_; }
  bool Empty() const { return queue_.empty(); }

 private:
  struct Entry {
    uint64_t cycle;
    uint64_t sequence;
    EventTarget* target;
    int kind;
    uint64_t tag;
    // Earliest cycle first; equal cycles in scheduling order.
    bool operator>(const Entry& o) const {
      return cycle != o.cycle ? cycle > o.cycle : sequence > o.sequence;
    }
  };
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
  uint64_t next_sequence_ = 0;
  uint64_t fired_ = 0;
};

}  // namespace lockin::board
