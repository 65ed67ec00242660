// One queue of peripheral events ordered by core cycle. Peripherals schedule
// their own future state changes (an oscillator becoming ready, a timer
// update, the end of a conversion, a DAC transfer); the CPU runs until the
// next one is due. At hands out a handle that cancels the event.
#pragma once

#include <cstddef>
#include <cstdint>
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
    uint64_t cycle_ = 0;
  };

  [[nodiscard]] Handle At(uint64_t cycle, EventTarget* target, int kind) {
    Handle h;
    h.id_ = ++next_sequence_;
    h.cycle_ = cycle;
    // After (nearer the front than) every event due at or before it: those
    // fire first, an equal cycle's in scheduling order.
    auto at = queue_.end();
    while (at != queue_.begin() && (at - 1)->cycle <= cycle) --at;
    queue_.insert(at, Entry{cycle, h.id_, target, kind});
    return h;
  }
  // The event will not fire; a handle that is empty already, or whose event
  // has fired, is left alone.
  void Cancel(Handle& handle) {
    // Nothing due before the next event is left: an event of an earlier
    // cycle has fired (most cancels are of one, when a model schedules its
    // next), and needs no search.
    if (handle.id_ != 0 && !queue_.empty() && handle.cycle_ >= queue_.back().cycle) {
      Remove(handle.id_, handle.cycle_);
    }
    handle.id_ = 0;
  }
  // Cancels what `handle` holds and schedules anew.
  void Reschedule(Handle& handle, uint64_t cycle, EventTarget* target, int kind) {
    Cancel(handle);
    handle = At(cycle, target, kind);
  }

  uint64_t NextCycle() const { return queue_.empty() ? kNever : queue_.back().cycle; }

  // Fires, in order, every event due at or before `cycle`. Asked before
  // every block and register access, and most often nothing is due: that
  // answer is inline, the firing is not.
  void RunUntil(uint64_t cycle) {
    if (!queue_.empty() && queue_.back().cycle <= cycle) FireUntil(cycle);
  }

  void Clear() { queue_.clear(); }
  // Events fired so far: a state change may have happened when it moves.
  uint64_t Fired() const { return fired_; }
  bool Empty() const { return queue_.empty(); }

 private:
  [[gnu::noinline]] void FireUntil(uint64_t cycle) {
    while (!queue_.empty() && queue_.back().cycle <= cycle) {
      const Entry e = queue_.back();
      queue_.pop_back();
      ++fired_;
      e.target->OnEvent(e.kind, e.cycle);
    }
  }

  struct Entry {
    uint64_t cycle;
    uint64_t sequence;
    EventTarget* target;
    int kind;
  };
  // A cancelled event leaves the queue at once, so the next due cycle is
  // always a live event's. The queue holds a handful of events: a search
  // and a short move cost less than a heap's sifts, or a set's nodes
  // allocated and freed on every event.
  // From the next due back to the event's cycle: it lies no further.
  void Remove(uint64_t sequence, uint64_t cycle) {
    for (auto it = queue_.end(); it != queue_.begin() && (it - 1)->cycle <= cycle;) {
      --it;
      if (it->sequence != sequence) continue;
      queue_.erase(it);
      return;
    }
  }

  // By (cycle, sequence), the next to fire at the back: firing pops it.
  std::vector<Entry> queue_;
  uint64_t next_sequence_ = 0;
  uint64_t fired_ = 0;
};

}  // namespace lockin::board
