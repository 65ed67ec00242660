// Host cost of one LockIn_ProcessSample, in nanoseconds per sample. Built
// once against the shipped chain and once against the literal form.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "signal_chain.h"

namespace {

std::vector<uint32_t> Words(bool tone) {
  std::vector<uint32_t> words(1 << 16);
  std::mt19937 rng(1);
  for (size_t n = 0; n < words.size(); ++n) {
    words[n] = tone ? static_cast<uint32_t>(2048 + Table[(256 + 750 * n) % 4096] / 8)
                    : rng() & 0xFFF;
  }
  return words;
}

void ProcessSample(benchmark::State& state) {
  LockIn_BuildTable();
  const std::vector<uint32_t> words = Words(state.range(0) != 0);
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LockIn_ProcessSample(words[n++ & (words.size() - 1)]));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "reference tone" : "random words");
}
BENCHMARK(ProcessSample)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
