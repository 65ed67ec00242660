// What the analysis commands are asked to do, and the checks of it that
// name the bad option: shared by the commands and the Python module, so
// both refuse the same input with the same words.
#pragma once

#include <cstdint>
#include <vector>

#include "frequency_range.h"
#include "tone.h"
#include "tone_options.h"

namespace lockin::sim {

struct SweepRequest {
  ToneOptions tone;
  FrequencyRange range{analysis::kReferenceHz - 500.0, analysis::kReferenceHz + 500.0, 101};
};

// Throws cli::UsageError naming the option; the tone options must have been
// resolved (ResolveToneOptions) first.
void CheckSweep(const SweepRequest& request);
// The tone of sweep point i, its frequency as the words will carry it.
analysis::ToneSettings SweepPointSettings(const SweepRequest& request, int64_t i);

struct ResponseRequest {
  std::vector<double> at_hz;
  FrequencyRange range{0.0, analysis::kSampleRateHz / 2, 1001};
};

void CheckResponse(const ResponseRequest& request);
// The frequencies of the CSV: at_hz when given, else the range.
std::vector<double> ResponseGrid(const ResponseRequest& request);

}  // namespace lockin::sim
