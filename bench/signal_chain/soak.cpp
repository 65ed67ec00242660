// Soak: 10^8 samples (or the count given) of seeded random words and
// full-scale swings through the chain, reporting the range of every output
// and whether the filter state stayed finite.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "signal_chain.h"

int main(int argc, char** argv) {
  uint64_t count = 100'000'000ull;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: %s [COUNT]  (samples to soak, default 100000000)\n", argv[0]);
    return 0;
  }
  if (argc > 1) {
    // A whole positive count or nothing: a typo must not soak zero samples
    // and report the invariants as holding.
    char* end = argv[1];
    if (argv[1][0] >= '0' && argv[1][0] <= '9') count = std::strtoull(argv[1], &end, 10);
    if (argc > 2 || end == argv[1] || *end != '\0' || count == 0) {
      std::fprintf(stderr, "%s: COUNT must be a whole number of samples above 0\n", argv[0]);
      return 2;
    }
  }
  LockIn_BuildTable();
  std::mt19937_64 rng(20261220);
  int32_t dac1Min = INT32_MAX, dac1Max = INT32_MIN, dac2Min = INT32_MAX, dac2Max = INT32_MIN;
  uint64_t nonFinite = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t n = 0; n < count; ++n) {
    // Alternate stretches of random 32-bit words and of full-scale swings in
    // step with the reference, the input that drives the magnitude highest.
    const bool swing = (n >> 16) % 4 == 3;
    const uint32_t word = swing ? (Table[ptrTable >> 4] >= 0 ? 4095u : 0u)
                                : static_cast<uint32_t>(rng());
    const LockIn_Output out = LockIn_ProcessSample(word);
    dac1Min = std::min(dac1Min, out.dac1Code);
    dac1Max = std::max(dac1Max, out.dac1Code);
    dac2Min = std::min(dac2Min, out.dac2Code);
    dac2Max = std::max(dac2Max, out.dac2Code);
    const int j = (k - 1) & 63;
    nonFinite += !std::isfinite(FY0[j]) || !std::isfinite(FY90[j]);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool ok = dac1Min >= 198 && dac1Max <= 3898 && dac2Min >= 128 && dac2Max < 250000 &&
                  nonFinite == 0;
  std::printf("samples          %" PRIu64 "\n", count);
  std::printf("dac1Code range   %d..%d (must lie in 198..3898)\n", dac1Min, dac1Max);
  std::printf("dac2Code range   %d..%d (must be >= 128 and < 250000)\n", dac2Min, dac2Max);
  std::printf("non-finite state %" PRIu64 "\n", nonFinite);
  std::printf("time             %.2f s, %.1f ns/sample\n", seconds, seconds * 1e9 / static_cast<double>(count));
  std::printf("invariants       %s\n", ok ? "hold" : "BROKEN");
  return ok ? 0 : 1;
}
