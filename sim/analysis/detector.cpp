/*
 * Predicts what the detector should read for a tone and measures what the chain does read. The
 * Expected functions multiply the gains of the stages, while Detect runs a tone source through a
 * chain and summarises the codes. ResetChain and ChainFilter work on the chain's global arrays,
 * whereas Detect and ReferenceTable use Chain objects of their own.
 */
#include "detector.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "chain_state.h"
#include "signal_chain.h"

namespace lockin::analysis {

// The gain of x[n] - x[n-1] for a sine: 0 at 0 Hz, rising to 2 at half the sample rate.
double DifferenceGain(double frequency_hz) {
  return 2.0 * std::fabs(std::sin(kPi * frequency_hz / kSampleRateHz));
}

double ExpectedMagnitude(const FilterResponse& filter, double frequency_hz,
                         double amplitude) {
  // Only the filter needs the folded frequency. DifferenceGain takes the raw one, since its
  // absolute sine repeats with every sample rate.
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
  // The phase lead in degrees that a first difference gives a tone at the reference frequency;
  // subtracting it leaves the phase of the input.
  const double lead = 90.0 - 180.0 * kReferenceHz / kSampleRateHz;
  double theta = std::atan2(y, x) * 180.0 / kPi - lead;
  // Brings the result into the range above -180 up to and including 180: -200 becomes 160, and
  // -180 becomes 180.
  if (theta <= -180.0) theta += 360.0;
  if (theta > 180.0) theta -= 360.0;
  return theta;
}

const int32_t* ReferenceTable() {
  // Built once, on the first call, and kept until the program ends, so the returned pointer stays
  // valid.
  static const chain::Chain built;
  return built.State().Table;
}

Detection Detect(ToneSource& source, uint64_t samples,
                 const std::function<void(const SampleRecord&)>& on_sample) {
  // A chain of this run's own, so runs in several threads do not meet.
  chain::Chain chain;
  Detection result;
  result.dac2.reserve(samples);
  constexpr size_t kBlock = 4096;
  std::vector<uint32_t> words(kBlock);
  std::vector<LockIn_Output> codes(kBlock);
  std::vector<chain::Arms> arms(kBlock);
  for (uint64_t done = 0; done < samples;) {
    // The last block takes what is left: 5000 samples run as 4096 and then 904. The chain keeps
    // its state between blocks, so the split does not show in the codes.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, samples - done));
    for (size_t i = 0; i < n; ++i) words[i] = source.Next();
    chain.ProcessBlock(std::span(words).first(n), std::span(codes).first(n),
                       std::span(arms).first(n));
    for (size_t i = 0; i < n; ++i) {
      result.dac2.push_back(codes[i].dac2Code);
      if (on_sample) {
        on_sample(SampleRecord{done + i, words[i], codes[i].dac1Code, codes[i].dac2Code,
                               static_cast<double>(arms[i].x),
                               static_cast<double>(arms[i].y)});
      }
    }
    done += n;
  }
  const chain::Arms last = chain.LastArms();
  result.x = static_cast<double>(last.x);
  result.y = static_cast<double>(last.y);
  result.r = std::hypot(result.x, result.y);
  result.theta_degrees = Theta(result.x, result.y);
  result.clipped = source.SamplesClipped();
  // The settled summary has to come first, because SettlingTime measures against it.
  result.settled = Summarise(result.dac2, SettledPartStart(samples));
  result.settling =
      SettlingTime(result.dac2, result.settled, kIdleCode, kSettleFraction);
  return result;
}

}  // namespace lockin::analysis
