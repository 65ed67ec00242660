#include "devices.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "cli.h"
#include "outputs.h"
#include "plot.h"

namespace lockin::board_tool {

namespace {

using bench::DeviceJob;
using bench::DeviceReading;

// Each device is a whole board run; past this it is a mistake, not a sweep.
constexpr long long kMaxDevices = 1000;

std::vector<DeviceJob> SweepJobs(const std::string& sweep, const std::string& base) {
  const std::string form = "--dut-sweep " + sweep + ": ";
  const auto eq = sweep.find('=');
  const std::string name = sweep.substr(0, eq);
  if (name != "gain" && name != "lowpass" && name != "highpass" && name != "delay" &&
      name != "bias" && name != "noise") {
    throw cli::UsageError(form + "sweeps one of gain, lowpass, highpass, delay, bias, noise");
  }
  const std::string values = eq == std::string::npos ? "" : sweep.substr(eq + 1);
  const auto c1 = values.find(':');
  const auto c2 = c1 == std::string::npos ? c1 : values.find(':', c1 + 1);
  const auto from = dut::ParseNumber(values.substr(0, c1));
  const auto to = c1 == std::string::npos ? std::nullopt
                                          : dut::ParseNumber(values.substr(c1 + 1, c2 - c1 - 1));
  const auto points = c2 == std::string::npos ? std::nullopt : dut::ParseNumber(values.substr(c2 + 1));
  if (!from || !to || !points) {
    throw cli::UsageError(form + "needs NAME=FROM:TO:POINTS, all finite numbers");
  }
  const double count = points.value_or(0), first = from.value_or(0), last = to.value_or(0);
  if (count < 1 || count > kMaxDevices || count != std::floor(count)) {
    throw cli::UsageError(form + "POINTS must be a whole number from 1 to " +
                          std::to_string(kMaxDevices));
  }
  // The values as numbers, evenly spaced with the ends exact: lerp never
  // overflows between finite ends (FROM + (TO - FROM) * t would, and then
  // made a NaN of the user's finite numbers).
  const int n = static_cast<int>(count);
  std::vector<double> swept;
  for (int i = 0; i < n; ++i) {
    swept.push_back(n == 1 ? first : std::lerp(first, last, static_cast<double>(i) / (n - 1)));
  }
  // Each device runs with its value whole (17 digits give it back exactly);
  // its name shows the fewest digits, from 6, that tell the values apart.
  auto text = [&](double v, int digits) {
    char element[64];
    std::snprintf(element, sizeof element, "%s=%.*g", name.c_str(), digits, v);
    return base.empty() ? std::string(element) : base + "," + element;
  };
  int digits = 6;
  for (; digits < 17; ++digits) {
    std::vector<std::string> names;
    for (const double v : swept) names.push_back(text(v, digits));
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) == names.end()) break;
  }
  std::vector<DeviceJob> jobs;
  for (const double v : swept) {
    const std::string shown = text(v, digits);
    std::string error;
    const auto description = dut::ParseDeviceSpec(text(v, 17), &error);
    if (!description) {
      // The complaint as the shown value has it, when that is refused too.
      dut::ParseDeviceSpec(shown, &error);
      throw cli::UsageError(form + error);
    }
    jobs.push_back({shown, *description});
  }
  return jobs;
}

// A CSV field: quoted, quotes doubled (a device holds commas).
std::string CsvText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// PlotScript picks columns by number, so the first four must keep this order. The device comes
// last, quoted because it may hold commas. A reading whose run failed gets no row, which keeps its
// unusable numbers out of the plot.
std::string TableCsv(const std::vector<DeviceReading>& readings) {
  std::string csv =
      "response_gain,staircase_gain,detector_gain,pin_gain,settled_dac2,pin_code,device\n";
  for (const DeviceReading& r : readings) {
    if (!r.stopped.empty()) continue;
    char row[200];
    std::snprintf(row, sizeof row, "%.6f,%.6f,%.6f,%.6f,%d,%u,", std::abs(r.response),
                  std::abs(r.staircase), r.measured_gain, r.pin_gain, r.settled_dac2,
                  r.pin.pin_code);
    csv += row + CsvText(r.description) + "\n";
  }
  return csv;
}

