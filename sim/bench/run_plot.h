// The PNG of a single run (gnuplot), drawn from the run's CSV: PA5 over the
// start, where it settles, with the settled value and its +-1 % band, PA5
// over the whole run, and PA4 and PA2 over the first milliseconds, all in
// volts at the pins.
#pragma once

#include <string>

#include "summary.h"

namespace lockin::bench {

// `first_trigger_s` is the first conversion's trigger time since reset, or
// below 0 when there was none; `vref` the pins' scale. An empty string or a
// one-line reason.
std::string PlotRun(const RunSummary& summary, double first_trigger_s, double vref,
                    const std::string& csv, const std::string& png_path);

}  // namespace lockin::bench
