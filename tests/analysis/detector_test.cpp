// Tones through the bit-exact chain: the output scale, the phase reading,
// the off-frequency ranges, and the closed-form prediction beside them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "detector.h"
#include "published_figures.h"
#include "signal_chain.h"
#include "tone.h"

namespace lockin::analysis {
namespace {

using published::kDac2Floor;
using published::kDac2PerCount;
using published::kMagnitudePerCount;

constexpr uint64_t kSamples = 8192;  // settled part: samples 4096..8191

Detection RunTone(const ToneSettings& settings, uint64_t samples = kSamples) {
  ResetChain();
  ToneSource source(settings, Table);
  return Detect(source, samples);
}

double WrapDegrees(double d) {
  while (d > 180.0) d -= 360.0;
  while (d <= -180.0) d += 360.0;
  return d;
}

TEST(Detector, AtTheReferenceTheCodeIs128Plus15Point7PerCountAndRIs1004Point7PerCount) {
  for (const double amplitude : {5.0, 20.0, 50.0, 100.0, 180.0, 250.0}) {
    ToneSettings settings;
    settings.amplitude = amplitude;
    const Detection d = RunTone(settings);
    // Whole-count rounding of the input leaves a small fixed ripple, so the
    // tolerance is a fraction of the magnitude plus a code or so.
    EXPECT_NEAR(d.settled.mean, kDac2Floor + kDac2PerCount * amplitude, 0.003 * kDac2PerCount * amplitude + 1.5)
        << "A = " << amplitude;
    EXPECT_NEAR(d.r, kMagnitudePerCount * amplitude, 0.01 * kMagnitudePerCount * amplitude) << "A = " << amplitude;
    EXPECT_LE(d.settled.max - d.settled.min, 12) << "A = " << amplitude;
    EXPECT_LT(d.settling.sample, 300u) << "A = " << amplitude;
    EXPECT_FALSE(d.settling.drifting);
    EXPECT_EQ(d.clipped, 0u);
  }
  // The model's scale: 2 sin(pi 375/2048) * 925 * DC gain.
  EXPECT_NEAR(ExpectedMagnitude(ChainFilter(), kReferenceHz, 1.0), kMagnitudePerCount, 0.05);
  EXPECT_NEAR(DifferenceGain(kReferenceHz), 1.08808, 5e-6);
}

TEST(Detector, ThetaFollowsTheInputPhase) {
  for (const double amplitude : {30.0, 200.0}) {
    for (const double phase : {-170.0, -90.0, -30.0, 0.0, 15.0, 45.0, 90.0, 135.0, 180.0}) {
      ToneSettings settings;
      settings.amplitude = amplitude;
      settings.phase_degrees = phase;
      const Detection d = RunTone(settings);
      EXPECT_NEAR(WrapDegrees(d.theta_degrees - phase), 0.0, 0.3)
          << "A = " << amplitude << ", phase " << phase;
      // The magnitude does not depend on the phase.
      EXPECT_NEAR(d.r, kMagnitudePerCount * amplitude, 0.01 * kMagnitudePerCount * amplitude);
    }
  }
}

// The arms are read from the slot the last call wrote: the chain's own
// magnitude of them gives the last code exactly. Noise makes every sample
// differ, so a neighbouring slot would not.
TEST(Detector, ArmsComeFromTheLastSampleWritten) {
  ToneSettings settings;
  settings.noise_rms = 40.0;
  for (const uint64_t samples : {uint64_t{1}, uint64_t{63}, uint64_t{64}, uint64_t{1000}}) {
    const Detection d = RunTone(settings, samples);
    const float x = static_cast<float>(d.x);
    const float y = static_cast<float>(d.y);
    const float magnitude = std::sqrt(x * x + y * y);
    EXPECT_EQ(static_cast<int32_t>(magnitude / 64.0f) + 128, d.dac2.back()) << samples;
    EXPECT_EQ(d.dac2.size(), samples);
  }
}

// The published ranges for inputs 2048 + Table[(256 + step n) mod 4096] / 8,
// over n = 4096..8191, and sine tones of the same amplitude beside them.
TEST(Detector, ReproducesThePublishedRangesOnAndOffTheReference) {
  struct Case {
    int step;
    double phase;
    int min;
    int max;
  };
  const FilterResponse filter = ChainFilter();
  for (const Case c : {Case{750, 0.0, 3742, 3751}, Case{750, 90.0, 3742, 3751},
                       Case{790, 0.0, 3930, 3940}, Case{950, 0.0, 279, 290},
                       Case{1500, 0.0, 128, 133}}) {
    ToneSettings settings;
    settings.waveform = Waveform::kTable;
    settings.amplitude = 1850.0 / 8;
    settings.frequency_hz = TableStepFrequency(c.step);
    settings.phase_degrees = c.phase;
    const Detection table_form = RunTone(settings);
    EXPECT_EQ(table_form.settled.min, c.min) << "step " << c.step;
    EXPECT_EQ(table_form.settled.max, c.max) << "step " << c.step;

    // A rounded sine loses nothing to truncation, so it reads a little
    // higher; the prediction lies inside its range.
    settings.waveform = Waveform::kSine;
    const Detection sine = RunTone(settings);
    const double expected = ExpectedCode(filter, settings.frequency_hz, settings.amplitude);
    EXPECT_LE(sine.settled.min, expected) << "step " << c.step;
    EXPECT_GE(sine.settled.max + 1, expected) << "step " << c.step;
    EXPECT_LE(sine.settled.max - sine.settled.min, 12) << "step " << c.step;
  }
}

TEST(Detector, StartUpSumsMatchThePublishedFigures) {
  ToneSettings settings;
  settings.waveform = Waveform::kTable;
  settings.amplitude = 1850.0 / 8;
  for (const auto& [phase, sum] : {std::pair{0.0, 15335113LL}, std::pair{90.0, 15323409LL}}) {
    settings.phase_degrees = phase;
    const Detection d = RunTone(settings, 4096);
    long long total = 0;
    for (const int32_t code : d.dac2) total += code;
    EXPECT_EQ(total, sum) << "phase " << phase;
  }
}

// Off the reference the magnitude follows the filter's gain at the
// difference frequency; the measured mean sits half a code below the
// continuous prediction because codes truncate.
TEST(Detector, SettledMeanFollowsTheFilterGainAtTheDifferenceFrequency) {
  const FilterResponse filter = ChainFilter();
  for (const double amplitude : {25.0, 200.0}) {
    for (const double difference :
         {-450.0, -300.0, -250.0, -180.0, -60.0, 0.0, 40.0, 97.64, 200.0, 250.0, 350.0}) {
      ToneSettings settings;
      settings.amplitude = amplitude;
      settings.frequency_hz = kReferenceHz + difference;
      const Detection d = RunTone(settings);
      const double expected = ExpectedCode(filter, settings.frequency_hz, settings.amplitude);
      // The table's truncated entries make the real reference a few parts in
      // 10^4 weaker than 1850; the rest is the ripple's share of a code.
      EXPECT_NEAR(d.settled.mean + 0.5, expected, 0.0005 * (expected - 128.0) + 0.4)
          << "A = " << amplitude << ", " << difference << " Hz off";
    }
  }
}

TEST(Detector, AnAliasedToneReadsLikeItsAlias) {
  ToneSettings low;
  low.amplitude = 150.0;
  low.frequency_hz = kReferenceHz + 120.0;
  ToneSettings high = low;
  high.frequency_hz = kSampleRateHz - low.frequency_hz;  // folds back onto low
  const Detection a = RunTone(low);
  const Detection b = RunTone(high);
  EXPECT_NEAR(a.settled.mean, b.settled.mean, 1.0);
  EXPECT_NEAR(ExpectedCode(ChainFilter(), high.frequency_hz, 150.0),
              ExpectedCode(ChainFilter(), low.frequency_hz, 150.0), 1e-6);
}

// Each run starts from the board's start state, whatever ran before.
TEST(Detector, RunsDoNotLeakStateIntoEachOther) {
  ToneSettings first;
  first.amplitude = 77.0;
  ToneSettings other;
  other.amplitude = 250.0;
  other.noise_rms = 30.0;
  other.frequency_hz = 1700.0;
  const Detection before = RunTone(first, 3000);
  RunTone(other, 777);
  const Detection after = RunTone(first, 3000);
  EXPECT_EQ(before.dac2, after.dac2);
}

}  // namespace
}  // namespace lockin::analysis