// The gain read against the gain expected, the expected line under the
// points, and below it the reading's error in per cent: on the y = x line
// itself an error of a tenth of a per cent cannot be seen.
std::string PlotScript(double wrap_gain) {
  char wrap[300];
  std::snprintf(wrap, sizeof wrap,
                "set arrow 1 from %.6f, graph 0 to %.6f, graph 1 nohead dt 2 lc rgb '#d95f02'\n"
                "set label 1 'wrap: dac2Code passes 4095' at %.6f, graph 0.04 rotate by 90 "
                "left offset -1,0 tc rgb '#d95f02'\n",
                wrap_gain, wrap_gain, wrap_gain);
  const std::string data = analysis::kPlotData;
  return std::string("set terminal pngcairo size 1000,850\n"
                     "set output ") + analysis::kPlotImage + "\n"
         "set datafile separator ','\n"
         "set multiplot layout 2,1 title 'Detector calibration: the gain read against the "
         "device''s gain (its staircase as sampled)'\n"
         "set grid\nset lmargin 12\n"
         "set key top left\n"
         "set offsets graph 0.03, graph 0.03, graph 0.03, graph 0.03\n" +
         wrap +
         "set xlabel 'expected gain (the device through DAC1''s hold, as sampled)'\n"
         "set ylabel 'gain the detector reads'\n"
         "plot " + data + " using 2:2 skip 1 with lines lw 1 lc rgb 'gray50' title 'expected', " +
         data + " using 2:3 skip 1 with points pt 7 ps 1.2 lc rgb '#1b9e77' title 'from "
         "dac2Code', " + data + " using 2:4 skip 1 with points pt 6 ps 1.6 lc rgb '#7570b3' "
         "title 'from the DAC2 pin (bits 11:0)'\n"
         "unset label 1\n"
         "set ylabel 'reading error (%)'\n"
         "set key bottom right\n"
         "plot " + data + " using 2:(100 * ($3 / $2 - 1)) skip 1 with linespoints pt 7 "
         "lc rgb '#1b9e77' title 'from dac2Code, against the expected gain', 0 with lines "
         "lc rgb 'gray50' notitle\n"
         "unset multiplot\n";
}

}  // namespace

std::string FormatNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// With neither option the list is empty, which RunBoard takes as no device at all. A --dut given
// with a sweep is a prefix and is not measured by itself: lowpass=1000 with gain=1:2:2 gives
// "lowpass=1000,gain=1" and "lowpass=1000,gain=2".
std::vector<DeviceJob> DeviceJobs(const std::vector<std::string>& duts, const std::string& sweep) {
  std::vector<DeviceJob> jobs;
  for (const std::string& text : duts) {
    std::string error;
    const auto description = dut::ParseDeviceSpec(text, &error);
    if (!description) throw cli::UsageError("--dut " + error);
    jobs.push_back({text, *description});
  }
  if (sweep.empty()) return jobs;
  if (jobs.size() > 1) {
    throw cli::UsageError("--dut-sweep takes at most one --dut, the elements every swept device "
                          "starts with");
  }
  return SweepJobs(sweep, jobs.empty() ? "" : jobs[0].text);
}

// A tone frequency above zero takes precedence over the constant. The cast relies on RunBoard
// having checked the constant's range beforehand.
void SetPa1(const Options& o, bench::Board& board) {
  if (o.pa1_tone_hz > 0) {
    board.machine().analog_pa[1] = bench::ToneSource(bench::ToneInput{.frequency_hz = o.pa1_tone_hz});
  } else {
    board.machine().analog_pa[1] = bench::ConstantSource(static_cast<uint32_t>(o.pa1_constant));
  }
}

