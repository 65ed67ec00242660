// Host cost of the signal chain, in nanoseconds per sample: one
// LockIn_ProcessSample per word over the image's globals, and the block
// kernel over a state object, 4096 words a call. Built once with the shipped
// forms of the steps and once with the literal forms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "chain_block.h"
#include "chain_state.h"
#include "signal_chain.h"
#include "signal_chain_math.h"

namespace {

#if defined(LOCKIN_LITERAL_STEPS)
using Forms = lockin::LiteralForms;
#else
using Forms = lockin::ShippedForms;
#endif

std::vector<uint32_t> Words(bool tone) {
  std::vector<uint32_t> words(1 << 16);
  std::mt19937 rng(1);
  for (size_t n = 0; n < words.size(); ++n) {
    words[n] = tone ? static_cast<uint32_t>(2048 + Table[(256 + 750 * n) % 4096] / 8)
                    : static_cast<uint32_t>(rng() & 0xFFF);
  }
  return words;
}

// Items are samples; s_per_sample is CPU time per sample, whatever the
// iteration holds, so the two benchmarks compare directly.
void Report(benchmark::State& state, int64_t samples_per_iteration) {
  const auto samples = static_cast<double>(state.iterations() * samples_per_iteration);
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["s_per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(state.range(0) ? "reference tone" : "random words");
}

void ProcessSample(benchmark::State& state) {
  LockIn_BuildTable();
  const std::vector<uint32_t> words = Words(state.range(0) != 0);
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LockIn_ProcessSample(words[n++ & (words.size() - 1)]));
  }
  Report(state, 1);
}
BENCHMARK(ProcessSample)->Arg(1)->Arg(0);

// One iteration is one block of 4096 words.
void ProcessBlock(benchmark::State& state) {
  constexpr size_t kBlock = 4096;
  LockIn_BuildTable();
  const std::vector<uint32_t> words = Words(state.range(0) != 0);
  lockin::chain::Chain chain;
  std::vector<LockIn_Output> out(kBlock);
  size_t at = 0;
  for (auto _ : state) {
    lockin::chain::ProcessBlock<Forms>(chain.MutableState(), words.data() + at, kBlock,
                                       out.data(), nullptr);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    at = (at + kBlock) & (words.size() - 1);
  }
  Report(state, kBlock);
}
BENCHMARK(ProcessBlock)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
