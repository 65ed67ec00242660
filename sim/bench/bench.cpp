/*
 * Runs the board until a capture has enough samples, and writes register accesses as CSV.
 * WriteTrace dumps the accesses the board has kept, while TraceStream hooks a sink into the trace
 * and writes rows during the run. Both use the same header and row writers, so their columns
 * agree.
 */
#include "bench.h"

#include <cstdio>

#include "output_file.h"

namespace lockin::bench {

StopReason RunSamples(Board& board, Capture& capture, uint64_t samples, uint64_t max_cycle) {
  RunLimits limits;
  limits.max_cycle = max_cycle;
  // Counts from the start of the capture, not from this call: after a run to 1000, asking for 1500
  // takes 500 more.
  limits.stop = [&] { return capture.Samples() >= samples; };
  return board.Run(limits);
}

StopReason RunSamples(Board& board, Capture& capture, uint64_t samples) {
  return RunSamples(board, capture, samples,
                    board.Cycles() + kBootAllowanceCycles + (samples + 2) * kSamplePeriodCycles);
}

namespace {

void WriteTraceHeader(std::FILE* f) { std::fprintf(f, "cycle,pc,function,register,access,value\n"); }

void WriteTraceRow(std::FILE* f, const Board& board, const board::Access& a) {
  std::fprintf(f, "%llu,0x%08X,%s,%s.%s,%s,0x%08X\n", static_cast<unsigned long long>(a.cycle),
               a.pc, board.FunctionOf(a), a.peripheral, a.name,
               a.clock_off ? (a.write ? "W clock off" : "R clock off") : a.write ? "W" : "R",
               a.value);
}

}  // namespace

std::string WriteTrace(const Board& board, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return "cannot write " + path;
  WriteTraceHeader(f);
  for (const board::Access& a : board.trace().All()) WriteTraceRow(f, board, a);
  // Read before fclose, which ends the stream; the result of fclose then covers data still
  // buffered.
  const bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok ? std::string() : "write error on " + path;
}

TraceStream::~TraceStream() {
  if (file_) {
    // The sink writes to file_ through this object, so it must go before the file is closed.
    board_.trace().SetSink(nullptr);
    capture::CloseOutput(file_);
  }
}

std::string TraceStream::Open(const std::string& path) {
  if (file_) capture::CloseOutput(file_);  // opened again: the file starts over
  rows_ = 0;
  path_ = capture::OutputName(path);
  file_ = capture::OpenOutput(path);
  if (!file_) return "cannot write " + path;
  WriteTraceHeader(file_);
  board_.trace().SetLimit(0);
  board_.trace().SetSink([this](const board::Access& a) {
    WriteTraceRow(file_, board_, a);
    ++rows_;
  });
  return {};
}

std::string TraceStream::Close() {
  if (!file_) return "cannot write " + path_;
  board_.trace().SetSink(nullptr);
  const bool ok = capture::CloseOutput(file_);
  // Keeps the destructor from closing the file a second time.
  file_ = nullptr;
  return ok ? std::string() : "write error on " + path_;
}

}  // namespace lockin::bench
