#include "tone_options.h"

#include <cmath>
#include <cstdio>

#include "board_settings.h"
#include "cli.h"

namespace lockin::sim {

namespace {
constexpr int64_t kMaxSamples = 20'000'000;  // about 33 minutes of input
// Far beyond the ADC's 0..4095 and the board's input bandwidth, and small
// enough that no sum of them overflows or loses the sine's phase.
constexpr double kMaxCounts = 1e6;

// Throws naming the option unless lowest <= value <= kMaxCounts.
void RequireCounts(const char* option, double value, double lowest, const char* unit) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(value >= lowest && value <= kMaxCounts)) {
    throw cli::UsageError(
        Format("%s must be %g to %g %s, not %g", option, lowest, kMaxCounts, unit, value));
  }
}
}  // namespace

void AddToneOptions(CLI::App& cmd, ToneOptions& options) {
  cmd.add_option("-a,--amplitude", options.settings.amplitude,
                 "peak amplitude in ADC counts (default 100)");
  cmd.add_option("--offset", options.settings.offset,
                 "mid level in ADC counts (default 2048)");
  cmd.add_option("--phase", options.settings.phase_degrees,
                 "degrees against the reference output on DAC1: 0 rises through "
                 "the mid level with the reference sine (default 0)");
  cmd.add_option("--noise", options.settings.noise_rms,
                 "Gaussian noise added, RMS in counts (default 0)");
  cmd.add_option("--seed", options.settings.seed,
                 "seed of the noise; the same seed gives the same words (default 1)")
      ->check(cli::WholeNumber(0));
  auto* samples = cmd.add_option("-n,--samples", options.requested_samples,
                                 "samples to run, 1 to 20000000 (default 8192)");
  options.duration_option =
      cmd.add_option("--duration", options.duration_s,
                     Format("seconds to run, at %.2f samples/s, instead of --samples",
                            analysis::kSampleRateHz))
          ->excludes(samples);
  cmd.add_option("--waveform", options.waveform,
                 std::string("sine: a double-precision sine, rounded; table: the detector's "
                             "own reference table at the nearest whole index step, ") +
                     Format("offset + trunc(Table[%d + step*n] * amplitude / %d) (default sine)",
                            analysis::kFirstTableIndex, kTableAmplitude))
      ->check(CLI::IsMember({"sine", "table"}));
  cmd.add_option("--vref", options.vref,
                 "VREF+ in volts, 1 to 5, for DAC2's pin voltage when the codes pass 4095 (default 3.3)");
}

// NaN fails the first test and infinity the second, so neither needs a check of its own.
void RequirePositiveFrequency(const char* option, double hz) {
  if (!(hz > 0.0) || !(hz <= cli::kMaxFrequencyHz)) {
    throw cli::UsageError(Format("%s must be a positive frequency in Hz, up to %g, not %g",
                                 option, cli::kMaxFrequencyHz, hz));
  }
}

// Needs settings.waveform settled first. In the table form, with steps about 2.44 Hz apart, 1000
// Hz becomes step 410, about 1000.85 Hz, while 1 Hz rounds to step 0 and is refused. On a throw
// the settings keep the frequency as given.
void ResolveFrequency(analysis::ToneSettings& settings, const char* option) {
  RequirePositiveFrequency(option, settings.frequency_hz);
  const double actual = analysis::ActualFrequency(settings);
  if (!(actual > 0.0)) {
    throw cli::UsageError(Format("%s %g Hz rounds to table index step 0 (modulo 4096), a "
                                 "constant input; the table form's steps are %.2f Hz apart",
                                 option, settings.frequency_hz, analysis::TableStepFrequency(1)));
  }
  // From here on the description and the run both use the frequency the words really carry.
  settings.frequency_hz = actual;
}

void ResolveToneOptions(ToneOptions& options) {
  auto& settings = options.settings;
  RequireCounts("--amplitude", settings.amplitude, 0.0, "ADC counts");
  RequireCounts("--offset", settings.offset, -kMaxCounts, "ADC counts");
  if (!std::isfinite(settings.phase_degrees)) throw cli::UsageError("--phase must be a finite number");
  RequireCounts("--noise", settings.noise_rms, 0.0, "counts RMS");
  if (const std::string complaint = cli::CheckVref(options.vref); !complaint.empty()) {
    throw cli::UsageError(complaint);
  }
  int64_t samples = options.requested_samples;
  if (options.duration_given ||
      (options.duration_option != nullptr && options.duration_option->count() > 0)) {
    if (!(options.duration_s > 0.0) || !std::isfinite(options.duration_s)) {
      throw cli::UsageError(Format("--duration must be positive, not %g", options.duration_s));
    }
    const double rounded = std::round(options.duration_s * analysis::kSampleRateHz);
    if (rounded > static_cast<double>(kMaxSamples)) {
      throw cli::UsageError(Format("--duration %g s is more than the %lld samples allowed",
                                   options.duration_s, static_cast<long long>(kMaxSamples)));
    }
    samples = rounded < 1.0 ? 1 : static_cast<int64_t>(rounded);
  }
  if (samples < 1 || samples > kMaxSamples) {
    throw cli::UsageError(Format("--samples must be 1 to %lld, not %lld",
                                 static_cast<long long>(kMaxSamples),
                                 static_cast<long long>(samples)));
  }
  options.samples = static_cast<uint64_t>(samples);
  settings.waveform = options.waveform == "table" ? analysis::Waveform::kTable
                                              : analysis::Waveform::kSine;
}

std::string DescribeTone(const analysis::ToneSettings& settings, bool with_frequency) {
  std::string text = with_frequency ? Format("%.2f Hz, ", settings.frequency_hz) : std::string();
  text += Format("amplitude %g, offset %g, phase %g deg", settings.amplitude, settings.offset,
                 settings.phase_degrees);
  if (settings.noise_rms > 0.0) {
    text += Format(", noise %g RMS (seed %llu)", settings.noise_rms,
                   static_cast<unsigned long long>(settings.seed));
  }
  if (settings.waveform == analysis::Waveform::kTable) {
    // The index step is derived from the frequency, so it is left out where the frequency varies.
    text += with_frequency ? Format(", table form (index step %d)",
                                    analysis::TableIndexStep(settings.frequency_hz))
                           : std::string(", table form");
  }
  return text;
}

}  // namespace lockin::sim
