#include "run_plot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "firmware.h"
#include "plot.h"

namespace lockin::bench {

namespace {

constexpr double kSettleFraction = 0.01;  // the band around the settled code

// The time (since reset) from which dac2Code stays within `low..high`, read
// from the plot's CSV (column 4 the code, column 1 the time); -1 when the
// last sample lies outside.
double SettledFrom(const std::string& csv_path, double low, double high) {
  std::ifstream csv(csv_path);
  std::string line;
  std::getline(csv, line);  // the header
  double from = -1;
  bool inside = false;
  while (std::getline(csv, line)) {
    size_t comma = 0;
    for (int i = 0; i < 3 && comma != std::string::npos; ++i) comma = line.find(',', comma + 1);
    if (comma == std::string::npos) continue;
    const double time_s = std::strtod(line.c_str(), nullptr);
    const double code = std::strtod(line.c_str() + comma + 1, nullptr);
    const bool in = code >= low && code <= high;
    if (in && !inside) from = time_s;
    inside = in;
  }
  return inside ? from : -1;
}

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char text[400];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

}  // namespace

std::string PlotRun(const RunSummary& summary, double first_trigger_s, double vref,
                    const std::string& csv, const std::string& png_path) {
  if (first_trigger_s < 0) return "no sample to plot in " + png_path;
  // The settled code +-1 % of its magnitude (at least one code), in PA5's
  // volts; where dac2Code settles above 4095 the pin shows bits 11:0.
  const double settled = summary.settled_dac2;
  const double margin = std::max(kSettleFraction * (settled - kDac2Floor), 1.0);
  const double settled_from = SettledFrom(csv, settled - margin, settled + margin);
  const double volts = vref / 4095.0;
  const int pin = summary.settled_dac2 & 0xFFF;
  const double pin_low = (pin - margin) * volts, pin_high = (pin + margin) * volts;
  const double t0 = first_trigger_s;
  const double settle_ms = settled_from >= 0 ? 1e3 * (settled_from - t0) : -1;
  const double run_ms = 1e3 * (summary.sample_rate_hz > 0
                                   ? (static_cast<double>(summary.samples) - 1) /
                                         summary.sample_rate_hz
                                   : 0.0);
  const double start_ms = std::max(std::min(run_ms, std::max(50.0, 4 * settle_ms)), 1.0);
  const std::string data = analysis::kPlotData;
  const std::string pa5 = Format("(int($4) %% 4096 * %.17g)", volts);
  const std::string band =
      Format("set object 1 rect from graph 0, first %.17g to graph 1, first %.17g fc rgb "
             "'gray80' fs solid 0.6 noborder behind\n",
             pin_low, pin_high);
  const std::string settle_line =
      settle_ms >= 0 ? Format("set arrow 1 from first %.17g, graph 0 to first %.17g, graph 1 "
                              "nohead dt 2 lc rgb 'gray30'\n",
                              settle_ms, settle_ms)
                     : "";
  const std::string settle_title =
      settle_ms >= 0 ? Format("within 1 %% of the settled value after %.1f ms", settle_ms)
                     : std::string("not settled within 1 % by the end of the run");
  const std::string legend =
      Format("%.17g with lines dt 2 lc rgb 'black' title 'settled %.4f V (code %.0f)', "
             "NaN with boxes fc rgb 'gray80' fs solid 0.6 title 'settled +-1 %%'",
             pin * volts, pin * volts, static_cast<double>(pin));
  const std::string script =
      "set terminal pngcairo size 1200,1000\n"
      "set output " + std::string(analysis::kPlotImage) + "\n"
      "set datafile separator ','\n"
      "set multiplot layout 3,1 title 'Virtual board: the detector''s output on PA5, and "
      "its input'\n"
      "set grid\nset lmargin 12\nset rmargin 36\n"
      "set key outside right top\n"
      "set ylabel 'PA5 (V)'\n"
      "set xlabel 'time since the first sample (ms)'\n" +
      Format("set xrange [0:%.17g]\n", start_ms) + band + settle_line +
      "set title '" + settle_title + "'\n"
      "plot " + data + " using (($1 - " + Format("%.17g", t0) + ") * 1e3):" + pa5 +
      " skip 1 with steps lw 2 lc rgb '#1b9e77' title 'PA5 (DAC2)', " + legend + "\n"
      "unset arrow 1\n"
      "set title 'PA5 over the whole run, near its settled value'\n"
      "set xlabel 'time since reset (s)'\n" +
      Format("set xrange [%.17g:%.17g]\n", t0, t0 + std::max(run_ms, 1.0) / 1e3) +
      Format("set yrange [%.17g:%.17g]\n", pin_low - 4 * (pin_high - pin_low),
             pin_high + 4 * (pin_high - pin_low)) +
      "plot " + data + " using 1:" + pa5 + " skip 1 with steps lw 2 lc rgb '#1b9e77' title "
      "'PA5 (DAC2)', " + legend + "\n"
      "unset object 1\nset autoscale y\n"
      "set title 'The first 3 ms of sampling: the reference out on PA4, the input on PA2'\n"
      "set xlabel 'time since the first sample (ms)'\n"
      "set ylabel 'V'\n" +
      Format("set xrange [0:%.17g]\n", std::min(3.0, std::max(run_ms, 0.1))) +
      "plot " + data + " using (($1 - " + Format("%.17g", t0) + ") * 1e3):6 skip 1 with steps "
      "lc rgb '#7570b3' title 'PA4 (DAC1)', " + data + " using (($1 - " + Format("%.17g", t0) +
      ") * 1e3):7 skip 1 with steps lw 2 lc rgb '#d95f02' title 'PA2 (ADC2, as sampled)'\n"
      "unset multiplot\n";
  return analysis::RunGnuplot(script, png_path, csv);
}

}  // namespace lockin::bench
