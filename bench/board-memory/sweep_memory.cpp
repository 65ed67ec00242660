// Peak resident memory and time of a device sweep on all cores against
// simulated time: lockin-board --dut-sweep gain=0.01:0.2:30 for each
// duration given (5 and 60 s by default), beside one device alone for the
// same time. Each board keeps only what the table needs, so the peak
// should stay flat while the run grows twelvefold.
//
//   time per device   the sweep's wall time over its devices: what a user
//                     waits per device with every core busy;
//   thread per device the wall time times the boards at once, over the
//                     devices: one device's run on one core;
//   memory per job    what each further board at once adds: (sweep peak -
//                     one board's peak) / (jobs - 1).
//
// Usage: bench_sweep_memory [SECONDS...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"

namespace {

using lockin::bench_support::ChildRun;
using lockin::bench_support::RunChild;

constexpr int kDevices = 30;

double Mb(long kb) { return static_cast<double>(kb) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> durations;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const double s = std::strtod(argv[i], &end);
    if (*end != '\0' || !(s > 0) || s > 1e5) {
      std::fprintf(stderr, "bench_sweep_memory: each argument is simulated seconds, 0 < S <= 1e5: %s\n",
                   argv[i]);
      return 2;
    }
    durations.push_back(s);
  }
  if (durations.empty()) durations = {5, 60};
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned jobs = std::min<unsigned>(cores, kDevices);
  const std::string image = std::string(LOCKIN_FIRMWARE_DIR) + "/lockin.elf";
  std::printf("lockin-board --dut-sweep gain=0.01:0.2:%d on %u boards at once (%u cores), and "
              "--dut gain=0.1 alone\n", kDevices, jobs, cores);
  std::printf("%11s %14s %14s %14s %9s %16s %18s\n", "simulated s", "sweep peak MB",
              "one board MB", "MB per job", "wall s", "time per device", "thread per device");
  int status = 0;
  std::vector<long> peaks;
  for (const double s : durations) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", s);
    const ChildRun one = RunChild({LOCKIN_BOARD_PATH, "--image", image, "--dut", "gain=0.1",
                                   "--seconds", seconds});
    const ChildRun sweep =
        RunChild({LOCKIN_BOARD_PATH, "--image", image, "--dut-sweep",
                  "gain=0.01:0.2:" + std::to_string(kDevices), "--seconds", seconds});
    if (!one.ok || !sweep.ok) {
      std::fprintf(stderr, "bench_sweep_memory: the %s s runs failed\n", seconds);
      status = 1;
      continue;
    }
    peaks.push_back(sweep.peak_kb);
    const double per_job = jobs > 1 ? Mb(sweep.peak_kb - one.peak_kb) / (jobs - 1) : Mb(one.peak_kb);
    std::printf("%11s %14.1f %14.1f %14.2f %9.2f %14.3f s %16.3f s\n", seconds, Mb(sweep.peak_kb),
                Mb(one.peak_kb), per_job, sweep.wall_s, sweep.wall_s / kDevices,
                sweep.wall_s * jobs / kDevices);
    std::fflush(stdout);
  }
  if (peaks.size() >= 2) {
    long lowest = peaks[0], highest = peaks[0];
    for (long p : peaks) {
      lowest = std::min(lowest, p);
      highest = std::max(highest, p);
    }
    std::printf("sweep peaks span %.1f MB (goal: a few MB, all under 200 MB)\n",
                Mb(highest - lowest));
  }
  return status;
}
