// lockin-sim response: the low-pass filter's frequency response, computed
// from the chain's coefficients a and b.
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

std::string PlotScript(const ResponseCommand& command) {
  std::string script =
      "set terminal pngcairo size 1000,650\n"
      "set output @PNG@\n"
      "set datafile separator ','\n"
      "set title 'lockin-sim response: gain of the low-pass filter in each arm'\n"
      "set xlabel 'frequency (Hz)'\n"
      "set ylabel 'gain (dB)'\n"
      "set grid\n"
      "set yrange [-160:10]\n"
      "set arrow from graph 0, first -3 to graph 1, first -3 nohead dt 2 lc rgb 'gray40'\n";
  // The axis helper takes the logarithm of the range's start; CheckResponse has already refused a
  // log range that starts at 0.
  if (command.range.log) script += LogFrequencyAxis(command.range.from_hz, command.range.to_hz);
  // The header line is skipped because gnuplot would otherwise take it as a data row.
  script += "plot @CSV@ using 1:3 skip 1 with lines lw 2 title 'gain (dB)'\n";
  return script;
}

// All checks come before the first file is written, so bad input leaves no output behind. If
// gnuplot then fails, the table or CSV is still printed and the failure shows only in the status
// and on stderr.
int RunResponse(const ResponseCommand& command) {
  CheckResponse(command);
  if (!command.plot_path.empty()) cli::CheckOutputs(cli::PlotOutputs("--plot", command.plot_path));
  int status = cli::kExitOk;
  if (!command.plot_path.empty()) {
    ResponseCommand grid_only = command;
    // ResponseGrid prefers at_hz to the range, so with --at 50 left in place the plot would have a
    // single point instead of a curve.
    grid_only.at_hz.clear();  // the curve, not the chosen points
    status = PlotFromCsv(command.plot_path, Csv(grid_only), PlotScript(command));
  }
  WriteTextFile("-", command.csv ? Csv(command) : PropertyTable(command));
  return status;
}

}  // namespace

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
  // The options bind to fields of this object and the callback reads them during parsing, after
  // this function has returned; the callback's copy of the pointer keeps them alive until then.
  auto command = std::make_shared<ResponseCommand>();
  cmd->add_option("--at", command->at_hz,
                  "also give the gain at this frequency in Hz (repeatable); with --csv, "
                  "the CSV lists just these");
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
