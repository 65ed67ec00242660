// lockin-board --gdb: the run served to one debugger over the GDB remote
// protocol on 127.0.0.1.
#pragma once

#include <cstdint>
#include <functional>

#include "board.h"

namespace lockin::tools {

struct DebuggedRun {
  board::StopReason reason;  // why the run stopped at its end
  bool killed = false;       // the debugger ended it (k): there is no end
};

// Listens on 127.0.0.1:port (0: a free port), says where on stderr, and
// waits halted at reset for one debugger. The run goes on as `run_on` makes
// it whenever the debugger continues; after a detach, or a disconnect
// without one, it runs on to its end. `on_reset` follows `monitor reset`;
// `exit_status` is the tool's status for a run that ended so, which the
// debugger is told. Throws cli::UsageError when the port cannot be had.
DebuggedRun RunUnderDebugger(board::Board& board, uint16_t port,
                             const std::function<board::StopReason()>& run_on,
                             const std::function<void()>& on_reset,
                             const std::function<int(board::StopReason)>& exit_status);

}  // namespace lockin::tools
