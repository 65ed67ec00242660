// Where a capture's text files go: a path, or "-" for standard output, the
// way Unix tools take it. Standard output is flushed, never closed: the
// tool's own lines may follow it.
#pragma once

#include <cstdio>
#include <string>

namespace lockin::capture {

inline bool IsStandardOutput(const std::string& path) { return path == "-"; }

// The output as a message names it.
inline std::string OutputName(const std::string& path) {
  return IsStandardOutput(path) ? "standard output" : path;
}

// The file opened for writing from its start; nullptr when it cannot be.
inline std::FILE* OpenOutput(const std::string& path) {
  return IsStandardOutput(path) ? stdout : std::fopen(path.c_str(), "w");
}

// Ends what OpenOutput gave; false when anything written did not get there.
inline bool CloseOutput(std::FILE* f) {
  const bool written = !std::ferror(f);
  if (f == stdout) return std::fflush(f) == 0 && written;
  return std::fclose(f) == 0 && written;
}

}  // namespace lockin::capture
