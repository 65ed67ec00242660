// Peak resident memory of lockin-board against simulated time: the default
// tone for each duration given (10, 60 and 300 s by default), writing its
// CSV and VCD (and, for runs of 10 s or less, its trace) into a scratch
// folder that is removed afterwards. Memory that stays flat while the run
// grows thirtyfold is what the streamed captures are for.
//
// Usage: bench_board_memory [SECONDS...]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_run.h"

namespace {

using lockin::bench_support::ChildRun;
using lockin::bench_support::RunChild;

double Megabytes(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) / 1e6 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> durations;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const double s = std::strtod(argv[i], &end);
    if (*end != '\0' || !(s > 0) || s > 1e5) {
      std::fprintf(stderr, "bench_board_memory: each argument is simulated seconds, 0 < S <= 1e5: %s\n",
                   argv[i]);
      return 2;
    }
    durations.push_back(s);
  }
  if (durations.empty()) durations = {10, 60, 300};
  char scratch[] = "/tmp/lockin-memory-XXXXXX";
  if (!mkdtemp(scratch)) {
    std::perror("bench_board_memory: scratch folder");
    return 1;
  }
  const std::string dir = scratch;
  std::printf("lockin-board, default tone, files streamed to a scratch folder\n");
  std::printf("%12s %14s %10s %12s %12s %12s\n", "simulated s", "peak RSS MB", "wall s", "CSV MB",
              "VCD MB", "trace MB");
  int status = 0;
  for (const double s : durations) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", s);
    std::vector<std::string> args = {LOCKIN_BOARD_PATH, "--image",
                                     std::string(LOCKIN_FIRMWARE_DIR) + "/lockin.elf", "--seconds",
                                     seconds, "--csv", dir + "/run.csv", "--vcd", dir + "/run.vcd"};
    const bool traced = s <= 10;
    if (traced) args.insert(args.end(), {"--trace", dir + "/run.trace"});
    const ChildRun r = RunChild(args);
    if (!r.ok) {
      std::fprintf(stderr, "bench_board_memory: the %s s run failed\n", seconds);
      status = 1;
      continue;
    }
    std::printf("%12s %14.1f %10.1f %12.1f %12.1f %12s\n", seconds,
                static_cast<double>(r.peak_kb) / 1024.0, r.wall_s, Megabytes(dir + "/run.csv"),
                Megabytes(dir + "/run.vcd"),
                traced ? std::to_string(Megabytes(dir + "/run.trace")).substr(0, 6).c_str() : "-");
    std::fflush(stdout);
    for (const char* f : {"/run.csv", "/run.vcd", "/run.trace"}) std::remove((dir + f).c_str());
  }
  std::filesystem::remove_all(dir);
  return status;
}
