/*
 * Runs the board and gdb as child processes whose output goes to files in temporary directories,
 * and reads those files back as the result. Spawn starts a child and WaitUntil reaps it, killing
 * it once its deadline has passed, so each successful Spawn needs one WaitUntil. BoardUnderGdb
 * keeps its child across calls: the constructor returns when the port is known, RunGdb can then
 * connect to it, and Finish or the destructor ends the child. RunGdb and Disassemble start gdb and
 * wait for it within one call.
 */
#include "gdb_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lockin::test {

namespace {

using Clock = std::chrono::steady_clock;

// Starts argv[0], looked up on PATH, with an empty standard input; an empty `err` sends standard
// error to `out` as well. The caller must wait for the returned pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err.empty()) {
    // Descriptor 2 becomes a copy of 1, so both share one file offset and their writes stay in
    // order. This action has to follow the one that opens 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which outlive the spawn call; the null pointer after
  // them ends the list, as posix_spawnp requires.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// The exit status, or -1 after killing a child that outlived `deadline`.
int WaitUntil(pid_t pid, Clock::time_point deadline) {
  int wstatus = 0;
  // The child is polled before the clock is read, so one that has already ended gives its status
  // even when the deadline is past.
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal has no exit status and gives -1 too.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace

BoardUnderGdb::BoardUnderGdb(const std::vector<std::string>& args) {
  dir_ = MakeTempDir("board-gdb");
  std::vector<std::string> argv = {LOCKIN_BOARD_PATH, "--image", LOCKIN_FIRMWARE_IMAGE, "--gdb", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = Spawn(argv, dir_ + "/stdout", dir_ + "/stderr");
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    const std::string err = ReadFile(dir_ + "/stderr");
    const size_t at = err.find("127.0.0.1:");
    const size_t end = err.find('\n', at);
    // The file is read while the board writes it, so the line end must be there as well: half a
    // line could give a cut port number. The search text has 10 characters; with 4711 after it,
    // stoi gets just "4711".
    if (at != std::string::npos && end != std::string::npos) {
      port_line_ = err.substr(0, end);
      port_ = static_cast<uint16_t>(std::stoi(err.substr(at + 10, end - at - 10)));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("lockin-board printed no port: " + ReadFile(dir_ + "/stderr"));
}

BoardUnderGdb::~BoardUnderGdb() {
  // A deadline of now kills a board that is still running.
  if (pid_ > 0) WaitUntil(pid_, Clock::now());
}

ToolResult BoardUnderGdb::Finish(int timeout_s) {
  ToolResult r;
  r.status = WaitUntil(pid_, Clock::now() + std::chrono::seconds(timeout_s));
  // The pid has been reaped and may be given to another process, so the destructor must not signal
  // it.
  pid_ = -1;
  r.out = ReadFile(dir_ + "/stdout");
  r.err = ReadFile(dir_ + "/stderr");
  return r;
}

ToolResult RunGdb(uint16_t port, const std::string& script, const std::string& interrupt_after,
                  int timeout_s) {
  const std::string dir = MakeTempDir("gdb");
  WriteFile(dir + "/script.gdb", "set pagination off\nset confirm off\nset width 0\n"
                                 // A loaded machine may keep the board from answering within
                                 // gdb's default two seconds.
                                 "set remotetimeout 60\n"
                                 "target remote 127.0.0.1:" + std::to_string(port) + "\n" + script);
  // One file for both streams: gdb writes monitor output and errors to
  // stderr, and the order against the rest is what a test reads.
  const pid_t pid = Spawn({LOCKIN_GDB, "-batch", "-nx", "-x", dir + "/script.gdb",
                           LOCKIN_FIRMWARE_IMAGE},
                          dir + "/output", "");
  // One start time serves both waits, so waiting for the marker uses up part of timeout_s.
  const auto start = Clock::now();
  if (!interrupt_after.empty()) {
    // Ctrl-C once the script has printed the marker (connected, about to
    // continue) and the board has had a moment to run.
    while (ReadFile(dir + "/output").find(interrupt_after) == std::string::npos &&
           Clock::now() < start + std::chrono::seconds(timeout_s / 2)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Sent even if the marker has not come within half of timeout_s (30 s of the default 60).
    kill(pid, SIGINT);
  }
  ToolResult r;
  r.status = WaitUntil(pid, start + std::chrono::seconds(timeout_s));
  r.out = ReadFile(dir + "/output");
  return r;
}

std::string Disassemble(const std::string& function) {
  const std::string dir = MakeTempDir("disassemble");
  const pid_t pid = Spawn({LOCKIN_GDB, "-batch", "-nx", "-ex", "disassemble " + function,
                           LOCKIN_FIRMWARE_IMAGE},
                          dir + "/stdout", dir + "/stderr");
  // The status is not passed on; gdb's messages go to the other file and stay out of the returned
  // text.
  WaitUntil(pid, Clock::now() + std::chrono::seconds(60));
  return ReadFile(dir + "/stdout");
}

}  // namespace lockin::test
