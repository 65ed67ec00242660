// A tool run as a child process, for its peak resident memory and wall
// time: getrusage of the child alone, so the benchmark's own memory does
// not count.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace lockin::bench_support {

struct ChildRun {
  bool ok = false;   // exited with status 0
  long peak_kb = 0;  // the child's peak resident set
  double wall_s = 0;
  double cpu_s = 0;  // user and system time: on a busy machine, less noisy than the wall
};

// Runs argv (argv[0] a path), its standard output to `out` (a file, or
// /dev/null when empty).
inline ChildRun RunChild(const std::vector<std::string>& args, const std::string& out = "") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);  // the child would write the parent's buffer again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(out.empty() ? "/dev/null" : out.c_str(), "w", stdout)) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ChildRun r;
  int status = 0;
  rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.peak_kb = usage.ru_maxrss;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  r.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return r;
}

}  // namespace lockin::bench_support
