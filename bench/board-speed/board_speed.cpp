// Simulated samples per wall-clock second of the virtual board running the
// shipped image on the default tone: from reset (boot included) and once
// booted. Real time is 9998.81 samples per second.
//
// Usage: bench_board_speed [SAMPLES] [IMAGE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench.h"

int main(int argc, char** argv) {
  using namespace lockin::bench;
  const uint64_t samples = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::string image = argc > 2 ? argv[2] : std::string(LOCKIN_FIRMWARE_DIR) + "/lockin.elf";
  if (samples == 0) {
    std::fprintf(stderr, "bench_board_speed: SAMPLES must be a positive number\n");
    return 2;
  }
  Board board(BoardOptions{.trace = false});
  std::string error;
  if (!board.Load(image, &error)) {
    std::fprintf(stderr, "bench_board_speed: %s\n", error.c_str());
    return 2;
  }
  board.machine().analog_pa[2] = ToneSource(ToneInput{});
  board.machine().analog_pa[1] = ConstantSource(2048);
  Capture capture(board);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  Clock::time_point booted{};
  RunLimits limits;
  limits.max_cycle = kBootAllowanceCycles + (samples + 2) * kSamplePeriodCycles;
  limits.stop = [&] {
    if (booted == Clock::time_point{} && capture.Samples() > 0) booted = Clock::now();
    return capture.Samples() >= samples;
  };
  board.Run(limits);
  const auto end = Clock::now();
  const double total = std::chrono::duration<double>(end - start).count();
  const double sampling = std::chrono::duration<double>(end - booted).count();
  std::printf("%llu samples of the default tone on %s\n",
              static_cast<unsigned long long>(capture.Samples()), image.c_str());
  std::printf("from reset:   %.2f s wall, %.0f samples per wall-clock second\n", total,
              static_cast<double>(capture.Samples()) / total);
  std::printf("once booted:  %.2f s wall, %.0f samples per wall-clock second\n", sampling,
              static_cast<double>(capture.Samples() - 1) / sampling);
  std::printf("idle main-loop passes counted instead of run: %llu\n",
              static_cast<unsigned long long>(board.cpu().IdlePassesSkipped()));
  return 0;
}
