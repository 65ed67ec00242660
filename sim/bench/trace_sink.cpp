#include "trace_sink.h"

namespace lockin::bench {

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
  const bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok ? std::string() : "write error on " + path;
}

TraceStream::~TraceStream() {
  if (out_.file()) board_.trace().SetSink(nullptr);
}

std::string TraceStream::Open(const std::string& path) {
  rows_ = 0;
  if (std::string e = out_.Open(path); !e.empty()) return e;
  WriteTraceHeader(out_.file());
  board_.trace().SetLimit(0);
  board_.trace().SetSink([this](const board::Access& a) {
    WriteTraceRow(out_.file(), board_, a);
    ++rows_;
  });
  return {};
}

std::string TraceStream::Close() {
  if (out_.file()) board_.trace().SetSink(nullptr);
  return out_.Close();
}

}  // namespace lockin::bench
