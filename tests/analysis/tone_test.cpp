// The synthesised ADC words: phase and frequency against the detector's
// reference, the table form, noise, rounding and clamping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "detector.h"
#include "signal_chain.h"
#include "tone.h"

namespace lockin::analysis {
namespace {

std::vector<uint32_t> Words(const ToneSettings& settings, int count) {
  ToneSource source(settings, Table);
  std::vector<uint32_t> words;
  for (int n = 0; n < count; ++n) words.push_back(source.Next());
  return words;
}

class ToneSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetChain(); }
};

// Phase 0 at the reference frequency is the reference output itself: a
// tone of the table's amplitude matches DAC1's code, 2048 + Table[256 +
// 750 n], to within the table's truncation.
TEST_F(ToneSourceTest, PhaseZeroAtTheReferenceFrequencyIsTheReferenceOutput) {
  ToneSettings settings;
  settings.amplitude = 1850.0;
  for (const double phase : {0.0, 90.0, -45.0}) {
    settings.phase_degrees = phase;
    const auto words = Words(settings, 4096);
    const int shift = static_cast<int>(std::lround(phase * 4096 / 360));
    for (int n = 0; n < 4096; ++n) {
      const int index = ((256 + shift + 750 * n) % 4096 + 4096) % 4096;
      ASSERT_NEAR(static_cast<double>(words[n]), 2048.0 + Table[index], 1.0)
          << "phase " << phase << ", sample " << n;
    }
  }
}

TEST_F(ToneSourceTest, TableFormIsTheEighthTableInputAtItsIndexStep) {
  ToneSettings settings;
  settings.waveform = Waveform::kTable;
  settings.amplitude = 1850.0 / 8;
  struct Case {
    int step;
    double phase;
    int start;
  };
  for (const Case c : {Case{750, 0.0, 256}, Case{750, 90.0, 1280}, Case{790, 0.0, 256},
                       Case{950, 0.0, 256}, Case{1500, 0.0, 256}}) {
    settings.frequency_hz = kSampleRateHz * c.step / 4096;
    settings.phase_degrees = c.phase;
    EXPECT_EQ(TableIndexStep(settings.frequency_hz), c.step);
    // A frequency between grid points snaps to the nearest step.
    EXPECT_EQ(TableIndexStep(settings.frequency_hz + 0.4 * kSampleRateHz / 4096), c.step);
    const auto words = Words(settings, 5000);
    for (int n = 0; n < 5000; ++n) {
      // Division truncates toward zero, as C++'s / does.
      ASSERT_EQ(words[n], static_cast<uint32_t>(2048 + Table[(c.start + c.step * n) % 4096] / 8))
          << "step " << c.step << ", sample " << n;
    }
  }
  EXPECT_NEAR(TableStepFrequency(790), 1928.48, 0.005);
  EXPECT_NEAR(TableStepFrequency(950), 2319.06, 0.005);
  EXPECT_NEAR(TableStepFrequency(1500), 3661.67, 0.005);
}

TEST_F(ToneSourceTest, FrequencyIsCountedInCyclesPerSecondAtTheSampleRate) {
  // 100 Hz for exactly 10 s: 1000 rising zero crossings of the mid level.
  ToneSettings settings;
  settings.frequency_hz = 100.0;
  settings.amplitude = 1000.0;
  settings.phase_degrees = 90.0;  // start at a crest, far from a crossing
  const auto words = Words(settings, static_cast<int>(std::lround(10 * kSampleRateHz)));
  int rising = 0;
  for (size_t n = 1; n < words.size(); ++n) rising += words[n - 1] < 2048 && words[n] >= 2048;
  EXPECT_EQ(rising, 1000);
}

TEST_F(ToneSourceTest, AboveHalfTheSampleRateTheWordsAreThoseOfTheAlias) {
  ToneSettings low;
  low.frequency_hz = 1234.5;
  ToneSettings high = low;
  high.frequency_hz = low.frequency_hz + kSampleRateHz;
  const auto a = Words(low, 3000);
  const auto b = Words(high, 3000);
  for (int n = 0; n < 3000; ++n) ASSERT_NEAR(double(a[n]), double(b[n]), 1.0) << n;

  EXPECT_FALSE(Aliases(kSampleRateHz / 2));
  EXPECT_TRUE(Aliases(kSampleRateHz / 2 + 0.01));
  EXPECT_NEAR(AliasedFrequency(6000.0), kSampleRateHz - 6000.0, 1e-9);
  EXPECT_NEAR(AliasedFrequency(kSampleRateHz + 100.0), 100.0, 1e-9);
  EXPECT_NEAR(AliasedFrequency(100.0), 100.0, 1e-12);
}

