// lockin-sim response: the low-pass filter's frequency response, computed
// from the chain's coefficients a and b.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "detector.h"
#include "report.h"
#include "requests.h"
#include "frequency_range.h"
#include "output.h"
#include "outputs.h"
#include "plot.h"

namespace lockin::sim {

namespace {

using analysis::kSampleRateHz;

// Derives from the request so that CheckResponse and ResponseGrid, which know nothing of output
// choices, take the command as it is.
struct ResponseCommand : ResponseRequest {
  bool csv = false;
  std::string plot_path;
};

std::string Row(const std::string& name, const std::string& value) {
  return Format("%-52s %s\n", name.c_str(), value.c_str());
}

// Only at_hz reaches the analysis here: the range options shape the CSV and the plot, and leave
// this table as it is.
std::string PropertyTable(const ResponseCommand& command) {
  const auto r = analysis::DescribeResponse(command.at_hz);
  std::string text =
      Format("Low-pass filter of each arm, from the coefficients a and b, at %.2f samples/s\n",
             r.sample_rate_hz);
  text += Row("Gain at DC", Format("%.6f (%.4f dB)", r.dc_gain, r.dc_gain_db));
  text += Row("Highest gain",
              Format("%.5f (%+.3f dB), near %.1f Hz", r.peak.gain, r.peak_db, r.peak.hz));
  text += Row("Back to the DC gain", Format("%.1f Hz", r.back_to_dc_hz));
  text += Row("-3 dB point (half power)", Format("%.1f Hz (%.1f Hz relative to the DC gain)",
                                                 r.minus_3db_hz, r.minus_3db_relative_hz));
  for (const auto& g : r.gains) {
    text += Row(g.name, Format("%.1f dB (%.6g)", g.gain_db, g.gain));
  }
  // The poles of a conjugate pair stand side by side, so indices 0 and 2 pick one from each pair.
  // The partner differs only in the sign of its angle, which is why the text prints the absolute
  // angle behind "+-".
  std::string pole_text;
  for (int pair = 0; pair < 2; ++pair) {
    const auto& pole = r.poles[2 * pair];
    pole_text += Format("%sradius %.6f at +-%.6f rad", pair == 0 ? "" : "; ", pole.radius,
                        std::fabs(pole.angle));
  }
  text += Row("Poles (two complex-conjugate pairs)", pole_text);
  text += Row("Slowest decay", Format("time constant %.1f samples (%.2f ms)",
                                      r.time_constant_samples, r.time_constant_ms));
  const auto& ratios = r.numerator_ratios;
  // The ratios are relative to a[0], so the first is printed as a literal 1 and the rest start at
  // index 1.
  text += Row("Numerator, relative to a[0]",
              Format("1 : %.8g : %.8g : %.8g : %.8g", ratios[1], ratios[2], ratios[3], ratios[4]));
  text += Row("Sum of |impulse response|", Format("%.4f", r.impulse_abs_sum));
  return text;
}

// PlotScript picks its columns by number, frequency as 1 and gain_db as 3, so the order here and
// the script must change together.
std::string Csv(const ResponseCommand& command) {
  const auto filter = analysis::ChainFilter();
  std::string csv = "frequency_hz,gain,gain_db,phase_deg\n";
  for (const double hz : ResponseGrid(command)) {
    csv += Format("%.6f,%.9g,%.6f,%.4f\n", hz, filter.Gain(hz), filter.GainDb(hz),
                  filter.PhaseDegrees(hz));
  }
  return csv;
}

// The curve is drawn on a logarithmic frequency axis, from 1 Hz when the
// range starts at 0: on a linear one the passband is a sliver at the left.
FrequencyRange PlotRange(const FrequencyRange& range) {
  FrequencyRange plot = range;
  plot.log = true;
  plot.from_hz = std::max(range.from_hz, std::min(1.0, range.to_hz / 10));
  return plot;
}

// Gain and phase, the -3 dB level and point marked and named; the gain is
// drawn as far down as it goes.
std::string PlotScript(const FrequencyRange& range) {
  const double minus_3db_hz = analysis::DescribeResponse({}).minus_3db_hz;
  std::string script =
      "set terminal pngcairo size 1000,800\n"
      "set output @PNG@\n"
      "set datafile separator ','\n"
      "set multiplot layout 2,1 title 'lockin-sim response: the low-pass filter of each arm'\n"
      "set xlabel 'frequency (Hz)'\n"
      "set grid\n"
      "set lmargin 12\n"
      "set key bottom left\n" +
      LogFrequencyAxis(range.from_hz, range.to_hz) +
      Format("set xrange [%.17g:%.17g]\n", range.from_hz, range.to_hz) +
      Format("set arrow 1 from first %.17g, graph 0 to first %.17g, graph 1 nohead dt 2 "
             "lc rgb 'gray40'\n",
             minus_3db_hz, minus_3db_hz);
  script += "set ylabel 'gain (dB)'\n"
            "set yrange [*:10]\n"
            "set arrow 2 from graph 0, first -3 to graph 1, first -3 nohead dt 2 lc rgb 'gray40'\n"
            "set label 2 '-3 dB' at graph 0.01, first -3 offset 0,0.7 font ',9'\n" +
            Format("set label 1 '%.1f Hz' at first %.17g, graph 0.05 offset 0.5,0 font ',9'\n",
                   minus_3db_hz, minus_3db_hz) +
            "plot @CSV@ using 1:3 skip 1 with lines lw 2 title 'gain (dB)'\n"
            "unset arrow 2\nunset label 2\nunset label 1\n"
            // The filter's phase falls from 0 to -360 degrees; the CSV gives
            // it within +-180, so the part past -180 (beyond half the -3 dB
            // point) is drawn unwrapped.
            "set ylabel 'phase (deg)'\n"
            "set yrange [-360:0]\nset ytics 90\n" +
            Format("plot @CSV@ using 1:($1 > %.17g && $4 >= 0 ? $4 - 360 : $4) skip 1 with lines "
                   "lw 2 title 'phase (deg), unwrapped'\n",
                   minus_3db_hz / 2) +
            "unset multiplot\n";
  return script;
}

int RunResponse(const ResponseCommand& command) {
  CheckResponse(command);
  if (!command.plot_path.empty()) cli::CheckOutputs(cli::PlotOutputs("--plot", command.plot_path));
  int status = cli::kExitOk;
  if (!command.plot_path.empty()) {
    ResponseCommand grid_only = command;
    grid_only.at_hz.clear();  // the curve, not the chosen points
    grid_only.range = PlotRange(command.range);
    status = PlotFromCsv(command.plot_path, Csv(grid_only), PlotScript(grid_only.range));
  }
  WriteTextFile("-", command.csv ? Csv(command) : PropertyTable(command));
  return status;
}

}  // namespace

std::string FixedResponseTable() { return PropertyTable(ResponseCommand{}); }

// A curve finer than this says nothing more and only fills memory.
constexpr int64_t kMaxResponsePoints = 1'000'000;

// Points given with --at keep the user's order and any duplicates. The default range gives 1001
// points, thus 1000 steps of about 5 Hz from 0 to half the sample rate.
std::vector<double> ResponseGrid(const ResponseRequest& request) {
  if (!request.at_hz.empty()) return request.at_hz;
  std::vector<double> grid;
  for (int64_t i = 0; i < request.range.points; ++i) grid.push_back(request.range.At(i));
  return grid;
}

// The range is checked even when --at replaces it in the CSV, because a plot still draws the
// range.
void CheckResponse(const ResponseRequest& request) {
  auto require = [](const char* option, double hz) {
    // Phrased as the negation of the valid range so that NaN, which fails both comparisons, is
    // refused too.
    if (!(hz >= 0.0 && hz <= cli::kMaxFrequencyHz)) {
      throw cli::UsageError(
          Format("%s must be a frequency from 0 to %g Hz, not %g", option, cli::kMaxFrequencyHz, hz));
    }
  };
  for (const double hz : request.at_hz) require("--at", hz);
  const FrequencyRange& range = request.range;
  require("--from", range.from_hz);
  // Logarithmic spacing starts from log(from_hz), which is not finite at 0. Since the default
  // start is 0, --log without --from ends here.
  if (range.log && !(range.from_hz > 0.0)) {
    throw cli::UsageError("--log needs --from above 0 Hz");
  }
  require("--to", range.to_hz);
  // FrequencyRange::At clamps between the two ends, and std::clamp needs them in order. Equal ends
  // pass and give the same frequency at each point.
  if (range.to_hz < range.from_hz) {
    throw cli::UsageError(Format("the range end --to %g Hz lies below its start --from %g Hz",
                                 range.to_hz, range.from_hz));
  }
  RequirePoints(range.points, kMaxResponsePoints);
}

void AddResponseCommand(CLI::App& app, int* status) {
  auto* cmd = app.add_subcommand(
      "response",
      "The low-pass filter's response from its coefficients");
  cmd->footer(
      "The filter of each arm is H(z) = (a0 + a1 z^-1 + ... + a4 z^-4) / "
      "(1 - b1 z^-1 - ... - b4 z^-4). The table gives the gain at DC, the highest gain "
      "and where, the -3 dB point, gains at chosen frequencies, the poles and the slowest "
      "time constant; --csv gives gain against frequency instead.");
  auto command = std::make_shared<ResponseCommand>();
  cmd->add_option("--at", command->at_hz,
                  "also give the gain at these frequencies in Hz (a comma-separated list, or "
                  "repeated); with --csv, the CSV lists just these")
      ->delimiter(',');
  cmd->add_flag("--csv", command->csv,
                "print frequency_hz, gain, gain_db, phase_deg over --from..--to instead "
                "of the table");
  cmd->add_option("--from", command->range.from_hz,
                  "start of the CSV and plot range, Hz (default 0)");
  cmd->add_option("--to", command->range.to_hz,
                  "end of the CSV and plot range, Hz (default 4999.40, half the sample rate)");
  cmd->add_option("--points", command->range.points,
                  "frequencies in the range, 1 to 1000000 (default 1001)");
  cmd->add_flag("--log", command->range.log, "space the frequencies logarithmically");
  cmd->add_option("--plot", command->plot_path,
                  "draw gain in dB against frequency into FILE.png with gnuplot, from "
                  "FILE.csv written beside it");
  cmd->callback([command, status] { *status = RunResponse(*command); });
}

}  // namespace lockin::sim
