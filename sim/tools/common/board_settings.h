// The limits of lockin-board's settings and the one-line complaint for
// each, shared by the tool and the Python module so that both refuse
// alike. Each check returns an empty string or the complaint.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli.h"

namespace lockin::cli {

// Far past any use and well inside the board's cycle arithmetic: 10^5 s is
// 1.7e13 cycles at 168 MHz.
inline constexpr double kMaxSeconds = 1e5;
inline constexpr uint64_t kMaxSamples = 1'000'000'000;
inline constexpr double kMaxCounts = 1e6;  // amplitude, offset and noise, ADC counts
inline constexpr double kMaxDegrees = 1e6;

// VREF+ as a board can have it (the chip takes 1.8 V to its 3.6 V supply):
// the pins' volts scale with it, and far outside it they are no voltage a
// board shows (5e-324 V made the reading NaN, 1e300 V printed 300 digits).
inline constexpr double kMinVref = 1.0;
inline constexpr double kMaxVref = 5.0;

inline std::string CheckVref(double vref) {
  if (vref >= kMinVref && vref <= kMaxVref) return "";
  char text[96];
  std::snprintf(text, sizeof text, "--vref must be a number of volts from 1 to 5, not %g", vref);
  return text;
}

inline std::string CheckSeconds(double seconds) {
  return std::isfinite(seconds) && seconds > 0 && seconds <= kMaxSeconds
             ? ""
             : "--seconds must be a number > 0 and at most 100000";
}

inline std::string CheckSamples(uint64_t samples) {
  return samples <= kMaxSamples ? "" : "--samples must be at most 1000000000";
}

// PA2's tone: frequency in Hz, amplitude, offset and noise in counts, phase
// in degrees.
inline std::string CheckTone(double frequency, double amplitude, double offset, double phase,
                             double noise) {
  if (!(frequency >= 0 && frequency <= kMaxFrequencyHz)) return "--tone-hz must be 0 to 1e9 Hz";
  if (!(amplitude >= 0 && amplitude <= kMaxCounts)) return "--amplitude must be 0 to 1e6 counts";
  if (!(std::fabs(offset) <= kMaxCounts)) return "--offset must be -1e6 to 1e6 counts";
  if (!(std::fabs(phase) <= kMaxDegrees)) return "--phase must be -1e6 to 1e6 degrees";
  if (!(noise >= 0 && noise <= kMaxCounts)) return "--noise must be 0 to 1e6 counts rms";
  return "";
}

}  // namespace lockin::cli
