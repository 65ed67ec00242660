// The detector's transfer from input tone to output code, in closed form,
// and a runner that feeds a tone through the bit-exact signal chain.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "filter_response.h"
#include "settle.h"
#include "tone.h"

namespace lockin::analysis {

inline constexpr double kIdleCode = ::lockin::kDac2Offset;        // dac2Code with no input
inline constexpr double kMixingGain = ::lockin::kTableAmplitude / 2.0;  // reference amplitude / 2
inline constexpr double kMagnitudeDivisor = static_cast<double>(::lockin::kMagnitudeDivisor);
inline constexpr double kSettleFraction = 0.01;
// The start-up impulse of the first sample dies away within about this
// many samples; a settled part that starts earlier still holds it.
inline constexpr uint64_t kTransientSamples = 250;

// Gain of the first difference at frequency_hz: 2 |sin(pi f / fs)|.
double DifferenceGain(double frequency_hz);

// What the arms' magnitude settles to for a tone of this amplitude and
// frequency: the difference's amplitude times the mixing gain, times the
// filter's gain at the (aliased) frequency's distance from the reference.
double ExpectedMagnitude(const FilterResponse& filter, double frequency_hz,
                         double amplitude);
double ExpectedCode(const FilterResponse& filter, double frequency_hz,
                    double amplitude);

// The response of the chain's own filter coefficients.
FilterResponse ChainFilter();

// Puts every piece of signal-chain state back to its start value, then
// builds the table: the state the board is in when sampling starts.
void ResetChain();

// One processed sample, for time series.
struct SampleRecord {
  uint64_t n = 0;
  uint32_t word = 0;
  int32_t dac1 = 0;
  int32_t dac2 = 0;
  double x = 0.0;  // FY0 of this sample
  double y = 0.0;  // FY90 of this sample
};

struct Detection {
  std::vector<int32_t> dac2;  // every sample's code
  CodeStats settled;          // over the settled part (second half)
  Settling settling;          // into the settled range +-1 % of the magnitude
  // The arms of the last sample, read from the chain's state.
  double x = 0.0;
  double y = 0.0;
  double r = 0.0;
  double theta_degrees = 0.0;
  uint64_t clipped = 0;  // input words clamped at 0 or 4095
};

// Phase of the input against the reference output, from the arms: the
// angle of (x, y) less the first difference's phase lead at the reference
// frequency (90 degrees minus half a reference step), in (-180, 180].
double Theta(double x, double y);

// The reference table of the chain, built once: what a table-form
// ToneSource plays.
const int32_t* ReferenceTable();

// Runs samples words of source through a chain of its own from the start
// state; the image-named globals are not touched.
Detection Detect(ToneSource& source, uint64_t samples,
                 const std::function<void(const SampleRecord&)>& on_sample = {});

}  // namespace lockin::analysis
