// Signals from one model to another, connected by name where the chip is
// put together (chip.cpp), so that no model names another: an interrupt
// request (a level, into the NVIC) and a trigger (a rising edge, such as a
// timer channel's output into the ADC's external trigger) are both lines.
// A line carries a value at a core cycle: 1 or 0 for a level, 1 for an
// edge. Any number of inputs may listen to one line.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lockin::board {

// What a line drives: a model's input, as a plain function over the model
// and the input's index (the interrupt number, the trigger code).
struct LineInput {
  void (*call)(void* target, uint32_t index, uint64_t cycle, uint32_t value) = nullptr;
  void* target = nullptr;
  uint32_t index = 0;
};

class Line {
 public:
  void Connect(const LineInput& input) { inputs_.push_back(input); }
  bool Connected() const { return !inputs_.empty(); }
  void operator()(uint64_t cycle, uint32_t value) const {
    for (const LineInput& in : inputs_) in.call(in.target, in.index, cycle, value);
  }

 private:
  std::vector<LineInput> inputs_;
};

// A callable `f(cycle, value)` as a line's input, for a listener outside
// the chip (a test's counter); `f` must outlive the line.
template <typename F>
LineInput InputOf(F& f) {
  return {[](void* target, uint32_t, uint64_t cycle, uint32_t value) {
            (*static_cast<F*>(target))(cycle, value);
          },
          &f, 0};
}

// A model's member function `void (uint32_t index, uint64_t cycle,
// uint32_t value)` as its input `index`.
template <auto Function, typename Model>
LineInput InputTo(Model& model, uint32_t index) {
  return {[](void* target, uint32_t i, uint64_t cycle, uint32_t value) {
            (static_cast<Model*>(target)->*Function)(i, cycle, value);
          },
          &model, index};
}

// Whether `name` is `prefix` and a number below `count` ("IRQ50" of
// "IRQ"), the number in *index.
inline bool Numbered(std::string_view name, std::string_view prefix, uint32_t count,
                     uint32_t* index) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  const char* end = name.data() + name.size();
  const auto [at, error] = std::from_chars(name.data() + prefix.size(), end, *index);
  return error == std::errc() && at == end && *index < count;
}

}  // namespace lockin::board
