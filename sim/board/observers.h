// Any number of callbacks for one kind of happening (a pin change, a DAC
// output, a conversion). Each Add returns an id that removes that callback
// alone, so a second observer never replaces the first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace lockin::board {

template <typename... Args>
class Observers {
 public:
  using Callback = std::function<void(Args...)>;
  using Id = uint64_t;

  // Takes any callable (a lambda, a Callback). It is kept as itself behind
  // a plain function pointer that takes the arguments by value: a call
  // through std::function stores them and reads them back, and happenings
  // come several times a sample.
  template <typename F>
  Id Add(F&& callback) {
    using Kept = std::decay_t<F>;
    static_assert(std::is_invocable_v<Kept&, Args...>, "a callback must take the arguments");
    entries_.push_back(Entry{++last_id_, Object(new Kept(std::forward<F>(callback)), &Destroy<Kept>),
                             &Call<Kept>});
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
    for (const Entry& e : entries_) e.call(e.object.get(), args...);
  }

 private:
  using Object = std::unique_ptr<void, void (*)(void*)>;
  template <typename Kept>
  static void Destroy(void* object) {
    delete static_cast<Kept*>(object);
  }
  template <typename Kept>
  static void Call(void* object, Args... args) {
    (*static_cast<Kept*>(object))(args...);
  }

  struct Entry {
    Id id;
    Object object;
    void (*call)(void*, Args...);
  };
  std::vector<Entry> entries_;
  Id last_id_ = 0;
};

}  // namespace lockin::board
