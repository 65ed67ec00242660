#include "run_plot.h"

#include <cstdio>

#include "plot.h"

namespace lockin::bench {

std::string PlotRun(double first_trigger_s, const std::string& csv, const std::string& png_path) {
  if (first_trigger_s < 0) return "no sample to plot in " + png_path;
  // The whole run for DAC2; the first 10 ms of sampling for both, where the
  // reference's staircase and the magnitude's settling show.
  const double t0 = first_trigger_s;
  char zoom[96];
  std::snprintf(zoom, sizeof zoom, "set xrange [%.6f:%.6f]\n", t0, t0 + 0.010);
  const std::string data = analysis::kPlotData;
  const std::string script =
      "set terminal pngcairo size 1200,900\n"
      "set output " + std::string(analysis::kPlotImage) + "\n"
      "set datafile separator ','\n"
      "set key autotitle columnhead top right\n"
      "set multiplot layout 2,1\n"
      "set xlabel 'time since reset (s)'\n"
      "set ylabel 'DAC code'\n"
      "set title 'Virtual board: DAC2 (detected magnitude) over the run'\n"
      "plot " + data + " using 1:4 with steps lw 2 lc rgb '#1b9e77' title 'DAC2'\n"
      "set title 'First 10 ms of sampling: DAC1 (reference) and DAC2'\n" + zoom +
      "plot " + data + " using 1:3 with steps lc rgb '#7570b3' title 'DAC1', " + data +
      " using 1:4 with steps lw 2 lc rgb '#1b9e77' title 'DAC2'\n"
      "unset multiplot\n";
  return analysis::RunGnuplot(script, png_path, csv);
}

}  // namespace lockin::bench
