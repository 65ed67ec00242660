#include "tone_options.h"

#include <cmath>
#include <cstdio>

#include "cli.h"

namespace lockin::sim {

namespace {
constexpr uint64_t kMaxSamples = 20'000'000;  // about 33 minutes of input
}

void AddToneOptions(CLI::App& cmd, ToneOptions& options) {
  cmd.add_option("-a,--amplitude", options.spec.amplitude,
                 "peak amplitude in ADC counts (default 100)");
  cmd.add_option("--offset", options.spec.offset,
                 "mid level in ADC counts (default 2048)");
  cmd.add_option("--phase", options.spec.phase_degrees,
                 "degrees against the reference output on DAC1: 0 rises through "
                 "the mid level with the reference sine (default 0)");
  cmd.add_option("--noise", options.spec.noise_rms,
                 "Gaussian noise added, RMS in counts (default 0)");
  cmd.add_option("--seed", options.spec.seed,
                 "seed of the noise; the same seed gives the same words (default 1)");
  auto* samples = cmd.add_option("-n,--samples", options.samples,
                                 "samples to run (default 8192)");
  cmd.add_option("--duration", options.duration_s,
                    "seconds to run, at 9998.81 samples/s, instead of --samples")
      ->excludes(samples);
  cmd.add_option("--waveform", options.waveform,
                 "sine: a double-precision sine, rounded; table: the detector's "
                 "own reference table at the nearest whole index step, "
                 "offset + trunc(Table[256 + step*n] * amplitude / 1850) "
                 "(default sine)")
      ->check(CLI::IsMember({"sine", "table"}));
}

void RequirePositiveFrequency(const char* option, double hz) {
  if (!(hz > 0.0) || !std::isfinite(hz)) {
    throw cli::UsageError(Format("%s must be a positive frequency in Hz, not %g", option, hz));
  }
}

void ResolveFrequency(analysis::ToneSpec& spec, const char* option) {
  RequirePositiveFrequency(option, spec.frequency_hz);
  const double actual = analysis::ActualFrequency(spec);
  if (!(actual > 0.0)) {
    throw cli::UsageError(Format("%s %g Hz rounds to table index step 0 (modulo 4096), a "
                                 "constant input; the table form's steps are %.2f Hz apart",
                                 option, spec.frequency_hz, analysis::TableStepFrequency(1)));
  }
  spec.frequency_hz = actual;
}

void ResolveToneOptions(ToneOptions& options) {
  auto& spec = options.spec;
  if (!(spec.amplitude >= 0.0) || !std::isfinite(spec.amplitude)) {
    throw cli::UsageError(
        Format("--amplitude must be 0 or more ADC counts, not %g", spec.amplitude));
  }
  if (!std::isfinite(spec.offset)) throw cli::UsageError("--offset must be a finite number");
  if (!std::isfinite(spec.phase_degrees)) throw cli::UsageError("--phase must be a finite number");
  if (!(spec.noise_rms >= 0.0) || !std::isfinite(spec.noise_rms)) {
    throw cli::UsageError(
        Format("--noise must be 0 or more counts RMS, not %g", spec.noise_rms));
  }
  if (options.duration_s != 0.0) {
    if (!(options.duration_s > 0.0) || !std::isfinite(options.duration_s)) {
      throw cli::UsageError(Format("--duration must be positive, not %g", options.duration_s));
    }
    const double samples = std::round(options.duration_s * analysis::kSampleRateHz);
    if (samples > static_cast<double>(kMaxSamples)) {
      throw cli::UsageError(Format("--duration %g s is more than the %llu samples allowed",
                                   options.duration_s,
                                   static_cast<unsigned long long>(kMaxSamples)));
    }
    options.samples = samples < 1.0 ? 1 : static_cast<uint64_t>(samples);
  }
  if (options.samples == 0 || options.samples > kMaxSamples) {
    throw cli::UsageError(Format("--samples must be 1 to %llu, not %llu",
                                 static_cast<unsigned long long>(kMaxSamples),
                                 static_cast<unsigned long long>(options.samples)));
  }
  spec.waveform = options.waveform == "table" ? analysis::Waveform::kTable
                                              : analysis::Waveform::kSine;
}

std::string DescribeTone(const analysis::ToneSpec& spec, bool with_frequency) {
  std::string text = with_frequency ? Format("%.2f Hz, ", spec.frequency_hz) : std::string();
  text += Format("amplitude %g, offset %g, phase %g deg", spec.amplitude, spec.offset,
                 spec.phase_degrees);
  if (spec.noise_rms > 0.0) {
    text += Format(", noise %g RMS (seed %llu)", spec.noise_rms,
                   static_cast<unsigned long long>(spec.seed));
  }
  if (spec.waveform == analysis::Waveform::kTable) {
    text += with_frequency ? Format(", table form (index step %d)",
                                    analysis::TableIndexStep(spec.frequency_hz))
                           : std::string(", table form");
  }
  return text;
}

}  // namespace lockin::sim
