#include "report.h"

#include <cmath>
#include <cstdio>

namespace lockin::analysis {

namespace {

// The -3 dB point is the half-power point: gain 1/sqrt(2), -3.0103 dB.
const double kHalfPower = std::sqrt(0.5);

double Milliseconds(double samples) { return samples * 1000.0 / kSampleRateHz; }

std::string Label(const char* format, double value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

ToneReport AnalyseTone(const ToneSettings& settings, uint64_t samples,
                       const std::function<void(const SampleRecord&)>& on_sample,
                       bool noise_settling) {
  ToneReport report;
  report.settings = settings;
  report.samples = samples;
  report.duration_ms = Milliseconds(static_cast<double>(samples));
  report.aliases = Aliases(settings.frequency_hz);
  report.aliased_hz = AliasedFrequency(settings.frequency_hz);
  report.difference_hz = report.aliased_hz - kReferenceHz;

  ToneSource source(settings, ReferenceTable());
  report.detection = Detect(source, samples, on_sample);
  // Noise would hide the transient behind its own extremes: the settling
  // time is the tone's, measured on the same run without the noise.
  report.settling = report.detection.settling;
  if (noise_settling && settings.noise_rms > 0.0) {
    ToneSettings quiet = settings;
    quiet.noise_rms = 0.0;
    ToneSource quiet_source(quiet, ReferenceTable());
    report.settling = Detect(quiet_source, samples).settling;
  }

  const FilterResponse filter = ChainFilter();
  report.r_per_count = ExpectedMagnitude(filter, kReferenceHz, 1.0);
  report.code_per_count = report.r_per_count / kMagnitudeDivisor;
  report.implied_amplitude =
      (report.detection.settled.mean - kIdleCode) / report.code_per_count;
  report.expected_code = ExpectedCode(filter, settings.frequency_hz, settings.amplitude);
  report.gain_db = filter.GainDb(report.difference_hz);
  report.amplitude_counts = report.detection.r / report.r_per_count;
  // Below one unit the arms hold only the decayed start-up transient.
  report.theta_defined = report.detection.r >= 1.0;
  report.settled_in_transient = report.detection.settled.first < kTransientSamples;
  return report;
}

SweepPoint MeasureSweepPoint(const ToneSettings& settings, uint64_t samples) {
  const FilterResponse filter = ChainFilter();
  ToneSource source(settings, ReferenceTable());
  const Detection result = Detect(source, samples);
  SweepPoint point;
  point.frequency_hz = settings.frequency_hz;
  point.aliased_hz = AliasedFrequency(settings.frequency_hz);
  point.difference_hz = point.aliased_hz - kReferenceHz;
  point.settled = result.settled;
  point.expected_dac2 = ExpectedCode(filter, settings.frequency_hz, settings.amplitude);
  // The magnitude in codes the tone would give through an all-pass filter;
  // the filter's gain is the output's share of it.
  const double unfiltered = settings.amplitude * DifferenceGain(settings.frequency_hz) *
                            kMixingGain / kMagnitudeDivisor;
  // Codes truncate: the continuous value lies half a code above the mean.
  const double measured = result.settled.mean + 0.5 - kIdleCode;
  // Below one code the tone itself cannot be told from the truncation
  // floor: a ratio to it (thousands of dB near 0 Hz) would mean nothing.
  point.has_measured_gain = unfiltered >= 1.0 && measured > 0.0;
  if (point.has_measured_gain) point.measured_gain_db = ToDb(measured / unfiltered);
  point.expected_gain_db = filter.GainDb(point.difference_hz);
  const double at_reference =
      ExpectedMagnitude(filter, kReferenceHz, settings.amplitude) / kMagnitudeDivisor;
  point.has_output = measured > 0.0 && at_reference > 0.0;
  if (point.has_output) point.output_db = ToDb(measured / at_reference);
  if (at_reference > 0.0) {
    point.expected_output_db = ToDb(
        ExpectedMagnitude(filter, settings.frequency_hz, settings.amplitude) /
        kMagnitudeDivisor / at_reference);
  }
  return point;
}

ResponseReport DescribeResponse(const std::vector<double>& extra_hz) {
  const FilterResponse filter = ChainFilter();
  ResponseReport r;
  r.sample_rate_hz = kSampleRateHz;
  r.dc_gain = filter.DcGain();
  r.dc_gain_db = ToDb(r.dc_gain);
  r.peak = filter.Peak();
  r.peak_db = ToDb(r.peak.gain);
  r.back_to_dc_hz = filter.FallsTo(r.dc_gain);
  r.minus_3db_hz = filter.FallsTo(kHalfPower);
  r.minus_3db_relative_hz = filter.FallsTo(r.dc_gain * kHalfPower);
  std::vector<std::pair<std::string, double>> gains = {
      {"Gain at 300 Hz", 300.0},
      {"Gain at 400 Hz", 400.0},
      {"Gain at 500 Hz", 500.0},
      {"Gain at 1000 Hz", 1000.0},
      {Label("Gain at the reference frequency, %.2f Hz", kReferenceHz), kReferenceHz},
      {Label("Gain at twice the reference frequency, %.2f Hz", 2 * kReferenceHz),
       2 * kReferenceHz},
      {Label("Gain at half the sample rate, %.2f Hz", kSampleRateHz / 2), kSampleRateHz / 2},
  };
  for (const double hz : extra_hz) gains.emplace_back(Label("Gain at %g Hz", hz), hz);
  for (const auto& [name, hz] : gains) {
    r.gains.push_back(NamedGain{name, hz, filter.Gain(hz), filter.GainDb(hz)});
  }
  r.poles = filter.Poles();
  r.time_constant_samples = filter.SlowestTimeConstant();
  r.time_constant_ms = Milliseconds(r.time_constant_samples);
  r.numerator_ratios = filter.NumeratorRatios();
  r.impulse_abs_sum = filter.ImpulseAbsSum();
  return r;
}

}  // namespace lockin::analysis
