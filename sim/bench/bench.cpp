#include "bench.h"

#include <cstdio>

namespace lockin::bench {

StopReason RunSamples(Board& board, Capture& capture, uint64_t samples, uint64_t max_cycle) {
  RunLimits limits;
  limits.max_cycle = max_cycle;
  limits.stop = [&] { return capture.Samples() >= samples; };
  return board.Run(limits);
}

StopReason RunSamples(Board& board, Capture& capture, uint64_t samples) {
  return RunSamples(board, capture, samples,
                    board.Cycles() + kBootAllowanceCycles + (samples + 2) * kSamplePeriodCycles);
}

std::string WriteTrace(const Board& board, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return "cannot write " + path;
  std::fprintf(f, "cycle,pc,function,register,access,value\n");
  for (const board::Access& a : board.trace().All()) {
    std::fprintf(f, "%llu,0x%08X,%s,%s.%s,%s,0x%08X\n", static_cast<unsigned long long>(a.cycle),
                 a.pc, board.FunctionOf(a), a.peripheral, a.name, a.write ? "W" : "R", a.value);
  }
  return std::fclose(f) == 0 ? std::string() : "write error on " + path;
}

}  // namespace lockin::bench
