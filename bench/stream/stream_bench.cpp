// lockin-sim stream end to end against the chain's block kernel, in
// nanoseconds per word: text words in and text codes out, binary words in
// (u16le, u32le) and binary codes out (i32le), and the kernel alone over the
// same words in this process. The tool reads a file and writes a file in a
// scratch folder, as a user's run would; the last two rows write to
// /dev/null, which leaves out the file system's cost of the output (8 bytes
// a word in i32le, about as much as the kernel's own time here). Each figure is the best of five
// runs, as wall time and as CPU time (user and system, the tool's and this
// process's own for the kernel): on a busy machine the CPU times compare
// more fairly. The goals: text within 3x and binary within 1.5x of the
// kernel.
//
// Usage: bench_stream [WORDS]   (default 10000000)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "chain_state.h"
#include "child_run.h"

namespace {

constexpr int kRounds = 5;

using lockin::bench_support::ChildRun;
using lockin::bench_support::RunChild;

bool WriteWords(const std::string& path, const std::vector<uint32_t>& words, int format) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::vector<char> out;
  char text[16];
  for (const uint32_t w : words) {
    if (format == 0) {
      const int n = std::snprintf(text, sizeof text, "%u\n", w);
      out.insert(out.end(), text, text + n);
    } else {
      for (int b = 0; b < format; ++b) out.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
    }
  }
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

struct Figure {
  double wall_ns = 1e30, cpu_ns = 1e30;  // per word, best of the rounds
};

double CpuSeconds() {
  timespec t {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

Figure Kernel(const std::vector<uint32_t>& words) {
  constexpr size_t kBlock = 4096;
  std::vector<LockIn_Output> codes(kBlock);
  Figure f;
  const auto count = static_cast<double>(words.size());
  for (int round = 0; round < kRounds; ++round) {
    lockin::chain::Chain chain;
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < words.size(); at += kBlock) {
      const size_t n = std::min(kBlock, words.size() - at);
      chain.ProcessBlock(std::span(words).subspan(at, n), std::span(codes).first(n));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.cpu_ns = std::min(f.cpu_ns, (CpuSeconds() - cpu) * 1e9 / count);
    f.wall_ns = std::min(f.wall_ns, wall * 1e9 / count);
    if (codes[0].dac2Code == -1) std::puts("");  // keeps the results alive
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 10'000'000;
  if (argc > 1) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(argv[1], &end, 10);
    if (*end != '\0' || n < 1000 || n > 1'000'000'000ull) {
      std::fprintf(stderr, "bench_stream: WORDS is a whole number from 1000 to 1e9: %s\n", argv[1]);
      return 2;
    }
    count = n;
  }
  char scratch[] = "/tmp/lockin-stream-XXXXXX";
  if (!mkdtemp(scratch)) {
    std::perror("bench_stream: scratch folder");
    return 1;
  }
  const std::string dir = scratch;
  std::vector<uint32_t> words(count);
  std::mt19937 rng(1);
  for (uint32_t& w : words) w = rng() & 0xFFF;
  struct Case {
    const char* name;
    int bytes;  // 0: text
    const char* input;
    const char* output;
    bool discarded;  // codes to /dev/null: the tool without the file system's writes
  };
  const Case cases[] = {{"text in, text out", 0, "text", "text", false},
                        {"u16le in, i32le out", 2, "u16le", "i32le", false},
                        {"u32le in, i32le out", 4, "u32le", "i32le", false},
                        {"u16le in, text out", 2, "u16le", "text", false},
                        {"text, to /dev/null", 0, "text", "text", true},
                        {"u16le i32le, /dev/null", 2, "u16le", "i32le", true}};
  const Figure kernel = Kernel(words);
  std::printf("lockin-sim stream over %zu random words, file to file, best of %d\n", count, kRounds);
  std::printf("%-24s %14s %14s %14s %14s\n", "", "wall ns/word", "x the kernel", "CPU ns/word",
              "x the kernel");
  std::printf("%-24s %14.2f %14.2f %14.2f %14.2f\n", "block kernel alone", kernel.wall_ns, 1.0,
              kernel.cpu_ns, 1.0);
  int status = 0;
  for (const Case& c : cases) {
    const std::string in = dir + "/words." + c.input;
    if (!std::filesystem::exists(in) && !WriteWords(in, words, c.bytes)) {
      std::fprintf(stderr, "bench_stream: cannot write %s\n", in.c_str());
      status = 1;
      break;
    }
    Figure f;
    for (int round = 0; round < kRounds; ++round) {
      const ChildRun r = RunChild({LOCKIN_SIM_PATH, "stream", in, "--input-format", c.input,
                                   "--output-format", c.output},
                                  c.discarded ? "/dev/null" : dir + "/codes");
      if (!r.ok) {
        std::fprintf(stderr, "bench_stream: the %s run failed\n", c.name);
        status = 1;
        break;
      }
      f.wall_ns = std::min(f.wall_ns, r.wall_s * 1e9 / static_cast<double>(count));
      f.cpu_ns = std::min(f.cpu_ns, r.cpu_s * 1e9 / static_cast<double>(count));
    }
    std::printf("%-24s %14.2f %14.2f %14.2f %14.2f\n", c.name, f.wall_ns, f.wall_ns / kernel.wall_ns,
                f.cpu_ns, f.cpu_ns / kernel.cpu_ns);
    std::fflush(stdout);
  }
  std::printf("goals: text within 3x the kernel, binary (u16le/u32le in, i32le out) within 1.5x\n");
  std::filesystem::remove_all(dir);
  return status;
}
