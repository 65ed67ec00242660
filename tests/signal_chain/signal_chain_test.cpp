// The signal chain's published figures, bit for bit. This file is built three
// times: against the shipped chain and the literal double-precision form of
// the image's globals, and against one host state object (chain_under_test.h),
// so each must reproduce every figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "chain_under_test.h"
#include "signal_chain.h"

namespace lockin::test {
namespace {

// Starts each test from power-on state with the table still empty. Tests that need a table call
// Build() themselves or use BuiltChain.
class SignalChain : public ::testing::Test {
 protected:
  void SetUp() override { RestoreChain(); }
};

class BuiltChain : public SignalChain {
 protected:
  // The order matters: RestoreChain() zeroes the table and the phase, so building first would lose
  // both.
  void SetUp() override {
    SignalChain::SetUp();
    Build();
  }

  std::vector<int32_t> Dac2Codes(uint32_t (*input)(int), int count) {
    std::vector<int32_t> codes;
    for (int n = 0; n < count; ++n) codes.push_back(Process(input(n)).dac2Code);
    return codes;
  }
};

TEST_F(SignalChain, TableHoldsTheScaledSine) {
  Build();
  struct Entry { int index; int32_t value; };
  // The entries are 1850 * sin(2 * pi * i / 4096) cut towards zero: index 1 gives 2.84, stored as
  // 2, and index 256 gives 707.96, stored as 707.
  for (const Entry e : {Entry{0, 0}, {1, 2}, {2, 5}, {256, 707}, {512, 1308},
                        {1024, 1850}, {1280, 1709}, {2048, 0}, {3072, -1850}}) {
    EXPECT_EQ(chain.Table[e.index], e.value) << "index " << e.index;
  }
  EXPECT_EQ(*std::min_element(chain.Table, chain.Table + 4096), -1850);
  EXPECT_EQ(*std::max_element(chain.Table, chain.Table + 4096), 1850);
  EXPECT_EQ(chain.ptrTable, 4096);
}

TEST_F(SignalChain, TableIsOddAboutHalfPeriodAndEvenAboutQuarterPeriod) {
  Build();
  // This symmetry depends on cutting towards zero. Rounding down would turn -2.84 into -3 at index
  // 4095, against 2 at index 1. With i = 2048 the check also forces that entry to be 0, and the
  // zero sum below follows from the pairs.
  for (int i = 1; i < 4096; ++i) ASSERT_EQ(chain.Table[4096 - i], -chain.Table[i]) << i;
  for (int i = 0; i <= 1024; ++i) ASSERT_EQ(chain.Table[1024 + i], chain.Table[1024 - i]) << i;
  EXPECT_EQ(std::accumulate(chain.Table, chain.Table + 4096, int64_t{0}), 0);
}

TEST_F(SignalChain, SecondBuildGivesTheSameTableAndResetsThePhase) {
  Build();
  const std::vector<int32_t> first(chain.Table, chain.Table + 4096);
  for (int n = 0; n < 10; ++n) Process(1000);
  Build();
  EXPECT_EQ(std::vector<int32_t>(chain.Table, chain.Table + 4096), first);
  EXPECT_EQ(chain.ptrTable, 4096);
}

TEST_F(BuiltChain, PhaseAdvancesByTheStepModuloOnePeriod) {
  // The phase is a 16-bit count whose upper 12 bits index the table, and each sample adds 12000,
  // or 750 entries. From 64096 the sum 76096 wraps by 65536 to 10560, which is index 660.
  const int32_t phases[] = {4096, 16096, 28096, 40096, 52096, 64096, 10560, 22560};
  const int32_t indices[] = {256, 1006, 1756, 2506, 3256, 4006, 660, 1410};
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(chain.ptrTable, phases[n]) << "sample " << n;
    EXPECT_EQ(chain.ptrTable >> 4, indices[n]) << "sample " << n;
    // The reference code uses the phase as it stood before the call, so the index is the one
    // checked just above and the advance shows in the next pass.
    EXPECT_EQ(Process(0).dac1Code, chain.Table[indices[n]] + 2048);
  }
  for (int n = 8; n < 64; ++n) Process(0);
  EXPECT_EQ(chain.ptrTable, 51200);
  for (int n = 64; n < 2048; ++n) {
    Process(0);
    // The start 4096, the step 12000 and the period 65536 are all multiples of 32, so the phase
    // stays on that grid. It has 2048 points, and 12000 / 32 = 375 is odd, so all are visited
    // before the phase returns to 4096.
    ASSERT_EQ(chain.ptrTable % 32, 0);
  }
  EXPECT_EQ(chain.ptrTable, 4096);
}

TEST_F(BuiltChain, FirstCallWithZeroGivesTheMidScaleCodes) {
  const LockIn_Output out = Process(0);
  // Table entry 256 is 707, and 707 + 2048 gives 2755.
  EXPECT_EQ(out.dac1Code, 2755);
  EXPECT_EQ(out.dac2Code, 128);
  EXPECT_EQ(chain.ptrTable, 16096);
  EXPECT_EQ(chain.k, 1);
}

TEST_F(BuiltChain, FirstCallWithMidScaleMatchesThePublishedBitPatterns) {
  const LockIn_Output out = Process(2048);
  EXPECT_EQ(chain.X2[0], 2048);
  // The sample before the first counts as 0, so the difference is the full 2048. It is multiplied
  // by entry 256 (707) for one arm and by entry 1280 (1709), a quarter period on, for the other.
  EXPECT_EQ(chain.Y0[0], 1447936.0f);
  EXPECT_EQ(chain.Y90[0], 3500032.0f);
  EXPECT_EQ(std::bit_cast<uint32_t>(chain.FY0[0]), 0x41AE49C6u);
  EXPECT_EQ(std::bit_cast<uint32_t>(chain.FY90[0]), 0x4252A64Au);
  // Res and ResRes are working values of the call; rebuild them from the
  // filter outputs with the chain's own operations.
  volatile float in = chain.FY0[0], quad = chain.FY90[0];
  const float res = in * in + quad * quad;
  EXPECT_EQ(std::bit_cast<uint32_t>(res), 0x454AFF55u);
  // The root is taken in double and then rounded to single; the bit pattern below is about 56.99.
  const float magnitude = static_cast<float>(std::sqrt(static_cast<double>(res)));
  EXPECT_EQ(std::bit_cast<uint32_t>(magnitude), 0x4263F6A4u);
  EXPECT_EQ(out.dac1Code, 2755);
  // A magnitude of 56.99 divided by 64 is below 1, so truncation leaves just the offset of 128.
  EXPECT_EQ(out.dac2Code, 128);
}

// `firstCodes` may be any length, as just that many calls are compared with it. `peakAt` and
// `quietFrom` count calls from 0.
struct ConstantCase {
  uint32_t sample;
  std::vector<int32_t> firstCodes;
  int32_t peak;
  int peakAt;
  int quietFrom;  // dac2Code is 128 from this call on
};
inline void PrintTo(const ConstantCase& c, std::ostream* os) { *os << "constant " << c.sample; }

class ConstantInput : public BuiltChain,
                      public ::testing::WithParamInterface<ConstantCase> {};

TEST_P(ConstantInput, ImpulseTransientRisesPeaksAndDiesAway) {
  const ConstantCase& c = GetParam();
  std::vector<int32_t> codes;
  // The chain works on differences between samples, so a constant input acts as one step at call 0
  // followed by zeros. What is recorded here is the filter's impulse response.
  for (int n = 0; n < 600; ++n) codes.push_back(Process(c.sample).dac2Code);
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + c.firstCodes.size()),
            c.firstCodes);
  const auto peak = std::max_element(codes.begin(), codes.end());
  EXPECT_EQ(*peak, c.peak);
  EXPECT_EQ(peak - codes.begin(), c.peakAt);
  // The call just before must still differ from 128, which pins `quietFrom` to the exact start of
  // the quiet stretch.
  EXPECT_NE(codes[c.quietFrom - 1], 128);
  for (int n = c.quietFrom; n < 600; ++n) ASSERT_EQ(codes[n], 128) << "call " << n;
}