TEST_F(ToneSourceTest, WordsAreRoundedAndClampedToTheAdcRange) {
  ToneSettings settings;
  settings.amplitude = 3000.0;
  ToneSource source(settings, Table);
  uint32_t lowest = 4095;
  uint32_t highest = 0;
  for (int n = 0; n < 2048; ++n) {
    const uint32_t w = source.Next();
    lowest = std::min(lowest, w);
    highest = std::max(highest, w);
  }
  EXPECT_EQ(lowest, 0u);
  EXPECT_EQ(highest, 4095u);
  EXPECT_GT(source.SamplesClipped(), 0u);
  EXPECT_LT(source.SamplesClipped(), 2048u);

  // Amplitude 0 and a fractional offset: round to nearest.
  ToneSettings flat;
  flat.amplitude = 0.0;
  flat.offset = 100.6;
  EXPECT_EQ(Words(flat, 3), (std::vector<uint32_t>{101, 101, 101}));
  flat.offset = -7.0;
  EXPECT_EQ(Words(flat, 2), (std::vector<uint32_t>{0, 0}));
  // A half rounds away from zero, whichever reference places the words.
  flat.offset = 2048.5;
  for (const PhaseReference reference : {PhaseReference::kReferenceOutput, PhaseReference::kReset}) {
    flat.reference = reference;
    ToneSource half(flat);
    EXPECT_EQ(half.Word(3, 3 / kSampleRateHz), 2049u);
  }
}

// lockin-sim's words count the phase from the reference output at the
// first sample, the board's pins from reset at each sampling instant: with
// word n taken at n / fs the two differ by the reference output's start,
// 22.5 degrees, and each reference reads only its own position.
TEST_F(ToneSourceTest, EachPhaseReferencePlacesTheWordsByItsOwnPosition) {
  for (const double hz : {kReferenceHz, 1234.5, 4321.0}) {
    ToneSettings from_reset;
    from_reset.frequency_hz = hz;
    from_reset.amplitude = 1000.0;
    from_reset.phase_degrees = 40.0;
    from_reset.reference = PhaseReference::kReset;
    ToneSettings shifted = from_reset;
    shifted.reference = PhaseReference::kReferenceOutput;
    shifted.phase_degrees -= kReferenceStartDegrees;
    ToneSettings unshifted = from_reset;
    unshifted.reference = PhaseReference::kReferenceOutput;

    ToneSource reset_source(from_reset), shifted_source(shifted), unshifted_source(unshifted);
    int apart = 0;
    for (uint64_t n = 0; n < 2000; ++n) {
      const double seconds = static_cast<double>(n) / kSampleRateHz;
      const double word = reset_source.Word(n, seconds);
      ASSERT_NEAR(word, shifted_source.Next(), 1.0) << hz << " Hz, sample " << n;
      apart += std::fabs(word - unshifted_source.Word(n, seconds)) > 100.0;
      // The position the reference does not count changes nothing.
      ASSERT_EQ(reset_source.Word(n + 7, seconds), word) << hz << " Hz, sample " << n;
      ASSERT_EQ(shifted_source.Word(n, seconds + 0.25), shifted_source.Word(n, seconds));
    }
    EXPECT_GT(apart, 1000) << "22.5 degrees is far more than a count at amplitude 1000";
  }
}

TEST_F(ToneSourceTest, NoiseHasTheRequestedRmsAndRepeatsWithItsSeed) {
  ToneSettings quiet;
  quiet.amplitude = 300.0;
  ToneSettings noisy = quiet;
  noisy.noise_rms = 25.0;
  noisy.seed = 42;
  constexpr int kCount = 200000;
  const auto clean = Words(quiet, kCount);
  const auto first = Words(noisy, kCount);
  EXPECT_EQ(Words(noisy, kCount), first);
  noisy.seed = 43;
  EXPECT_NE(Words(noisy, kCount), first);

  double sum = 0.0;
  double sum_squares = 0.0;
  for (int n = 0; n < kCount; ++n) {
    const double d = double(first[n]) - double(clean[n]);
    sum += d;
    sum_squares += d * d;
  }
  const double mean = sum / kCount;
  // Rounding adds 1/12 count^2 of variance on top of the noise's own.
  const double rms = std::sqrt(sum_squares / kCount - mean * mean);
  EXPECT_NEAR(mean, 0.0, 0.2);
  EXPECT_NEAR(rms, 25.0, 0.25);
}

}  // namespace
}  // namespace lockin::analysis
