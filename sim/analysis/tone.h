// Synthesised ADC input: the words an ADC would convert for a tone on its
// pin. One source for lockin-sim's words and the virtual board's pins; they
// differ only in where the tone's phase is counted from.
#pragma once

#include <cstdint>
#include <numbers>

#include "clock_figures.h"
#include "signal_chain.h"

namespace lockin::analysis {

// TIM5 paces the conversions: one per 8401 ticks of its 84 MHz clock.
inline constexpr double kSampleRateHz = clocks::kSampleRateHz;
// The phase accumulator advances 12000/65536 of a period per sample.
inline constexpr double kPhasesPerPeriod = kPhaseMask + 1.0;
inline constexpr double kReferenceHz = kSampleRateHz * kPhaseStep / kPhasesPerPeriod;
// The reference output starts at the table index of the first phase, 256
// of 4096: 22.5 degrees.
inline constexpr int32_t kFirstTableIndex = kFirstPhase >> kIndexShift;
inline constexpr double kReferenceStartDegrees = 360.0 * kFirstTableIndex / kTableLength;
inline constexpr int32_t kAdcMax = static_cast<int32_t>(kSampleMask);
inline constexpr double kPi = std::numbers::pi;

enum class Waveform {
  // offset + amplitude * sin(...) in double precision, rounded to the nearest count.
  kSine,
  // The detector's own reference table played at an integer index step:
  // offset + trunc(Table[index] * amplitude / 1850), the way a divided-down
  // copy of a table-driven generator looks. Frequencies snap to the table
  // grid fs * step / 4096.
  kTable,
};

// Where a tone's phase is counted from, and so what places a word on it.
enum class PhaseReference {
  // Word n is sample n of the detector's run; phase 0 rises through the
  // offset together with the reference output on DAC1. lockin-sim's words.
  kReferenceOutput,
  // Each word at its conversion's sampling instant, in seconds from reset;
  // phase 0 rises through the offset at reset. The virtual board's pins.
  kReset,
};

struct ToneSettings {
  double frequency_hz = kReferenceHz;
  double amplitude = 100.0;  // counts, peak
  double offset = 2048.0;    // counts
  // Degrees, against the reference output (DAC1): 0 means the input crosses
  // zero upwards together with the reference sine.
  double phase_degrees = 0.0;
  double noise_rms = 0.0;  // counts, Gaussian
  uint64_t seed = 1;
  Waveform waveform = Waveform::kSine;
  // For the sine form; the table form always counts samples from the first.
  PhaseReference reference = PhaseReference::kReferenceOutput;
};

// Table index step per sample of a table-form tone at frequency_hz.
int32_t TableIndexStep(double frequency_hz);
// Frequency a table-form tone actually has.
double TableStepFrequency(int32_t step);
// The frequency the words of a tone really carry (table form snaps).
double ActualFrequency(const ToneSettings& settings);

// The frequency a sampled tone shows up at, folded into 0..fs/2.
double AliasedFrequency(double frequency_hz);
bool Aliases(double frequency_hz);

// Deterministic Gaussian noise: the same seed gives the same sequence on
// every host (unlike std::normal_distribution, whose algorithm is not fixed).
class GaussianNoise {
 public:
  explicit GaussianNoise(uint64_t seed) : state_(seed) {}
  double Next();

 private:
  uint64_t NextBits();
  uint64_t state_;
  double spare_ = 0.0;
  bool has_spare_ = false;
};

// Produces the ADC words of a tone one sample at a time, from sample 0.
// The table form needs the detector's reference table (4096 entries), which
// the caller owns; the sine form ignores it.
class ToneSource {
 public:
  explicit ToneSource(const ToneSettings& settings, const int32_t* table = nullptr);

  // The next word of a run at the detector's rate: word n at n / fs.
  uint32_t Next();
  // Word n, taken `seconds` after reset; the phase reference says which of
  // the two places it on the tone. Rounded and clamped to 0..4095.
  uint32_t Word(uint64_t n, double seconds);
  // Samples clamped at 0 or 4095 so far (the input overdrives the ADC).
  uint64_t SamplesClipped() const { return clipped_; }

 private:
  double Angle(uint64_t n, double seconds) const;

  ToneSettings settings_;
  const int32_t* table_;
  GaussianNoise noise_;
  int32_t table_step_ = 0;
  int32_t table_start_ = 0;
  double table_scale_ = 0.0;
  uint64_t n_ = 0;
  uint64_t clipped_ = 0;
};

}  // namespace lockin::analysis
