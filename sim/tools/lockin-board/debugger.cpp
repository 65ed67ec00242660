#include "debugger.h"

#include <cstdio>
#include <string>

#include "board_target.h"
#include "cli.h"
#include "session.h"
#include "tcp.h"

namespace lockin::tools {

DebuggedRun RunUnderDebugger(board::Board& board, uint16_t port,
                             const std::function<board::StopReason()>& run_on,
                             const std::function<void()>& on_reset,
                             const std::function<int(board::StopReason)>& exit_status) {
  debug::TcpListener listener;
  std::string error;
  if (!listener.Listen(port, &error)) throw cli::UsageError(error);
  std::fprintf(stderr, "lockin-board: halted at reset, waiting for a debugger on 127.0.0.1:%u\n",
               listener.Port());
  std::fflush(stderr);
  auto channel = listener.Accept(&error);
  if (!channel) throw cli::UsageError(error);

  debug::BoardTarget target(board, run_on, on_reset);
  target.SetExitStatus(exit_status);
  debug::Session session(target, *channel);
  const debug::SessionEnd end = session.Serve();
  channel.reset();
  switch (end) {
    case debug::SessionEnd::kKilled:
      std::fprintf(stderr,
                   "lockin-board: run killed by the debugger at %.6f s simulated (cycle %llu); "
                   "no summary\n",
                   board.SecondsAt(board.Cycles()), static_cast<unsigned long long>(board.Cycles()));
      return {target.LastReason(), true};
    case debug::SessionEnd::kExited:
      return {target.LastReason(), false};
    case debug::SessionEnd::kDisconnected:
      std::fprintf(stderr,
                   "lockin-board: the debugger disconnected without detaching; the run goes on "
                   "to its end\n");
      break;
    case debug::SessionEnd::kDetached:
      break;
  }
  target.ClearAll();
  return {run_on(), false};
}

}  // namespace lockin::tools