INSTANTIATE_TEST_SUITE_P(
    Published, ConstantInput,
    ::testing::Values(
        ConstantCase{2048, {128, 134, 154, 196, 268, 374, 514, 688, 892, 1121, 1370, 1632},
                     3500, 22, 224},
        ConstantCase{4095, {129, 141, 180, 265}, 6871, 22, 244}),
    [](const auto& tested) { return "Sample" + std::to_string(tested.param.sample); });

TEST_F(BuiltChain, ZeroInputStaysAtTheOffsetCode) {
  for (int n = 0; n < 5000; ++n) ASSERT_EQ(Process(0).dac2Code, 128) << n;
}

TEST_F(BuiltChain, ReferenceCodeIgnoresTheInput) {
  const int32_t expected[] = {2755, 3897, 2849, 853, 272, 1794, 3617, 3583};
  int64_t sum = 0;
  uint32_t noise = 12345;
  for (int n = 0; n < 4096; ++n) {
    // Unsigned arithmetic wraps modulo 2^32, so the words also carry varying bits above the twelve
    // that count.
    noise = noise * 1103515245u + 12345u;
    const int32_t code = Process(noise).dac1Code;
    if (n < 8) {
      EXPECT_EQ(code, expected[n]) << n;
    }
    sum += code;
  }
  // 4096 calls cover the 2048-call phase cycle twice, and the table entries visited cancel out,
  // leaving 4096 * 2048.
  EXPECT_EQ(sum, 8388608);
}

struct ToneCase {
  int start;
  int step;
  int32_t settledMin, settledMax;
  int64_t firstSum;  // sum over calls 0..4095, 0 where none is published
};
inline void PrintTo(const ToneCase& c, std::ostream* os) {
  *os << "table tone from index " << c.start << " step " << c.step;
}

