/*
 * Turns tone settings into ADC words, from a sine or by stepping through a table. The ToneSource
 * constructor works out the table step, start and scale once; Next numbers the samples and passes
 * each to Word, which sums offset, tone and noise, then rounds and clamps. Noise is drawn in call
 * order, whatever n is, so repeating a sample number gives fresh noise.
 */
#include "tone.h"

#include <cmath>

namespace lockin::analysis {

int32_t TableIndexStep(double frequency_hz) {
  const double step = std::round(frequency_hz * kTableLength / kSampleRateHz);
  return static_cast<int32_t>(std::fmod(step, kTableLength));
}

double TableStepFrequency(int32_t step) {
  return kSampleRateHz * step / kTableLength;
}

double ActualFrequency(const ToneSettings& settings) {
  if (settings.waveform != Waveform::kTable) return settings.frequency_hz;
  return TableStepFrequency(TableIndexStep(settings.frequency_hz));
}

double AliasedFrequency(double frequency_hz) {
  double folded = std::fmod(std::fabs(frequency_hz), kSampleRateHz);
  // At a rate of 10000 Hz, a tone at 7000 would fold to 3000.
  if (folded > kSampleRateHz / 2) folded = kSampleRateHz - folded;
  return folded;
}

bool Aliases(double frequency_hz) { return frequency_hz > kSampleRateHz / 2; }

uint64_t GaussianNoise::NextBits() {
  // splitmix64: tiny, fast, and good enough for test-signal noise.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double GaussianNoise::Next() {
  // Each pair of uniforms yields two values; the sine half waits here for the next call.
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  // Box-Muller on two uniforms in (0, 1].
  const double u1 = (static_cast<double>(NextBits() >> 11) + 1.0) * 0x1.0p-53;
  const double u2 = static_cast<double>(NextBits() >> 11) * 0x1.0p-53;
  // The 1.0 added in u1 keeps it above zero, so the logarithm stays finite.
  const double radius = std::sqrt(-2.0 * std::log(u1));
  spare_ = radius * std::sin(2.0 * kPi * u2);
  has_spare_ = true;
  return radius * std::cos(2.0 * kPi * u2);
}

ToneSource::ToneSource(const ToneSettings& settings, const int32_t* table)
    : settings_(settings), table_(table), noise_(settings.seed) {
  if (settings_.waveform == Waveform::kTable) {
    table_step_ = TableIndexStep(settings_.frequency_hz);
    const double start = kFirstTableIndex + settings_.phase_degrees * kTableLength / 360.0;
    // fmod keeps the sign, so a negative phase needs the added table length: -90 degrees gives 256
    // - 1024 = -768, which becomes index 3328.
    table_start_ = static_cast<int32_t>(
        std::fmod(std::fmod(std::round(start), kTableLength) + kTableLength, kTableLength));
    table_scale_ = settings_.amplitude / static_cast<double>(kTableAmplitude);
  }
}

uint32_t ToneSource::Next() {
  const uint64_t n = n_++;
  return Word(n, static_cast<double>(n) / kSampleRateHz);
}

double ToneSource::Angle(uint64_t n, double seconds) const {
  if (settings_.reference == PhaseReference::kReset) {
    return 2.0 * kPi * settings_.frequency_hz * seconds + settings_.phase_degrees * kPi / 180.0;
  }
  // Only the fraction of the cycle count enters the sine, so long runs
  // keep full precision in the angle.
  const double cycles = static_cast<double>(n) * settings_.frequency_hz / kSampleRateHz;
  return 2.0 * kPi * (cycles - std::floor(cycles)) +
         (settings_.phase_degrees + kReferenceStartDegrees) * kPi / 180.0;
}

uint32_t ToneSource::Word(uint64_t n, double seconds) {
  double value = settings_.offset;
  if (settings_.waveform == Waveform::kTable) {
    // Worked out from n itself, not accumulated. Unsigned wrap-around does no harm, as 2^64 is a
    // multiple of the 4096 entries.
    const uint64_t index =
        (static_cast<uint64_t>(table_start_) + static_cast<uint64_t>(table_step_) * n) %
        kTableLength;
    value += std::trunc(table_[index] * table_scale_);
  } else {
    value += settings_.amplitude * std::sin(Angle(n, seconds));
  }
  if (settings_.noise_rms > 0.0) value += settings_.noise_rms * noise_.Next();
  value = std::round(value);
  // Tested after rounding, so 4095.4 becomes 4095 and does not count as clipped.
  if (value < 0.0 || value > kAdcMax) {
    ++clipped_;
    value = value < 0.0 ? 0.0 : kAdcMax;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace lockin::analysis
