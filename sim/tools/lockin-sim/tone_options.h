// Options that describe an input tone, shared by the tone and sweep
// commands, and their checks.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "output.h"
#include "pins.h"
#include "tone.h"

namespace lockin::sim {

struct ToneOptions {
  analysis::ToneSettings settings;
  uint64_t samples = 8192;  // what runs, once resolved
  // As given: signed, so that a negative count is reported as written.
  int64_t requested_samples = 8192;
  double duration_s = 0.0;  // when given, replaces samples
  CLI::Option* duration_option = nullptr;
  bool duration_given = false;  // set without a command line: duration_s counts
  std::string waveform = "sine";
  // The pins' scale, for what DAC2's pin shows in volts.
  double vref = dut::kDefaultVref;
};

// Adds --amplitude, --offset, --phase, --noise, --seed, --samples,
// --duration, --waveform and --vref (not --frequency: each command has its own).
void AddToneOptions(CLI::App& cmd, ToneOptions& options);

// Checks the options and settles samples and waveform; throws
// cli::UsageError naming the bad option.
void ResolveToneOptions(ToneOptions& options);

// One-line description: "1830.84 Hz, amplitude 100, offset 2048, ...";
// without the frequency for a sweep, whose frequency varies.
std::string DescribeTone(const analysis::ToneSettings& settings, bool with_frequency = true);

void RequirePositiveFrequency(const char* option, double hz);

// Checks the tone's frequency (given by option) and sets it to the one the
// words will carry: the table form snaps to its whole index steps, of which
// the lowest is fs / 4096 = 2.44 Hz.
void ResolveFrequency(analysis::ToneSettings& settings, const char* option);

}  // namespace lockin::sim
