// The figures lockin-sim's analysis commands print, as records: the tool
// formats them, the Python module hands them out as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "detector.h"
#include "filter_response.h"
#include "tone.h"

namespace lockin::analysis {

// A tone run and what its summary says.
struct ToneReport {
  ToneSettings settings;  // the frequency as the words carry it
  uint64_t samples = 0;
  double duration_ms = 0.0;
  bool aliases = false;       // above half the sample rate
  double aliased_hz = 0.0;    // where it lands after sampling
  double difference_hz = 0.0; // aliased_hz less the reference frequency
  Detection detection;        // every code, the settled part, the last arms
  // Into the settled range +-1 % of the magnitude; with noise, of the same
  // tone without it.
  Settling settling;
  double r_per_count = 0.0;     // R of one count of amplitude at the reference
  double code_per_count = 0.0;  // its dac2Code, r_per_count / 64
  double implied_amplitude = 0.0;  // (settled mean - 128) / code_per_count
  double expected_code = 0.0;      // from the filter's response
  double gain_db = 0.0;            // the filter's gain at the difference
  double amplitude_counts = 0.0;   // R / r_per_count
  bool theta_defined = false;      // R of at least one unit: there is a signal
  // The settled part starts inside the start-up transient.
  bool settled_in_transient = false;
};

// Runs the tone through the chain (on_sample sees each sample) and works out
// the summary's figures. noise_settling: measure settling on the tone
// without its noise when it has some (a second run).
ToneReport AnalyseTone(const ToneSettings& settings, uint64_t samples,
                       const std::function<void(const SampleRecord&)>& on_sample = {},
                       bool noise_settling = true);

// One point of a sweep: a row of lockin-sim sweep's CSV.
struct SweepPoint {
  double frequency_hz = 0.0;
  double aliased_hz = 0.0;
  double difference_hz = 0.0;
  CodeStats settled;
  double expected_dac2 = 0.0;
  // The settled code lies above the idle code, and the tone would give at
  // least one code without the filter.
  bool has_measured_gain = false;
  // The low-pass filter's gain: the output against what the same tone gives
  // through the first difference and the mixing without the filter.
  double measured_gain_db = 0.0;   // from mean + 0.5, since codes truncate
  double expected_gain_db = 0.0;
  // The detector's output against what a tone of the same amplitude at the
  // reference frequency gives: how far the detector rejects this frequency,
  // the first difference's gain included. Set when the output lies above
  // the idle code.
  bool has_output = false;
  double output_db = 0.0;
  double expected_output_db = 0.0;
};

SweepPoint MeasureSweepPoint(const ToneSettings& settings, uint64_t samples);

// A gain the response table lists.
struct NamedGain {
  std::string name;
  double hz = 0.0;
  double gain = 0.0;
  double gain_db = 0.0;
};

// lockin-sim response's table.
struct ResponseReport {
  double sample_rate_hz = 0.0;
  double dc_gain = 0.0;
  double dc_gain_db = 0.0;
  GainPoint peak;
  double peak_db = 0.0;
  double back_to_dc_hz = 0.0;       // where the gain falls back to the DC gain
  double minus_3db_hz = 0.0;        // half power
  double minus_3db_relative_hz = 0.0;  // half power relative to the DC gain
  std::vector<NamedGain> gains;     // the fixed frequencies, then extra_hz
  std::array<Pole, 4> poles;
  double time_constant_samples = 0.0;
  double time_constant_ms = 0.0;
  std::array<double, kFilterTaps> numerator_ratios{};
  double impulse_abs_sum = 0.0;
};

ResponseReport DescribeResponse(const std::vector<double>& extra_hz = {});

}  // namespace lockin::analysis
