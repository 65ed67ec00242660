// What the board found wrong with a run: an access or a setting it has no
// model for, a fault the core took, a feature it does not have.
#pragma once

#include <cstdint>
#include <string>

namespace lockin::board {

// Something the image did that the board does not model or that a real
// chip would not do as intended; every one fails the test that caused it.
struct Problem {
  enum class Kind {
    kUnmodelledAccess,  // an address or register the board has no model for
    kClockOff,          // a register access to a peripheral whose clock is off
    kInvalidAccess,     // a bus fault: no memory there, or a write to flash
    kFault,             // a fault exception the core took (or the lockup it ended in)
    kUnsupported,       // a core feature the board does not model
  };
  Kind kind;
  uint32_t address = 0;
  uint32_t pc = 0;
  uint64_t cycle = 0;
  bool write = false;
  std::string what;
  uint32_t bits = 0;  // a store's bits without a model
};

std::string Describe(const Problem& p);

}  // namespace lockin::board
