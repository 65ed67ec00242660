// lockin-sim response: the low-pass filter's frequency response, computed
// from the chain's coefficients a and b.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "detector.h"
#include "frequency_range.h"
#include "output.h"
#include "outputs.h"
#include "plot.h"

namespace lockin::sim {

namespace {

using analysis::kReferenceHz;
using analysis::kSampleRateHz;
using analysis::ToDb;

// A curve finer than this says nothing more and only fills memory.
constexpr int64_t kMaxPoints = 1'000'000;

struct ResponseCommand {
  std::vector<double> at_hz;
  FrequencyRange range{0.0, kSampleRateHz / 2, 1001};
  bool csv = false;
  std::string plot_path;
};

// The -3 dB point is the half-power point: gain 1/sqrt(2), -3.0103 dB.
const double kHalfPower = std::sqrt(0.5);

std::string Row(const std::string& name, const std::string& value) {
  return Format("%-52s %s\n", name.c_str(), value.c_str());
}

std::string PropertyTable(const ResponseCommand& command) {
  const auto filter = analysis::ChainFilter();
  const double dc = filter.DcGain();
  const auto peak = filter.Peak();

  std::string text =
      Format("Low-pass filter of each arm, from the coefficients a and b, at %.2f samples/s\n",
             kSampleRateHz);
  text += Row("Gain at DC", Format("%.6f (%.4f dB)", dc, ToDb(dc)));
  text += Row("Highest gain",
              Format("%.5f (%+.3f dB), near %.1f Hz", peak.gain, ToDb(peak.gain), peak.hz));
  text += Row("Back to the DC gain", Format("%.1f Hz", filter.FallsTo(dc)));
  text += Row("-3 dB point (half power)", Format("%.1f Hz (%.1f Hz relative to the DC gain)",
                                    filter.FallsTo(kHalfPower),
                                    filter.FallsTo(dc * kHalfPower)));
  std::vector<std::pair<std::string, double>> gains = {
      {"Gain at 300 Hz", 300.0},
      {"Gain at 400 Hz", 400.0},
      {"Gain at 500 Hz", 500.0},
      {"Gain at 1000 Hz", 1000.0},
      {Format("Gain at the reference frequency, %.2f Hz", kReferenceHz), kReferenceHz},
      {Format("Gain at twice the reference frequency, %.2f Hz", 2 * kReferenceHz),
       2 * kReferenceHz},
      {Format("Gain at half the sample rate, %.2f Hz", kSampleRateHz / 2), kSampleRateHz / 2},
  };
  for (const double hz : command.at_hz) gains.emplace_back(Format("Gain at %g Hz", hz), hz);
  for (const auto& [name, hz] : gains) {
    text += Row(name, Format("%.1f dB (%.6g)", filter.GainDb(hz), filter.Gain(hz)));
  }
  const auto poles = filter.Poles();
  std::string pole_text;
  for (int pair = 0; pair < 2; ++pair) {
    const auto& pole = poles[2 * pair];
    pole_text += Format("%sradius %.6f at +-%.6f rad", pair == 0 ? "" : "; ", pole.radius,
                        std::fabs(pole.angle));
  }
  text += Row("Poles (two complex-conjugate pairs)", pole_text);
  const double tau = filter.SlowestTimeConstant();
  text += Row("Slowest decay", Format("time constant %.1f samples (%.2f ms)", tau,
                                      tau * 1000.0 / kSampleRateHz));
  const auto ratios = filter.NumeratorRatios();
  text += Row("Numerator, relative to a[0]",
              Format("1 : %.8g : %.8g : %.8g : %.8g", ratios[1], ratios[2], ratios[3], ratios[4]));
  text += Row("Sum of |impulse response|", Format("%.4f", filter.ImpulseAbsSum()));
  return text;
}

std::vector<double> Grid(const ResponseCommand& command) {
  if (!command.at_hz.empty()) return command.at_hz;
  std::vector<double> grid;
  for (int64_t i = 0; i < command.range.points; ++i) grid.push_back(command.range.At(i));
  return grid;
}

std::string Csv(const ResponseCommand& command) {
  const auto filter = analysis::ChainFilter();
  std::string csv = "frequency_hz,gain,gain_db,phase_deg\n";
  for (const double hz : Grid(command)) {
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
  if (command.range.log) script += LogFrequencyAxis(command.range.from_hz, command.range.to_hz);
  script += "plot @CSV@ using 1:3 skip 1 with lines lw 2 title 'gain (dB)'\n";
  return script;
}

void Check(const ResponseCommand& command) {
  auto require = [](const char* option, double hz) {
    if (!(hz >= 0.0 && hz <= cli::kMaxFrequencyHz)) {
      throw cli::UsageError(
          Format("%s must be a frequency from 0 to %g Hz, not %g", option, cli::kMaxFrequencyHz, hz));
    }
  };
  for (const double hz : command.at_hz) require("--at", hz);
  const FrequencyRange& range = command.range;
  require("--from", range.from_hz);
  if (range.log && !(range.from_hz > 0.0)) {
    throw cli::UsageError("--log needs --from above 0 Hz");
  }
  require("--to", range.to_hz);
  if (range.to_hz < range.from_hz) {
    throw cli::UsageError(Format("the range end --to %g Hz lies below its start --from %g Hz",
                                 range.to_hz, range.from_hz));
  }
  RequirePoints(range.points, kMaxPoints);
}

int RunResponse(const ResponseCommand& command) {
  Check(command);
  if (!command.plot_path.empty()) cli::CheckOutputs(cli::PlotOutputs("--plot", command.plot_path));
  int status = cli::kExitOk;
  if (!command.plot_path.empty()) {
    ResponseCommand grid_only = command;
    grid_only.at_hz.clear();  // the curve, not the chosen points
    status = PlotFromCsv(command.plot_path, Csv(grid_only), PlotScript(command));
  }
  WriteTextFile("-", command.csv ? Csv(command) : PropertyTable(command));
  return status;
}

}  // namespace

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
