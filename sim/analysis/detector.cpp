#include "detector.h"

#include <algorithm>
#include <cmath>

#include "signal_chain.h"

namespace lockin::analysis {

double DifferenceGain(double frequency_hz) {
  return 2.0 * std::fabs(std::sin(kPi * frequency_hz / kSampleRateHz));
}

double ExpectedMagnitude(const FilterResponse& filter, double frequency_hz,
                         double amplitude) {
  const double difference = AliasedFrequency(frequency_hz) - kReferenceHz;
  return amplitude * DifferenceGain(frequency_hz) * kMixingGain *
         filter.Gain(difference);
}

double ExpectedCode(const FilterResponse& filter, double frequency_hz,
                    double amplitude) {
  return kIdleCode +
         ExpectedMagnitude(filter, frequency_hz, amplitude) / kMagnitudeDivisor;
}

FilterResponse ChainFilter() {
  return FilterResponse(std::span<const float, kFilterTaps>(::a),
                        std::span<const float, kFilterTaps>(::b), kSampleRateHz);
}

void ResetChain() {
  std::fill(std::begin(X1), std::end(X1), int16_t{0});
  std::fill(std::begin(X2), std::end(X2), int16_t{0});
  std::fill(std::begin(Y0), std::end(Y0), 0.0f);
  std::fill(std::begin(Y90), std::end(Y90), 0.0f);
  std::fill(std::begin(FY0), std::end(FY0), 0.0f);
  std::fill(std::begin(FY90), std::end(FY90), 0.0f);
  k = 0;
  LockIn_BuildTable();
}

double Theta(double x, double y) {
  const double lead = 90.0 - 180.0 * kReferenceHz / kSampleRateHz;
  double theta = std::atan2(y, x) * 180.0 / kPi - lead;
  if (theta <= -180.0) theta += 360.0;
  if (theta > 180.0) theta -= 360.0;
  return theta;
}

Detection Detect(ToneSource& source, uint64_t samples,
                 const std::function<void(const SampleRecord&)>& on_sample) {
  ResetChain();
  Detection result;
  result.dac2.reserve(samples);
  SampleRecord record;
  for (uint64_t n = 0; n < samples; ++n) {
    const uint32_t word = source.Next();
    const LockIn_Output out = LockIn_ProcessSample(word);
    result.dac2.push_back(out.dac2Code);
    if (on_sample) {
      const int slot = (k - 1) & lockin::kRingMask;
      record = {n, word, out.dac1Code, out.dac2Code, FY0[slot], FY90[slot]};
      on_sample(record);
    }
  }
  if (samples > 0) {
    const int last = (k - 1) & lockin::kRingMask;
    result.x = FY0[last];
    result.y = FY90[last];
  }
  result.r = std::hypot(result.x, result.y);
  result.theta_degrees = Theta(result.x, result.y);
  result.clipped = source.SamplesClipped();
  result.settled = Summarise(result.dac2, SettledPartStart(samples));
  result.settling =
      SettlingTime(result.dac2, result.settled, kIdleCode, kSettleFraction);
  return result;
}

}  // namespace lockin::analysis
