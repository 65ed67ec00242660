// One queue of peripheral events ordered by core cycle. Peripherals schedule
// their own future state changes (an oscillator becoming ready, a timer
// update, the end of a conversion, a DAC transfer); the CPU runs until the
// next one is due. At hands out a handle that cancels the event.
#pragma once

#include <cstdint>
#include <queue>
#include <unordered_set>
#include <vector>

namespace lockin::board {

class EventTarget {
 public:
  virtual ~EventTarget() = default;
  // `kind` is the value passed to Events::At.
  virtual void OnEvent(int kind, uint64_t cycle) = 0;
};

class Events {
 public:
  static constexpr uint64_t kNever = UINT64_MAX;

  // A scheduled event; empty once it has fired or been cancelled.
  class Handle {
   private:
    friend class Events;
    uint64_t id_ = 0;
  };

  [[nodiscard]] Handle At(uint64_t cycle, EventTarget* target, int kind) {
    Handle h;
    h.id_ = ++next_sequence_;
    queue_.push(Entry{cycle, h.id_, target, kind});
    pending_.insert(h.id_);
    return h;
  }
  // The event will not fire; a handle that is empty already is left alone.
  void Cancel(Handle& handle) {
    if (handle.id_ != 0) pending_.erase(handle.id_);
    handle.id_ = 0;
    DropCancelled();
  }
  // Cancels what `handle` holds and schedules anew.
  void Reschedule(Handle& handle, uint64_t cycle, EventTarget* target, int kind) {
    Cancel(handle);
    handle = At(cycle, target, kind);
  }

  uint64_t NextCycle() const { return queue_.empty() ? kNever : queue_.top().cycle; }

  // Fires, in order, every event due at or before `cycle`.
  void RunUntil(uint64_t cycle) {
    while (!queue_.empty() && queue_.top().cycle <= cycle) {
      const Entry e = queue_.top();
      queue_.pop();
      pending_.erase(e.sequence);
      ++fired_;
      e.target->OnEvent(e.kind, e.cycle);
      DropCancelled();
    }
  }

  void Clear() {
    queue_ = {};
    pending_.clear();
  }
  // Events fired so far: a state change may have happened when it moves.
  uint64_t Fired() const { return fired_; }
  bool Empty() const { return queue_.empty(); }

 private:
  struct Entry {
    uint64_t cycle;
    uint64_t sequence;
    EventTarget* target;
    int kind;
    // Earliest cycle first; equal cycles in scheduling order.
    bool operator>(const Entry& o) const {
      return cycle != o.cycle ? cycle > o.cycle : sequence > o.sequence;
    }
  };
  // Cancelled events leave the queue as soon as they reach its top, so the
  // next due cycle is always a live event's.
  void DropCancelled() {
    while (!queue_.empty() && !pending_.contains(queue_.top().sequence)) queue_.pop();
  }

  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
  std::unordered_set<uint64_t> pending_;
  uint64_t next_sequence_ = 0;
  uint64_t fired_ = 0;
};

}  // namespace lockin::board
