// The observers of one kind of happening: each callback is called in the
// order it was added with the arguments as given, removing one leaves the
// others, and each callback is kept as one object that lives until it is
// removed or its observers go.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "observers.h"

namespace lockin::board {
namespace {

TEST(Observers, CallEachInTheOrderAddedUntilRemoved) {
  Observers<uint64_t, int, uint32_t> observers;
  std::vector<std::string> calls;
  auto note = [&calls](const char* who) {
    return [&calls, who](uint64_t cycle, int port, uint32_t value) {
      calls.push_back(std::string(who) + " " + std::to_string(cycle) + " " +
                      std::to_string(port) + " " + std::to_string(value));
    };
  };
  const auto a = observers.Add(note("a"));
  // A Callback (std::function) as well as a lambda.
  const auto b = observers.Add(Observers<uint64_t, int, uint32_t>::Callback(note("b")));
  const auto c = observers.Add(note("c"));
  EXPECT_EQ(observers.Size(), 3u);
  observers(UINT64_MAX, -1, 0xFFFFFFFFu);
  EXPECT_EQ(calls, (std::vector<std::string>{"a 18446744073709551615 -1 4294967295",
                                             "b 18446744073709551615 -1 4294967295",
                                             "c 18446744073709551615 -1 4294967295"}));
  calls.clear();
  observers.Remove(b);
  observers.Remove(b);        // already gone: nothing else goes
  observers.Remove(c + 100);  // never given
  observers(7, 'E', 0x100);
  EXPECT_EQ(calls, (std::vector<std::string>{"a 7 69 256", "c 7 69 256"}));
  calls.clear();
  observers.Remove(a);
  observers.Remove(c);
  EXPECT_TRUE(observers.Empty());
  observers(1, 2, 3);
  EXPECT_TRUE(calls.empty());
}

TEST(Observers, KeepOneObjectPerCallbackAndDestroyItWhenRemoved) {
  auto alive = std::make_shared<int>(0);  // each kept callback holds a copy
  std::vector<int> counts;
  {
    Observers<> observers;
    // A callback's state lasts from call to call: it is not copied for each.
    const auto first = observers.Add([alive, &counts, n = 0]() mutable { counts.push_back(++n); });
    observers.Add([alive, &counts, n = 100]() mutable { counts.push_back(++n); });
    EXPECT_EQ(alive.use_count(), 3);
    observers();
    observers();
    EXPECT_EQ(counts, (std::vector<int>{1, 101, 2, 102}));
    observers.Remove(first);
    EXPECT_EQ(alive.use_count(), 2) << "a removed callback is destroyed";
    observers();
    EXPECT_EQ(counts.back(), 103);
  }
  EXPECT_EQ(alive.use_count(), 1) << "the rest go with their observers";
}

}  // namespace
}  // namespace lockin::board
