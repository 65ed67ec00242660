// Drives lockin-board --gdb and Debian's gdb-multiarch in batch mode as a
// user would, each with a time limit, so that a hang fails the test instead
// of stalling it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run_tool.h"

namespace lockin::test {

// lockin-board started with `--gdb 0` and `args`; the port it printed.
class BoardUnderGdb {
 public:
  explicit BoardUnderGdb(const std::vector<std::string>& args);
  ~BoardUnderGdb();
  BoardUnderGdb(const BoardUnderGdb&) = delete;
  BoardUnderGdb& operator=(const BoardUnderGdb&) = delete;

  uint16_t Port() const { return port_; }
  const std::string& PortLine() const { return port_line_; }
  // Waits up to `timeout_s` for the board to end (then kills it, status -1).
  ToolResult Finish(int timeout_s = 60);

 private:
  pid_t pid_ = -1;
  std::string dir_;
  uint16_t port_ = 0;
  std::string port_line_;
};

// gdb-multiarch -batch on the firmware image, connected to `port`, running
// `script` (one command a line); its standard output and error, in the
// order written, come back as `out`. An error ends a batch script: gdb then
// detaches as it leaves. With `interrupt_after` set, gdb gets SIGINT (as
// Ctrl-C at a terminal) half a second after its output shows that text.
ToolResult RunGdb(uint16_t port, const std::string& script, const std::string& interrupt_after = "",
                  int timeout_s = 60);

// The text of gdb's `disassemble` of a function, without a board.
std::string Disassemble(const std::string& function);

}  // namespace lockin::test
