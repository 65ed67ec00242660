#include "bench.h"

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

}  // namespace lockin::bench
