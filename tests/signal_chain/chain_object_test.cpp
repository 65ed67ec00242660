// The host's chain objects and block kernel against the image's chain: the
// same codes, arms and state, bit for bit, word by word or block by block,
// and chains that do not share anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "chain_state.h"
#include "fresh_state.h"
#include "signal_chain.h"
#include "signal_chain_step.h"

namespace lockin::test {
namespace {

using chain::Arms;
using chain::Chain;
using chain::ChainState;

// Every state variable of two chains holds the same bits.
template <typename Left, typename Right>
::testing::AssertionResult SameState(const Left& l, const Right& r) {
  auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  static_assert(sizeof l.Table == sizeof r.Table && sizeof l.FY90 == sizeof r.FY90);
  const struct {
    const char* name;
    bool equal;
  } parts[] = {{"Table", same(l.Table, r.Table)}, {"ptrTable", l.ptrTable == r.ptrTable},
               {"X1", same(l.X1, r.X1)},          {"X2", same(l.X2, r.X2)},
               {"k", l.k == r.k},                 {"Y0", same(l.Y0, r.Y0)},
               {"Y90", same(l.Y90, r.Y90)},       {"FY0", same(l.FY0, r.FY0)},
               {"FY90", same(l.FY90, r.FY90)},    {"a", same(l.a, r.a)},
               {"b", same(l.b, r.b)}};
  for (const auto& part : parts) {
    if (!part.equal) return ::testing::AssertionFailure() << part.name << " differs";
  }
  return ::testing::AssertionSuccess();
}

// Seeded words of the given width (1..32 bits): every width reaches the
// chain's masking differently.
std::vector<uint32_t> RandomWords(int width, size_t count, uint32_t seed) {
  std::mt19937 rng(seed + static_cast<uint32_t>(width));
  const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  std::vector<uint32_t> words(count);
  for (auto& w : words) w = static_cast<uint32_t>(rng()) & mask;
  return words;
}

TEST(ChainObject, StartsWhereTheImageStartsSampling) {
  RestorePowerOnState();
  LockIn_BuildTable();
  const Chain chain;
  EXPECT_TRUE(SameState(chain.State(), ChainGlobals{}));
  EXPECT_EQ(chain.State().ptrTable, 4096);
  // Positive control: the comparison sees a single changed slot.
  ChainState changed = chain.State();
  changed.FY90[17] = 1e-45f;
  EXPECT_FALSE(SameState(changed, ChainGlobals{}));
}

TEST(ChainObject, StepEqualsTheImagesStepForWordsOfEveryWidth) {
  for (int width = 1; width <= 32; ++width) {
    RestorePowerOnState();
    LockIn_BuildTable();
    Chain chain;
    const auto words = RandomWords(width, 3000, 11);
    for (size_t n = 0; n < words.size(); ++n) {
      const LockIn_Output want = LockIn_ProcessSample(words[n]);
      const LockIn_Output got = chain.Process(words[n]);
      ASSERT_EQ(got.dac1Code, want.dac1Code) << "width " << width << " word " << n;
      ASSERT_EQ(got.dac2Code, want.dac2Code) << "width " << width << " word " << n;
    }
    ASSERT_TRUE(SameState(chain.State(), ChainGlobals{})) << "width " << width;
  }
}

// Blocks of random length, from empty to several ring lengths, starting at
// any ring position and phase: codes, arms and state as the step gives them.
TEST(BlockKernel, EqualsTheStepInRandomChunksForWordsOfEveryWidth) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<size_t> chunk_size(0, 200);
  for (int width = 1; width <= 32; ++width) {
    const auto words = RandomWords(width, 4000, 23);
    Chain step, block;
    std::vector<LockIn_Output> out(words.size());
    std::vector<Arms> arms(words.size());
    size_t done = 0;
    while (done < words.size()) {
      const size_t n = std::min(chunk_size(rng), words.size() - done);
      block.ProcessBlock(std::span(words).subspan(done, n), std::span(out).subspan(done, n),
                         std::span(arms).subspan(done, n));
      for (size_t i = done; i < done + n; ++i) {
        const LockIn_Output want = step.Process(words[i]);
        const Arms want_arms = step.LastArms();
        ASSERT_EQ(out[i].dac1Code, want.dac1Code) << "width " << width << " word " << i;
        ASSERT_EQ(out[i].dac2Code, want.dac2Code) << "width " << width << " word " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(arms[i].x), std::bit_cast<uint32_t>(want_arms.x)) << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(arms[i].y), std::bit_cast<uint32_t>(want_arms.y)) << i;
      }
      done += n;
      ASSERT_TRUE(SameState(block.State(), step.State())) << "width " << width << " at " << done;
    }
  }
}

// The published transients and the subnormal tails through the kernel in
// one block: the long-run values the random words do not reach.
TEST(BlockKernel, ConstantInputsInOneBlockEqualTheStep) {
  for (const uint32_t word : {0u, 2048u, 4095u, 0xFFFFF800u}) {
    const std::vector<uint32_t> words(3000, word);
    Chain step, block;
    std::vector<LockIn_Output> out(words.size());
    block.ProcessBlock(words, out);
    for (size_t n = 0; n < words.size(); ++n) {
      ASSERT_EQ(out[n].dac2Code, step.Process(word).dac2Code) << word << " call " << n;
    }
    EXPECT_TRUE(SameState(block.State(), step.State())) << word;
  }
  Chain chain;
  std::vector<LockIn_Output> out(12);
  chain.ProcessBlock(std::vector<uint32_t>(12, 2048), out);
  EXPECT_EQ(out[11].dac2Code, 1632);
}

TEST(BlockKernel, RefusesAnOutputShorterThanItsWords) {
  Chain chain;
  const std::vector<uint32_t> words(10, 1);
  std::vector<LockIn_Output> out(9);
  std::vector<Arms> arms(9);
  EXPECT_THROW(chain.ProcessBlock(words, out), std::length_error);
  out.resize(10);
  EXPECT_THROW(chain.ProcessBlock(words, out, arms), std::length_error);
  EXPECT_EQ(chain.State().k, 0);  // nothing ran
}

TEST(ChainObject, InterleavedChainsEqualSeparateRuns) {
  const auto first = RandomWords(12, 2000, 1);
  const auto second = RandomWords(32, 2000, 2);
  Chain alone_first, alone_second, mixed_first, mixed_second;
  for (size_t n = 0; n < first.size(); ++n) {
    const LockIn_Output a1 = mixed_first.Process(first[n]);
    const LockIn_Output a2 = mixed_second.Process(second[n]);
    ASSERT_EQ(a1.dac2Code, alone_first.Process(first[n]).dac2Code) << n;
    ASSERT_EQ(a2.dac2Code, alone_second.Process(second[n]).dac2Code) << n;
  }
  EXPECT_TRUE(SameState(mixed_first.State(), alone_first.State()));
  EXPECT_TRUE(SameState(mixed_second.State(), alone_second.State()));
  EXPECT_FALSE(SameState(mixed_first.State(), mixed_second.State()));
}

TEST(ChainObject, ResetReturnsToTheStartState) {
  Chain chain;
  const ChainState start = chain.State();
  for (uint32_t n = 0; n < 100; ++n) chain.Process(n * 37);
  EXPECT_FALSE(SameState(chain.State(), start));
  chain.Reset();
  EXPECT_TRUE(SameState(chain.State(), start));
}

}  // namespace
}  // namespace lockin::test