int RunDevices(const Options& o, const std::vector<DeviceJob>& devices) {
  if (!o.csv.empty() || !o.vcd.empty() || !o.trace.empty()) {
    throw cli::UsageError("--csv, --vcd and --trace record one board: give a single --dut");
  }
  if (!o.plot.empty()) cli::CheckOutputs(cli::PlotOutputs("--plot", o.plot));
  bench::DeviceRunPlan plan;
  plan.options.hse_starts = !o.no_crystal;
  plan.image = o.image;
  plan.vref = o.vref;
  plan.seed = o.tone.seed;
  {
    // A bad image is the user's input at fault, said once.
    bench::Board probe(plan.options);
    std::string error;
    if (!probe.Load(o.image, &error)) throw cli::UsageError(ImageComplaint(o.image, error));
  }
  plan.prepare = [&o](bench::Board& board) { SetPa1(o, board); };
  plan.run = [&o](bench::Board& board, bench::Capture& capture) {
    return o.samples > 0 ? bench::RunSamples(board, capture, o.samples)
                         : board.RunUntilSeconds(o.seconds);
  };
  // Each running board holds its own memory maps: no more at once than cores.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = o.jobs > 0 ? std::min(o.jobs, cores) : cores;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<DeviceReading> readings = bench::MeasureDevices(devices, plan, threads);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const unsigned used = std::min<unsigned>(threads, static_cast<unsigned>(devices.size()));

  std::printf("lockin-board: %zu devices from PA4 to PA2 (VREF %s V), one board each, %u at "
              "once; %s\n",
              devices.size(), FormatNumber(o.vref).c_str(), used, o.image.c_str());
  size_t width = 6;
  for (const DeviceJob& d : devices) width = std::max(width, d.text.size());
  const int w = static_cast<int>(width);
  std::printf("%-*s  %10s %10s %10s %10s %10s %8s %8s %10s\n", w, "device", "response", "staircase",
              "detector", "vs stair", "vs resp", "dac2Code", "pin code", "pin gain");
  bool failed = false;
  for (const DeviceReading& r : readings) {
    if (!r.stopped.empty()) {
      std::printf("%-*s  run failed: %s\n", w, r.description.c_str(), r.stopped.c_str());
      failed = true;
      continue;
    }
    // The errors as the summary gives them, in the columns' width.
    auto error = [](double e) {
      std::string text = bench::ErrorPercent(e);
      if (text.size() > 2 && text.ends_with(" %")) text.erase(text.size() - 2, 1);
      return text;
    };
    std::printf("%-*s  %10.6f %10.6f %10.6f %10s %10s %8d %8u %10.6f%s\n", w,
                r.description.c_str(), std::abs(r.response), std::abs(r.staircase), r.measured_gain,
                error(r.ErrorAgainstStaircase()).c_str(), error(r.ErrorAgainstResponse()).c_str(),
                r.settled_dac2, r.pin.pin_code, r.pin_gain, r.pin.wraps ? "  wraps" : "");
  }
  std::printf("wrap point             gain %.6f: above it the settled dac2Code passes 4095 and "
              "PA5 shows bits 11:0 only\n",
              bench::WrapGain());
  std::printf("time                   %.2f s wall for %zu devices on %u threads: %.2f s of a "
              "thread per device\n",
              wall, devices.size(), used, wall * used / static_cast<double>(devices.size()));
  int status = failed ? 1 : cli::kExitOk;
  if (!o.plot.empty()) {
    const std::string csv_path = analysis::CsvPathFor(o.plot);
    std::FILE* f = std::fopen(csv_path.c_str(), "w");
    const std::string csv = TableCsv(readings);
    const bool written = f && std::fputs(csv.c_str(), f) >= 0;
    if (f && std::fclose(f) != 0) throw cli::UsageError("write error on " + csv_path);
    if (!written) throw cli::UsageError("cannot write " + csv_path);
    const std::string e = analysis::RunGnuplot(PlotScript(bench::WrapGain()), o.plot, csv_path);
    std::fflush(stdout);
    if (e.empty()) {
      std::printf("wrote %-16s %s\n", "plot", o.plot.c_str());
    } else {
      std::fprintf(stderr, "lockin-board: %s\n", e.c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace lockin::board_tool
