// The debugger's target on the virtual board: registers and memory of the
// board's core, breakpoints and watchpoints on its run control, and
// continuing as the run that the board would make without a debugger.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "board.h"
#include "target.h"

namespace lockin::debug {

// How often a running board looks for a break-in: every 168,000 core
// cycles, 1 ms at 168 MHz (10.5 ms at the 16 MHz of the clock before the
// PLL), and at least at each block after an event while the core idles.
inline constexpr uint64_t kBreakInPollCycles = 168'000;

class BoardTarget : public Target {
 public:
  // `run_on` runs the board on towards the run's own end (a time or a
  // number of samples) from wherever it is, and returns why it stopped;
  // continuing calls it, so that a debugger that only continues leaves the
  // run as it is without one. `on_reset` is called after `monitor reset`
  // has reset the board, for what observes the board to start over too.
  BoardTarget(board::Board& board, std::function<board::StopReason()> run_on,
              std::function<void()> on_reset = {});
  ~BoardTarget() override;

  bool ReadRegister(int number, uint64_t* value) override;
  bool WriteRegister(int number, uint64_t value) override;
  bool ReadMemory(uint32_t address, uint8_t* out, size_t size) override;
  bool WriteMemory(uint32_t address, const uint8_t* data, size_t size) override;
  bool InsertBreakpoint(BreakKind kind, uint32_t address, uint32_t length) override;
  bool RemoveBreakpoint(BreakKind kind, uint32_t address, uint32_t length) override;
  StopEvent Resume(bool step, const std::function<bool()>& interrupted) override;
  void Reset() override;
  std::string CycleReport() override;
  void SetCatchFaults(bool on) override;

  // The exit status a run's end reports to the debugger (W): by default 0
  // for a run that reached its end and 1 for one that could not go on; the
  // tool sets its own, so that a run it will call failed (a fault taken on
  // the way) does not exit normally.
  void SetExitStatus(std::function<int(board::StopReason)> status) {
    exit_status_ = std::move(status);
  }

  // Why the board's last run or step stopped.
  board::StopReason LastReason() const { return last_reason_; }
  // Removes every breakpoint and watchpoint (a debugger that has gone).
  void ClearAll();

 private:
  // The points set, each once, by kind and address: the core's
  // breakpoint at an address serves the Z0 and Z1 set there.
  struct Point {
    BreakKind kind;
    uint32_t address;
    uint32_t length;
    auto operator<=>(const Point&) const = default;
  };
  bool HasBreak(uint32_t address) const;
  StopEvent Translate(board::StopReason reason, bool step);

  board::Board& board_;
  std::function<board::StopReason()> run_on_;
  std::function<void()> on_reset_;
  std::function<int(board::StopReason)> exit_status_;
  std::set<Point> points_;
  board::StopReason last_reason_ = board::StopReason::kCycleLimit;
};

}  // namespace lockin::debug
