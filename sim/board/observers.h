// Any number of callbacks for one kind of happening (a pin change, a DAC
// output, a conversion). Each Add returns an id that removes that callback
// alone, so a second observer never replaces the first.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace lockin::board {

template <typename... Args>
class Observers {
 public:
  using Callback = std::function<void(Args...)>;
  using Id = uint64_t;

  Id Add(Callback callback) {
    entries_.push_back({++last_id_, std::move(callback)});
    return last_id_;
  }
  // Removes the callback `id` was returned for; other ids stay valid.
  void Remove(Id id) {
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
  }
  bool Empty() const { return entries_.empty(); }
  size_t Size() const { return entries_.size(); }

  // Calls every callback, in the order they were added.
  void operator()(Args... args) const {
    for (const Entry& e : entries_) e.callback(args...);
  }

 private:
  struct Entry {
    Id id;
    Callback callback;
  };
  std::vector<Entry> entries_;
  Id last_id_ = 0;
};

}  // namespace lockin::board
