// Exhaustive proof that the single-precision magnitude and scaling of the
// shipped chain equal the literal double-precision steps for every argument.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <thread>
#include <vector>

#include "signal_chain_math.h"

namespace lockin::test {
namespace {

// Runs check(bits) over [first, last] split across the machine's cores and
// returns the first failing bit pattern, or UINT32_MAX when none fails.
template <typename Check>
uint32_t FirstFailure(uint32_t first, uint32_t last, Check check) {
  const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  std::vector<uint32_t> failures(workers, UINT32_MAX);
  std::vector<std::thread> threads;
  const uint64_t span = uint64_t{last} - first + 1;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      const uint64_t begin = first + span * w / workers;
      const uint64_t end = first + span * (w + 1) / workers;
      for (uint64_t bits = begin; bits < end; ++bits) {
        if (!check(static_cast<uint32_t>(bits))) {
          failures[w] = static_cast<uint32_t>(bits);
          return;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  return *std::min_element(failures.begin(), failures.end());
}

constexpr uint32_t kPositiveInfinityBits = 0x7F800000;

TEST(ExhaustiveIdentities, SingleSquareRootEqualsRoundedDoubleSquareRoot) {
  // Every non-negative finite float, +0 and subnormals included.
  const uint32_t failure = FirstFailure(0, kPositiveInfinityBits - 1, [](uint32_t bits) {
    const float x = std::bit_cast<float>(bits);
    return std::bit_cast<uint32_t>(MagnitudeSingle(x)) ==
           std::bit_cast<uint32_t>(MagnitudeLiteral(x));
  });
  EXPECT_EQ(failure, UINT32_MAX) << "differs at bit pattern 0x" << std::hex << failure;
}

TEST(ExhaustiveIdentities, TruncatedQuotientPlus128EqualsDoubleSumTruncated) {
  // Every non-negative finite magnitude whose code fits in 32 bits: the
  // quotient plus 128 must stay below 2^31. Larger codes cannot occur (the
  // chain's output stays below 250000) and do not fit either form. The
  // largest such quotient is 2^31 - 256, floats there being 128 apart.
  const float limit = 64.0f * 2147483392.0f;
  const uint32_t last = std::bit_cast<uint32_t>(limit);
  const uint32_t failure = FirstFailure(0, last, [](uint32_t bits) {
    const float magnitude = std::bit_cast<float>(bits);
    return Dac2CodeSingle(magnitude) == Dac2CodeLiteral(magnitude);
  });
  EXPECT_EQ(failure, UINT32_MAX) << "differs at bit pattern 0x" << std::hex << failure;
  EXPECT_EQ(Dac2CodeSingle(limit), 2147483520);
}

}  // namespace
}  // namespace lockin::test
