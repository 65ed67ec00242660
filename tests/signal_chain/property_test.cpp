// Invariants over arbitrary word streams: whatever the input, the codes stay
// in their ranges and the filter state stays finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "chain_under_test.h"
#include "published_figures.h"
#include "signal_chain.h"

namespace lockin::test {
namespace {

using published::kDac1Max;
using published::kDac1Min;
using published::kDac2Floor;

struct Extremes {
  int32_t dac1Min = INT32_MAX, dac1Max = INT32_MIN, dac2Min = INT32_MAX, dac2Max = INT32_MIN;
};

// Feeds `count` words from `next` and checks every output and the state.
template <typename Source>
Extremes Drive(Source next, int count) {
  RestoreChain();
  Build();
  Extremes seen;
  for (int n = 0; n < count; ++n) {
    const LockIn_Output out = Process(next(n));
    seen.dac1Min = std::min(seen.dac1Min, out.dac1Code);
    seen.dac1Max = std::max(seen.dac1Max, out.dac1Code);
    seen.dac2Min = std::min(seen.dac2Min, out.dac2Code);
    seen.dac2Max = std::max(seen.dac2Max, out.dac2Code);
    const int j = (chain.k - 1) & 63;
    EXPECT_TRUE(std::isfinite(chain.FY0[j]) && std::isfinite(chain.FY90[j])) << "call " << n;
    if (out.dac1Code < kDac1Min || out.dac1Code > kDac1Max || out.dac2Code < kDac2Floor || out.dac2Code >= 250000) {
      ADD_FAILURE() << "call " << n << ": codes " << out.dac1Code << " " << out.dac2Code;
      break;
    }
  }
  return seen;
}

TEST(SignalChainProperties, RandomWordsOfAnyWidthKeepTheCodesInRange) {
  for (uint32_t seed : {1u, 2u, 3u, 0xC0FFEEu}) {
    std::mt19937 rng(seed);
    const Extremes seen = Drive([&](int) { return static_cast<uint32_t>(rng()); }, 200000);
    EXPECT_GE(seen.dac1Min, kDac1Min);
    EXPECT_LE(seen.dac1Max, kDac1Max);
  }
}

// The largest output comes from the input that drives the filter's impulse
// response in step with its sign: full-scale swings at the reference,
// flipped so the difference follows the reference's sign.
TEST(SignalChainProperties, WorstCaseSwingsStayBelowTheBound) {
  const Extremes square = Drive(
      [](int n) { return chain.Table[(256 + 750 * n) % 4096] >= 0 ? 4095u : 0u; }, 20000);
  EXPECT_GT(square.dac2Max, 4095);  // codes above 12 bits are returned unchanged
  EXPECT_LT(square.dac2Max, 250000);

  std::mt19937 rng(7);
  std::bernoulli_distribution flip(0.5);
  const Extremes bursts = Drive([&](int) { return flip(rng) ? 4095u : 0u; }, 100000);
  EXPECT_LT(bursts.dac2Max, 250000);
  EXPECT_GE(bursts.dac2Min, kDac2Floor);
}

}  // namespace
}  // namespace lockin::test
