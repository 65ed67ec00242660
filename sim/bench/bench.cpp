#include "bench.h"

#include <utility>

namespace lockin::bench {

StopReason RunSamples(Board& board, Capture& capture, uint64_t samples, uint64_t max_cycle,
                      std::function<bool()> also_stop) {
  RunLimits limits;
  limits.max_cycle = max_cycle;
  if (also_stop) {
    limits.stop = [&] { return capture.Samples() >= samples || also_stop(); };
  } else {
    limits.stop = [&] { return capture.Samples() >= samples; };
  }
  return board.Run(limits);
}

StopReason RunSamples(Board& board, Capture& capture, uint64_t samples,
                      std::function<bool()> also_stop) {
  return RunSamples(board, capture, samples,
                    board.Cycles() + kBootAllowanceCycles +
                        (samples + 2) * capture.firmware().SamplePeriodCycles(),
                    std::move(also_stop));
}

}  // namespace lockin::bench
