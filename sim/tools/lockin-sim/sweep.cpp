// lockin-sim sweep: the detector's settled output against input frequency,
// beside what the filter's response predicts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <memory>
#include <string>

#include "cli.h"
#include "commands.h"
#include "detector.h"
#include "report.h"
#include "requests.h"
#include "frequency_range.h"
#include "output.h"
#include "outputs.h"
#include "output_pin.h"
#include "plot.h"
#include "tone_options.h"

namespace lockin::sim {

namespace {

// Adds only the plot path to the shared request, so CheckSweep and SweepPointSettings accept the
// command directly.
struct SweepCommand : SweepRequest {
  std::string plot_path;
};

// The sweep's highest settled code and how many points passed 4095.
struct Wrap {
  // Starts at 0, below any code that counts as passing 4095, so at_hz is set whenever points is
  // above 0.
  int32_t highest = 0;
  double at_hz = 0;
  int64_t points = 0;
};

std::string Csv(const SweepCommand& command, Wrap* wrap) {
  std::string csv =
      "frequency_hz,aliased_hz,difference_hz,dac2_mean,dac2_min,dac2_max,expected_dac2,"
      "measured_gain_db,expected_gain_db,output_db,expected_output_db\n";
  for (int64_t i = 0; i < command.range.points; ++i) {
    const auto p = analysis::MeasureSweepPoint(SweepPointSettings(command, i), command.tone.samples);
    if (p.settled.max > analysis::kAdcMax) ++wrap->points;
    if (p.settled.max > wrap->highest) {
      wrap->highest = p.settled.max;
      wrap->at_hz = p.frequency_hz;
    }
    const std::string measured_db = p.has_measured_gain ? Format("%.4f", p.measured_gain_db) : "";
    const std::string output_db = p.has_output ? Format("%.4f", p.output_db) : "";
    csv += Format("%.4f,%.4f,%.4f,%.3f,%d,%d,%.3f,%s,%.4f,%s,%.4f\n", p.frequency_hz,
                  p.aliased_hz, p.difference_hz, p.settled.mean, p.settled.min, p.settled.max,
                  p.expected_dac2, measured_db.c_str(), p.expected_gain_db, output_db.c_str(),
                  p.expected_output_db);
  }
  return csv;
}

// The output against the same amplitude at the reference, so that the
// rejection reads as it is; the reference and the band's edges (the
// filter's -3 dB point either side) are marked, and the ends of the range
// sit inside the frame.
std::string PlotScript(const SweepCommand& command) {
  const double band_hz = analysis::DescribeResponse({}).minus_3db_hz;
  const double ref = analysis::kReferenceHz;
  std::string script =
      "set terminal pngcairo size 1000,650\n"
      "set output @PNG@\n"
      "set datafile separator ','\n"
      "set title " +
      analysis::GnuplotString("lockin-sim sweep: settled output against input frequency, " +
                              DescribeTone(command.tone.settings, false)) +
      "\n"
      "set xlabel 'input frequency (Hz)'\n"
      "set ylabel 'output against the same tone at the reference (dB)'\n"
      "set grid\n"
      "set key below\n";
  const FrequencyRange& range = command.range;
  if (range.log) script += LogFrequencyAxis(range.from_hz, range.to_hz);
  if (range.to_hz > range.from_hz) {
    const double low = range.log ? range.from_hz / 1.05 : range.from_hz - 0.02 * (range.to_hz - range.from_hz);
    const double high = range.log ? range.to_hz * 1.05 : range.to_hz + 0.02 * (range.to_hz - range.from_hz);
    script += Format("set xrange [%.17g:%.17g]\n", range.log ? low : std::max(low, 0.0), high);
  }
  int arrow = 1;
  for (const auto& [hz, label] : {std::pair{ref - band_hz, Format("%.1f Hz", ref - band_hz)},
                                  std::pair{ref, Format("reference %.2f Hz", ref)},
                                  std::pair{ref + band_hz, Format("%.1f Hz", ref + band_hz)}}) {
    if (hz <= 0 || hz < range.from_hz || hz > range.to_hz) continue;
    script += Format("set arrow %d from first %.17g, graph 0 to first %.17g, graph 1 nohead "
                     "dt %d lc rgb 'gray40'\n",
                     arrow, hz, hz, hz == ref ? 1 : 2);
    script += Format("set label %d %s at first %.17g, graph 0.03 rotate by 90 left front "
                     "offset -0.6,0 font ',9'\n",
                     arrow, analysis::GnuplotString(label).c_str(), hz);
    ++arrow;
  }
  script += Format(
      "plot @CSV@ using 1:11 skip 1 with lines lw 2 title 'expected: first difference and "
      "filter at the difference frequency', '' using 1:10 skip 1 with points pt 7 ps 0.8 "
      "title 'measured: mean dac2Code through the chain', NaN with lines dt 2 lc rgb 'gray40' "
      "title 'the band: the filter''s -3 dB point, %.1f Hz either side'\n",
      band_hz);
  return script;
}

// The tone options are resolved first because CheckSweep builds settings from them. Checking the
// output paths before the runs means an unusable path is found before the long computation, not
// after it.
int RunSweep(SweepCommand& command) {
  ResolveToneOptions(command.tone);
  CheckSweep(command);
  if (!command.plot_path.empty()) cli::CheckOutputs(cli::PlotOutputs("--plot", command.plot_path));
  Wrap wrap;
  const std::string csv = Csv(command, &wrap);
  int status = cli::kExitOk;
  // A gnuplot failure is kept in status while the CSV still goes to standard output, so the
  // computed results are not lost.
  if (!command.plot_path.empty()) status = PlotFromCsv(command.plot_path, csv, PlotScript(command));
  WriteTextFile("-", csv);
  if (wrap.points > 0) {
    // On stderr: the CSV stays a table.
    const auto pin = analysis::ReadDac2Pin(wrap.highest, command.tone.vref);
    std::fprintf(stderr,
                 "lockin-sim sweep: %lld of %lld points settle above code 4095, the highest at "
                 "%.4f Hz; %s\n",
                 static_cast<long long>(wrap.points), static_cast<long long>(command.range.points),
                 wrap.at_hz, analysis::WrapWarning(pin, command.tone.vref).c_str());
  }
  return status;
}

}  // namespace

// Each point is a full tone run; more than this is a mistake, not a sweep.
constexpr int64_t kMaxSweepPoints = 10'000;

// Works on a copy of the shared settings, so points do not affect each other. The name passed on
// is for error messages: the ends are called by their options and the others counted from 1, so i
// = 4 reads "sweep point 5 at". A sweep of one point is named "--from".
analysis::ToneSettings SweepPointSettings(const SweepRequest& request, int64_t i) {
  analysis::ToneSettings settings = request.tone.settings;
  settings.frequency_hz = request.range.At(i);
  const std::string name = Format("sweep point %lld at", static_cast<long long>(i + 1));
  ResolveFrequency(settings, i == 0 ? "--from" : i + 1 == request.range.points ? "--to" : name.c_str());
  return settings;
}

// Both ends must be above 0 whether or not --log is given, so the logarithms in FrequencyRange::At
// stay finite. The point count is checked before the loop, which bounds the loop's length.
void CheckSweep(const SweepRequest& request) {
  RequirePositiveFrequency("--from", request.range.from_hz);
  RequirePositiveFrequency("--to", request.range.to_hz);
  if (request.range.to_hz < request.range.from_hz) {
    throw cli::UsageError(Format("the range end --to %g Hz lies below its start --from %g Hz",
                                 request.range.to_hz, request.range.from_hz));
  }
  RequirePoints(request.range.points, kMaxSweepPoints);
  // A table-form point can land on index step 0; finding that before the
  // first run keeps a bad sweep from starting at all.
  for (int64_t i = 0; i < request.range.points; ++i) SweepPointSettings(request, i);
}

void AddSweepCommand(CLI::App& app, int* status) {
  auto* cmd = app.add_subcommand(
      "sweep",
      "Settled output against input frequency, as CSV");
  cmd->footer(
      "Runs a tone at each of --points frequencies through the signal chain and prints "
      "CSV: the frequency, where it lands after sampling (aliased_hz) and its distance "
      "from the reference, the settled dac2Code (mean, min, max over the second half of "
      "each run), the code expected from the filter's gain at the difference frequency, "
      "and both as gain in dB (the measured one from mean + 0.5, since codes truncate).");
  // Shared with the callback, which runs during parsing after this function has returned, while
  // the options write into the same object.
  auto command = std::make_shared<SweepCommand>();
  cmd->add_option("--from", command->range.from_hz,
                  "first frequency in Hz (default 1330.84, 500 Hz below the reference)");
  cmd->add_option("--to", command->range.to_hz,
                  "last frequency in Hz (default 2330.84, 500 Hz above the reference)");
  cmd->add_option("--points", command->range.points,
                  "frequencies in the range, 1 to 10000 (default 101)");
  cmd->add_flag("--log", command->range.log, "space the frequencies logarithmically");
  AddToneOptions(*cmd, command->tone);
  cmd->add_option("--plot", command->plot_path,
                  "draw measured and expected gain in dB against frequency into FILE.png "
                  "with gnuplot, from FILE.csv written beside it");
  cmd->callback([command, status] { *status = RunSweep(*command); });
}

}  // namespace lockin::sim