class TableToneInput : public BuiltChain, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(TableToneInput, SettledMagnitudeStaysInItsBand) {
  const ToneCase& c = GetParam();
  int64_t sum = 0;
  int32_t low = INT32_MAX, high = INT32_MIN;
  for (int n = 0; n < 8192; ++n) {
    // The chain's own table is passed because TableTone() defaults to the global one, which is not
    // the table Build() fills when the suite runs on a host state object.
    const int32_t code = Process(TableTone(c.start, c.step, n, chain.Table)).dac2Code;
    // The first 4096 calls include the filter's settling and go into the sum; the later ones give
    // the settled band.
    if (n < 4096) {
      sum += code;
    } else {
      low = std::min(low, code);
      high = std::max(high, code);
    }
  }
  EXPECT_EQ(low, c.settledMin);
  EXPECT_EQ(high, c.settledMax);
  if (c.firstSum != 0) {
    EXPECT_EQ(sum, c.firstSum);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Published, TableToneInput,
    ::testing::Values(ToneCase{256, 750, 3742, 3751, 15335113},    // in phase
                      ToneCase{1280, 750, 3742, 3751, 15323409},   // quarter period ahead
                      ToneCase{256, 790, 3930, 3940, 0},           // 97.6 Hz above
                      ToneCase{256, 950, 279, 290, 0},             // 488 Hz above
                      ToneCase{256, 1500, 128, 133, 0}),           // twice the reference
    [](const auto& tested) {
      return "Start" + std::to_string(tested.param.start) + "Step" +
             std::to_string(tested.param.step);
    });

TEST_F(SignalChain, OnlyTheLowTwelveBitsOfASampleCount) {
  struct Alias { uint32_t word, same; };
  // 0x1800 is 6144, and dropping the bits above the low twelve leaves 2048; 0xFFFFF800 reduces to
  // the same value.
  for (const Alias alias : {Alias{0x1800, 2048}, {0xFFFFF800, 2048}, {0xFFFFFFFF, 4095}}) {
    std::vector<LockIn_Output> plain, raw;
    for (uint32_t word : {alias.same, alias.word}) {
      // Both runs must start from the same state, or the second would inherit the first one's
      // filter history and phase.
      RestoreChain();
      Build();
      auto& codes = word == alias.same ? plain : raw;
      for (int n = 0; n < 300; ++n) codes.push_back(Process(word));
    }
    for (int n = 0; n < 300; ++n) {
      ASSERT_EQ(raw[n].dac1Code, plain[n].dac1Code) << std::hex << alias.word << " call " << n;
      ASSERT_EQ(raw[n].dac2Code, plain[n].dac2Code) << std::hex << alias.word << " call " << n;
    }
    // The aliased word runs last, so the ring still holds its samples, stored already masked.
    EXPECT_EQ(chain.X1[0], static_cast<int16_t>(alias.same));
  }
}

TEST_F(BuiltChain, RingPositionWrapsAndTheDifferenceReachesBackAcrossIt) {
  for (int n = 0; n < 63; ++n) Process(100);
  EXPECT_EQ(chain.k, 63);
  Process(700);  // lands in slot 63
  EXPECT_EQ(chain.k, 0);
  EXPECT_EQ(chain.X2[63], 600);
  Process(250);  // slot 0: its previous sample is in slot 63
  EXPECT_EQ(chain.k, 1);
  EXPECT_EQ(chain.X1[0], 250);
  // The difference is 250 - 700 = -450; taking slot 63 as the predecessor of slot 0 is what makes
  // it so.
  EXPECT_EQ(chain.X2[0], 250 - 700);
}

TEST_F(BuiltChain, LongConstantInputLeavesSubnormalTailsNotZeros) {
  for (int n = 0; n < 3000; ++n) Process(2048);
  for (const float* arm : {chain.FY0, chain.FY90}) {
    for (int slot = 0; slot < 64; ++slot) {
      // A build or thread that flushes subnormals to zero would fail here, because the slots would
      // then classify as zero.
      EXPECT_EQ(std::fpclassify(arm[slot]), FP_SUBNORMAL) << "slot " << slot << " " << arm[slot];
      EXPECT_LT(std::fabs(arm[slot]), 2e-42f) << "slot " << slot;
    }
  }
}

TEST_F(SignalChain, BeforeTheTableIsBuiltTheCodesSitAtMidScale) {
  for (int n = 0; n < 200; ++n) {
    const int32_t phase = chain.ptrTable;
    // Full-scale swings give large differences, but each is multiplied by a zero table entry, so
    // nothing reaches the filters while the phase still advances.
    const LockIn_Output out = Process(n % 2 ? 4095 : 0);
    ASSERT_EQ(out.dac1Code, 2048) << n;
    ASSERT_EQ(out.dac2Code, 128) << n;
    ASSERT_EQ(chain.ptrTable, (phase + 12000) & 0xFFFF) << n;
  }
  // 200 * 12000 is 2400000, which leaves 40704 after 36 whole periods of 65536.
  EXPECT_EQ(chain.ptrTable, (200 * 12000) & 0xFFFF);
}

}  // namespace
}  // namespace lockin::test
