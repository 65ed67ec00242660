/*
 * Starts a program with its three standard streams tied to files, waits for it, and returns the
 * captured text, exit status and peak memory. Each run gets its own folder from MakeTempDir, which
 * also hands the folder to a Google Test listener that settles its fate when the test ends.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace lockin::test {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// The folders MakeTempDir made for the test that is running: removed when
// it passes, kept and named on stderr when it fails, for inspection. Left
// behind, the tool and streaming tests' outputs fill a disk over a few
// hundred runs.
class TempDirs : public ::testing::EmptyTestEventListener {
 public:
  static TempDirs& Instance() {
    // Registered on the first call only, so a program that makes no folder adds no listener.
    static TempDirs* dirs = [] {
      auto* d = new TempDirs;  // the listener list owns it
      ::testing::UnitTest::GetInstance()->listeners().Append(d);
      return d;
    }();
    return *dirs;
  }
  void Add(const std::string& dir) {
    const std::lock_guard<std::mutex> lock(mutex_);
    dirs_.push_back(dir);
  }
  void OnTestEnd(const ::testing::TestInfo& test) override { Finish(test.result()->Passed()); }
  // Catches folders made after the last test ended, such as in a suite's teardown.
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override { Finish(unit.Passed()); }

 private:
  void Finish(bool passed) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& dir : dirs_) {
      // With an error_code, remove_all reports failure without throwing, and a folder already gone
      // is no error.
      std::error_code ignored;
      if (passed) {
        std::filesystem::remove_all(dir, ignored);
      } else {
        std::fprintf(stderr, "kept for inspection: %s\n", dir.c_str());
      }
    }
    // Emptied so that the next test's result does not decide about these folders.
    dirs_.clear();
  }
  std::mutex mutex_;
  std::vector<std::string> dirs_;
};

}  // namespace

std::string MakeTempDir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/lockin-" + tag + "-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern now holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  TempDirs::Instance().Add(pattern);
  return pattern;
}

// Output goes to files, not pipes, so the child cannot block on a full pipe while the parent
// waits.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& stdinPath) {
  const std::string dir = MakeTempDir("run");
  const std::string outPath = dir + "/stdout";
  const std::string errPath = dir + "/stderr";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0,
                                   stdinPath.empty() ? "/dev/null" : stdinPath.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  // No PATH search is done, and failure comes back as the return value, not in errno.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);

  int wstatus = 0;
  struct rusage usage {};
  // wait4 gives the usage of this child alone, where RUSAGE_CHILDREN would mix in earlier runs.
  wait4(pid, &wstatus, 0, &usage);

  ToolResult result;
  // exit(2) gives 2; death by a signal gives -1.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  result.peakRssKiB = usage.ru_maxrss;
  // The captured streams are in the result now.
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  // rmdir takes only an empty folder, so both files must go first.
  rmdir(dir.c_str());
  return result;
}

// "a\n\nb\n" gives "a", "", "b": blank lines are kept, and the final newline adds none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace lockin::test
