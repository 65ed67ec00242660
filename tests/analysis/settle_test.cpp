// Summary statistics and settling of a code sequence.
#include <gtest/gtest.h>

#include <vector>

#include "settle.h"

namespace lockin::analysis {
namespace {

TEST(Summarise, MeanMinMaxOfTheTailFromFirst) {
  const std::vector<int32_t> codes = {9000, 1, 200, 100, 300};
  const CodeStats stats = Summarise(codes, 2);
  EXPECT_EQ(stats.first, 2u);
  EXPECT_EQ(stats.count, 3u);
  EXPECT_DOUBLE_EQ(stats.mean, 200.0);
  EXPECT_EQ(stats.min, 100);
  EXPECT_EQ(stats.max, 300);
  EXPECT_EQ(Summarise(codes, 5).count, 0u);
  EXPECT_EQ(SettledPartStart(8192), 4096u);
}

// An overshoot, a ring-down and a rippling steady state around 1128.
TEST(SettlingTime, CountsTheTransientButNotTheSteadyRipple) {
  std::vector<int32_t> codes = {128, 900, 2500, 1500, 1000, 1160, 1110};
  const size_t settles_at = codes.size();  // 1110 is 18 below the low ripple
  for (int n = 0; n < 200; ++n) codes.push_back(n % 2 ? 1124 : 1132);
  const CodeStats settled = Summarise(codes, SettledPartStart(codes.size()));
  const Settling s = SettlingTime(codes, settled, 128.0, 0.01);
  // Band: ripple 1124..1132 widened by 1 % of the magnitude 1000, 10 codes.
  EXPECT_DOUBLE_EQ(s.low, 1114.0);
  EXPECT_DOUBLE_EQ(s.high, 1142.0);
  EXPECT_EQ(s.sample, settles_at);
  EXPECT_FALSE(s.drifting);
}

TEST(SettlingTime, NeverNarrowerThanOneCodeAndFlagsADriftingTail) {
  std::vector<int32_t> idle(100, 128);
  idle[10] = 130;
  const Settling flat = SettlingTime(idle, Summarise(idle, 50), 128.0, 0.01);
  EXPECT_DOUBLE_EQ(flat.low, 127.0);
  EXPECT_DOUBLE_EQ(flat.high, 129.0);
  EXPECT_EQ(flat.sample, 11u);

  std::vector<int32_t> ramp;
  for (int n = 0; n < 400; ++n) ramp.push_back(128 + n);
  const Settling rising = SettlingTime(ramp, Summarise(ramp, 200), 128.0, 0.01);
  EXPECT_TRUE(rising.drifting);
}

}  // namespace
}  // namespace lockin::analysis
