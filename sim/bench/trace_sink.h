// The register access trace as CSV, one row per access: cycle, pc,
// function, register, R/W, value. Written at once from the board's trace,
// or as the run goes with none of it kept in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "board.h"
#include "output_file.h"

namespace lockin::bench {

using board::Board;

// An empty string or a one-line reason.
std::string WriteTrace(const Board& board, const std::string& path);

// Open before the run, close after it.
class TraceStream {
 public:
  explicit TraceStream(Board& board) : board_(board) {}
  ~TraceStream();
  TraceStream(const TraceStream&) = delete;
  TraceStream& operator=(const TraceStream&) = delete;

  // Creates the file ("-": standard output) and writes the header: an
  // empty string or the reason.
  std::string Open(const std::string& path);
  // An empty string, or the reason the file is not complete.
  std::string Close();
  uint64_t Rows() const { return rows_; }

 private:
  Board& board_;
  capture::StreamedOutput out_;
  uint64_t rows_ = 0;
};

}  // namespace lockin::bench
