// Signals from one model to another, connected where the board is put
// together (board.cpp), so that no model names another: an interrupt
// request line (a level, to the NVIC) and a trigger line (an edge at a core
// cycle, such as a timer channel's output into the ADC's external trigger).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "observers.h"

namespace lockin::board {

class IrqLine {
 public:
  // What the line drives; unconnected, it drives nothing.
  void Connect(std::function<void(bool high)> sink) { sink_ = std::move(sink); }
  void Set(bool high) {
    if (sink_) sink_(high);
  }

 private:
  std::function<void(bool)> sink_;
};

// Any number of inputs may listen to one trigger output.
using TriggerLine = Observers<uint64_t /*cycle*/>;

}  // namespace lockin::board
