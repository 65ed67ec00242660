// Runs a host tool as a child process, the way a user would, and captures
// its exit status, standard output and standard error.
#pragma once

#include <string>
#include <vector>

namespace lockin::test {

struct ToolResult {
  int status = -1;      // exit status, or -1 if it did not exit normally
  std::string out;
  std::string err;
  long peakRssKiB = 0;  // the child's peak resident set size
};

// argv[0] is the program path. stdinPath, when not empty, is fed as input.
ToolResult RunTool(const std::vector<std::string>& argv,
                   const std::string& stdinPath = "");

// A fresh folder under the test's temporary directory ($TMPDIR or /tmp),
// removed with what is in it when the test that made it passes; a failed
// test's folders are kept for inspection, and named on stderr.
std::string MakeTempDir(const std::string& tag);

std::string ReadFile(const std::string& path);
// The lines of text, without their newlines.
std::vector<std::string> Lines(const std::string& text);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace lockin::test
