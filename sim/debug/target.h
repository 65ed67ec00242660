// What the GDB server needs of a target: registers, memory without side
// effects, breakpoints and watchpoints, running with a way to break in, and
// a few board-wide operations for monitor commands. The board implements it
// on its run control; the tests implement it with a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace lockin::debug {

// Signal numbers as the remote protocol carries them (GDB's own numbering,
// not the host's).
inline constexpr int kSigInt = 2;
inline constexpr int kSigIll = 4;
inline constexpr int kSigTrap = 5;
inline constexpr int kSigFpe = 8;
inline constexpr int kSigBus = 10;
inline constexpr int kSigSegv = 11;

// The Z/z packet types, in their protocol order.
enum class BreakKind { kSoftware = 0, kHardware = 1, kWriteWatch = 2, kReadWatch = 3, kAccessWatch = 4 };

struct StopEvent {
  enum class Reason {
    kSignal,          // a plain stop: a step's end, a break-in, a fault caught
    kSoftwareBreak,   // a Z0 breakpoint
    kHardwareBreak,   // a Z1 breakpoint
    kWatch,           // a Z2 write watchpoint, `address` the data address
    kReadWatch,       // Z3
    kAccessWatch,     // Z4
    kExited,          // the run reached its end; `exit_code` says how
  };
  Reason reason = Reason::kSignal;
  int signal = kSigTrap;
  uint32_t address = 0;
  int exit_code = 0;
};

class Target {
 public:
  virtual ~Target() = default;

  // Registers by the description's numbers (see registers.h); each of its
  // declared size, the value in the low bytes.
  virtual bool ReadRegister(int number, uint64_t* value) = 0;
  virtual bool WriteRegister(int number, uint64_t value) = 0;

  // Reads without side effects: a peripheral register read clears no flag.
  // False when any byte of the range cannot be read.
  virtual bool ReadMemory(uint32_t address, uint8_t* out, size_t size) = 0;
  // Writes as the core's bus would, peripheral registers through their write
  // path; false (nothing written) for flash or an unmapped range.
  virtual bool WriteMemory(uint32_t address, const uint8_t* data, size_t size) = 0;

  // False when the kind is not supported or the slot cannot be set.
  virtual bool InsertBreakpoint(BreakKind kind, uint32_t address, uint32_t length) = 0;
  virtual bool RemoveBreakpoint(BreakKind kind, uint32_t address, uint32_t length) = 0;

  // Runs one instruction (`step`) or until something stops it. `interrupted`
  // is polled at intervals of bounded simulated time; once it returns true
  // the target stops with kSigInt.
  virtual StopEvent Resume(bool step, const std::function<bool()>& interrupted) = 0;

  // The whole board from reset, halted before the first instruction.
  virtual void Reset() = 0;
  // `monitor cycles`: the cycle count and simulated time, one line.
  virtual std::string CycleReport() = 0;
  // `monitor catch faults on|off`: stop on a fault the image takes.
  virtual void SetCatchFaults(bool on) = 0;
};

}  // namespace lockin::debug
