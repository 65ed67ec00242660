// The event queue every peripheral schedules on: order by cycle, equal
// cycles in scheduling order, and cancellation that leaves every other
// event where it was, also from inside a firing event.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "events.h"

namespace lockin::board {
namespace {

// Records (kind, cycle) of each event; an optional action runs on one kind.
class Recorder : public EventTarget {
 public:
  void OnEvent(int kind, uint64_t cycle) override {
    fired.emplace_back(kind, cycle);
    if (kind == action_kind && action) action();
  }
  std::vector<std::pair<int, uint64_t>> fired;
  int action_kind = -1;
  std::function<void()> action;
};

using Fired = std::vector<std::pair<int, uint64_t>>;

TEST(Events, FireByCycleThenSchedulingOrderUpToTheCycleAsked) {
  Events events;
  Recorder r;
  // Kinds number the scheduling order.
  const uint64_t cycles[] = {50, 10, 30, 10, 70, 30, 10};
  std::vector<Events::Handle> handles;
  for (int k = 0; k < 7; ++k) handles.push_back(events.At(cycles[k], &r, k));
  EXPECT_EQ(events.NextCycle(), 10u);

  events.RunUntil(9);
  EXPECT_TRUE(r.fired.empty());
  events.RunUntil(30);  // due at the cycle itself fires too
  EXPECT_EQ(r.fired, (Fired{{1, 10}, {3, 10}, {6, 10}, {2, 30}, {5, 30}}));
  EXPECT_EQ(events.NextCycle(), 50u);
  EXPECT_EQ(events.Fired(), 5u);
  events.RunUntil(Events::kNever - 1);
  EXPECT_EQ(r.fired.back(), (std::pair<int, uint64_t>{4, 70}));
  EXPECT_TRUE(events.Empty());
  EXPECT_EQ(events.NextCycle(), Events::kNever);
}

TEST(Events, CancelRemovesOnlyItsOwnEvent) {
  // Which of five events (cycles 10..50, kinds 0..4) is cancelled, and
  // whether its handle is cancelled again or after all have fired.
  struct Case {
    int cancelled;
    uint64_t next_after;
  };
  for (const Case c : {Case{0, 20}, Case{2, 10}, Case{4, 10}}) {
    SCOPED_TRACE(c.cancelled);
    Events events;
    Recorder r;
    std::vector<Events::Handle> h;
    for (int k = 0; k < 5; ++k) h.push_back(events.At(10u * static_cast<uint64_t>(k + 1), &r, k));
    events.Cancel(h[static_cast<size_t>(c.cancelled)]);
    events.Cancel(h[static_cast<size_t>(c.cancelled)]);  // empty now: nothing more goes
    EXPECT_EQ(events.NextCycle(), c.next_after);
    events.RunUntil(1000);
    Fired expected;
    for (int k = 0; k < 5; ++k) {
      if (k != c.cancelled) expected.emplace_back(k, 10u * static_cast<uint64_t>(k + 1));
    }
    EXPECT_EQ(r.fired, expected);
  }

  // A handle whose event has fired cancels nothing, not even a later event,
  // nor one due at its own cycle that has yet to fire (cancelled from
  // inside the firing event).
  Events events;
  Recorder r;
  Events::Handle first = events.At(5, &r, 1);
  (void)events.At(8, &r, 2);
  events.RunUntil(5);
  events.Cancel(first);
  events.RunUntil(8);
  EXPECT_EQ(r.fired, (Fired{{1, 5}, {2, 8}}));
  Events::Handle own = events.At(12, &r, 3);
  Events::Handle beside = events.At(12, &r, 4);
  r.action_kind = 3;
  r.action = [&] { events.Cancel(own); };
  events.RunUntil(12);
  EXPECT_EQ(r.fired, (Fired{{1, 5}, {2, 8}, {3, 12}, {4, 12}}));
  // A pending event behind others of its cycle, and one of a later cycle,
  // are found and go.
  (void)events.At(20, &r, 5);
  Events::Handle same = events.At(20, &r, 6);
  Events::Handle later = events.At(30, &r, 7);
  (void)events.At(20, &r, 8);
  events.Cancel(same);
  events.Cancel(later);
  events.Cancel(beside);  // fired: nothing
  events.RunUntil(100);
  EXPECT_EQ(r.fired, (Fired{{1, 5}, {2, 8}, {3, 12}, {4, 12}, {5, 20}, {8, 20}}));
}

TEST(Events, RescheduleAndChangesFromAFiringEvent) {
  Events events;
  Recorder r;
  Events::Handle moved = events.At(100, &r, 1);
  Events::Handle late = events.At(40, &r, 2);
  Events::Handle soon;
  events.Reschedule(moved, 20, &r, 1);
  // Kind 3 at 10 cancels the event at 40 and schedules one at 30 (due in
  // this same run) and one at 15, before the moved one.
  r.action_kind = 3;
  r.action = [&] {
    events.Cancel(late);
    soon = events.At(30, &r, 4);
    (void)events.At(15, &r, 5);
  };
  (void)events.At(10, &r, 3);
  events.RunUntil(50);
  EXPECT_EQ(r.fired, (Fired{{3, 10}, {5, 15}, {1, 20}, {4, 30}}));
  EXPECT_TRUE(events.Empty());

  // Clear drops what is left; the queue works on after it.
  (void)events.At(60, &r, 6);
  events.Clear();
  EXPECT_EQ(events.NextCycle(), Events::kNever);
  (void)events.At(70, &r, 7);
  events.RunUntil(80);
  EXPECT_EQ(r.fired.back(), (std::pair<int, uint64_t>{7, 70}));
  EXPECT_EQ(r.fired.size(), 5u);
}

}  // namespace
}  // namespace lockin::board
