// Settling and summary statistics of the detector's output code.
#pragma once

#include <cstdint>
#include <span>

namespace lockin::analysis {

struct CodeStats {
  uint64_t first = 0;  // first sample of the part summarised
  uint64_t count = 0;
  double mean = 0.0;
  int32_t min = 0;
  int32_t max = 0;
};

// Mean, min and max of codes[first..end).
CodeStats Summarise(std::span<const int32_t> codes, uint64_t first);

// The part of a run taken as settled: its second half. The start-up
// transient of the filter is over within about 250 samples, so any run of
// a few thousand samples has settled well before its middle.
uint64_t SettledPartStart(uint64_t samples);

struct Settling {
  uint64_t sample = 0;  // first sample from which the code stays inside
  double low = 0.0;     // the band it stays inside
  double high = 0.0;
  // The settled part itself still drifts by more than the margin from its
  // first half to its second: the run is too short to have settled.
  bool drifting = false;
};

// When the code enters, for good, the settled part's own range widened by
// fraction of the settled magnitude (mean above the idle code) on either
// side, but by at least one code. Steady ripple and noise belong to the
// settled output, so only the start-up transient counts against settling.
Settling SettlingTime(std::span<const int32_t> codes, const CodeStats& settled,
                      double idle_code, double fraction);

}  // namespace lockin::analysis
