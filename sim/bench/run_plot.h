// The PNG of a single run (gnuplot): DAC2 over the whole run, and DAC1 and
// DAC2 over the first 10 ms of sampling, drawn from the run's CSV.
#pragma once

#include <string>

namespace lockin::bench {

// `first_trigger_s` is the first conversion's trigger time since reset, or
// below 0 when there was none. An empty string or a one-line reason.
std::string PlotRun(double first_trigger_s, const std::string& csv, const std::string& png_path);

}  // namespace lockin::bench
